#include <gmock/gmock.h>
#include <gtest/gtest.h>

// A failing check ends the run with status 101, as the harness we replace did.
int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS() == 0 ? 0 : 101;
}
