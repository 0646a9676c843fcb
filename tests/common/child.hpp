#pragma once
// The checks' child program (tests/child): a stand-in for the programs that
// the process runner and the gh client start, the same on every platform.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace tolvane::test_common {

std::filesystem::path child_program();

// Puts the child program at `target` (a hard link, else a copy); throws
// std::runtime_error (a failed check) when neither works.
void place_child_program(const std::filesystem::path& target);

// Runs the child program with `args` (its first argument picks what it does).
std::expected<platform::ProcessOutput, std::string> run_child(
    const std::vector<std::string>& args, std::optional<std::chrono::milliseconds> limit = std::nullopt);

// A time limit long enough for a child to start and write or record what it
// does first on a loaded machine: a check that needs that output before the
// limit ends the child uses it. Under Wine a process start alone can take a
// good part of a second.
#ifdef _WIN32
inline constexpr std::chrono::milliseconds kChildStartAllowance{4000};
#else
inline constexpr std::chrono::milliseconds kChildStartAllowance{1500};
#endif

// True once the process has ended; waits ten seconds at most.
bool process_gone(long long pid);

}  // namespace tolvane::test_common
