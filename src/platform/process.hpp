#pragma once
// Runs a child process from an argument vector (never a shell): no standard
// input, standard output and error captured in full, exit status reported.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tolvane::platform {

struct ProcessOutput {
    // Exit code when the process ended normally; none when a signal ended it.
    std::optional<int> exit_code;
    // The terminating signal, when there was one.
    std::optional<int> signal;
    std::string out;
    std::string err;

    bool success() const { return exit_code.has_value() && *exit_code == 0; }
};

// Starts `program` (looked up on the search path when it has no directory
// part) with `args` and waits for it. The error is the system's text for why
// the process could not be started (for example a missing program).
std::expected<ProcessOutput, std::string> run_process(const std::filesystem::path& program,
                                                      std::span<const std::string> args);

}  // namespace tolvane::platform
