#pragma once
// The checks' child program (tests/child): a stand-in for the programs that
// the process runner and the gh client start, the same on every platform.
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

// True once the process has ended; waits ten seconds at most.
bool process_gone(long long pid);

}  // namespace tolvane::test_common
