#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#endif

// A failing check ends the run with status 101, as the harness we replace did.
int main(int argc, char** argv) {
#ifdef _WIN32
    // Plain line feeds: CTest reads the list of checks line by line and keeps
    // a carriage return as part of a name.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS() == 0 ? 0 : 101;
}
