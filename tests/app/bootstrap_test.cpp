/*
 * Tests service_bootstrap with a table of cases. In each case the probe succeeds from a given call
 * onward, or never, and the test checks both the result and the order of start and probe calls,
 * recorded as a string of letters. A separate test checks that probe_with_retries keeps calling
 * one and the same probe object.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/bootstrap.hpp"

namespace tolvane::app {
namespace {

struct BootstrapCase {
    const char* name;
    std::uint64_t max_attempts;
    std::uint64_t succeeds_on;  // 0: never
    BootstrapResult expected;
    std::string calls;  // 's' start, 'p' probe
};

std::ostream& operator<<(std::ostream& out, const BootstrapCase& c) { return out << c.name; }

class AppBootstrap : public ::testing::TestWithParam<BootstrapCase> {};

TEST_P(AppBootstrap, StartsOnceThenProbesUntilLiveOrOutOfAttempts) {
    const BootstrapCase& c = GetParam();
    std::string calls;
    std::uint64_t probes = 0;
    const auto result = service_bootstrap(
        [&] {
            calls += 'p';
            ++probes;
            // succeeds_on counts probes from 1. A value of 2 means the first probe fails and every
            // later probe succeeds.
            return c.succeeds_on != 0 && probes >= c.succeeds_on;
        },
        [&] { calls += 's'; }, c.max_attempts);
    EXPECT_EQ(result, c.expected) << debug_form(result);
    EXPECT_EQ(calls, c.calls);
}

// The rows fix one start before any probe and at least one probe even when the maximum is 0. They
// also fix that no probe runs past the maximum: success on probe 4 with a maximum of 3 stays
// Degraded after 3 attempts.
INSTANTIATE_TEST_SUITE_P(
    AppBootstrapTable, AppBootstrap,
    ::testing::Values(
        BootstrapCase{"LiveOnSecond", 3, 2, {2, ServiceMode::Live, true}, "spp"},
        BootstrapCase{"AlwaysDown", 2, 0, {2, ServiceMode::Degraded, true}, "spp"},
        BootstrapCase{"ZeroMaxStillProbesOnce", 0, 0, {1, ServiceMode::Degraded, true}, "sp"},
        BootstrapCase{"ZeroMaxLive", 0, 1, {1, ServiceMode::Live, true}, "sp"},
        BootstrapCase{"LiveAtOnce", 5, 1, {1, ServiceMode::Live, true}, "sp"},
        BootstrapCase{"TooLateForTheMaximum", 3, 4, {3, ServiceMode::Degraded, true}, "sppp"},
        BootstrapCase{"LiveOnLastAttempt", 3, 3, {3, ServiceMode::Live, true}, "sppp"}),
    [](const ::testing::TestParamInfo<BootstrapCase>& param_info) { return std::string(param_info.param.name); });

TEST(AppBootstrapRetries, ProbeKeepsItsStateAcrossAttempts) {
    int left = 3;
    // The mutable lambda owns its copy of left, which counts 2, 1, 0, so the third call is the
    // first to return true. That holds only if the same object is called each time.
    const auto [mode, attempts] = probe_with_retries([left]() mutable { return --left == 0; }, 10);
    EXPECT_EQ(mode, ServiceMode::Live);
    EXPECT_EQ(attempts, 3u);
}

}  // namespace
}  // namespace tolvane::app
