/*
 * Starts the service once and then probes it repeatedly, with no pause, until it answers or the
 * attempts run out. service_bootstrap is the entry point, probe_with_retries does the counting,
 * and debug_form renders the result.
 */
#include "app/bootstrap.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tolvane::app {

std::string debug_form(const BootstrapResult& result) {
    return fmt::format("BootstrapResult {{ attempts: {}, mode: {}, autostarted: {} }}",
                       result.attempts, debug_form(result.mode), result.autostarted);
}

std::pair<ServiceMode, std::uint64_t> probe_with_retries(std::function<bool()> probe,
                                                         std::uint64_t max_attempts) {
    // A budget of 0 is raised to 1, so the probe runs at least once. With max_attempts 3 and a
    // probe that first answers true on its second call, the result is Live, 2.
    const std::uint64_t n = std::max<std::uint64_t>(max_attempts, 1);
    for (std::uint64_t attempt = 1; attempt <= n; ++attempt) {
        if (probe()) return {ServiceMode::Live, attempt};
        // The loop ends at n without wrapping even when n is the maximum.
        if (attempt == n) break;
    }
    return {ServiceMode::Degraded, n};
}

BootstrapResult service_bootstrap(std::function<bool()> probe, std::function<void()> start,
                                  std::uint64_t max_attempts) {
    start();
    const auto [mode, attempts] = probe_with_retries(std::move(probe), max_attempts);
    return BootstrapResult{.attempts = attempts, .mode = mode, .autostarted = true};
}

}  // namespace tolvane::app
