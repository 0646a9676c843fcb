#pragma once
// Records the live client hands to the dashboard and to its start-up code.
#include <cstdint>
#include <string>

namespace tolvane::app {

// Whether the service behind the dashboard answered at start-up.
enum class ServiceMode : std::uint8_t {
    Live = 0,
    Degraded = 1,
};

inline std::string debug_form(ServiceMode mode) {
    return mode == ServiceMode::Live ? "Live" : "Degraded";
}

}  // namespace tolvane::app
