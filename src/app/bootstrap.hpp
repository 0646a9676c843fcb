#pragma once
// Start-up of the service behind the dashboard: run the start step once, then
// probe until it answers or the attempts run out. No waiting between probes.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "app/service_client.hpp"

namespace tolvane::app {

struct BootstrapResult {
    // The attempt that succeeded (from 1), or the number made when none did.
    std::uint64_t attempts = 0;
    ServiceMode mode = ServiceMode::Degraded;
    // Whether the start step ran; it always does.
    bool autostarted = false;

    friend bool operator==(const BootstrapResult&, const BootstrapResult&) = default;
};

std::string debug_form(const BootstrapResult& result);

// Calls `probe` up to max(max_attempts, 1) times: Live with the number of the
// first attempt that answered true, else Degraded with the number made.
std::pair<ServiceMode, std::uint64_t> probe_with_retries(std::function<bool()> probe,
                                                         std::uint64_t max_attempts);

// Runs `start` once, before any probe, then probe_with_retries.
BootstrapResult service_bootstrap(std::function<bool()> probe, std::function<void()> start,
                                  std::uint64_t max_attempts);

}  // namespace tolvane::app
