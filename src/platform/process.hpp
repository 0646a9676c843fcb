#pragma once
// Runs a child process from an argument vector (never a shell): no standard
// input, standard output and error captured in full, exit status reported.
#include <chrono>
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
    // The time limit passed: the process and everything it started were
    // ended. `out` and `err` hold what came before.
    bool timed_out = false;

    bool success() const { return !timed_out && exit_code.has_value() && *exit_code == 0; }
};

// Starts `program` (looked up on the search path when it has no directory
// part) with `args` and waits for it. The error is the system's text for why
// the process could not be started (for example a missing program).
//
// With a `limit`, the run ends at the latest once that much time has passed
// since the start: the child, and any process it started that is still in its
// process group (POSIX) or job (Windows), are killed, and the result says
// timed_out with the output read until then. A process that escaped them and
// holds the output streams open delays the return by a short margin only.
// Without a limit, the run waits as long as the child and anything holding
// its output streams open take.
std::expected<ProcessOutput, std::string> run_process(const std::filesystem::path& program,
                                                      std::span<const std::string> args,
                                                      std::optional<std::chrono::milliseconds> limit = std::nullopt);

#ifdef _WIN32
// Checks only: while one lives, the runs that its thread starts put the child
// in no job, as when the system refuses one, so that a check can see the
// limit end a run whose child left a process behind.
class NoJobForChecks {
public:
    NoJobForChecks();
    ~NoJobForChecks();
    NoJobForChecks(const NoJobForChecks&) = delete;
    NoJobForChecks& operator=(const NoJobForChecks&) = delete;
};
#endif

}  // namespace tolvane::platform
