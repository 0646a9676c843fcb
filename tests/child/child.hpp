#pragma once
// The checks' own child program. Run as "gh" (or "gh.exe") it is the fake
// `gh` whose data lives in its own folder; under any other name its first
// argument picks a behaviour for the process checks (see main.cpp).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::test_child {

// The first argument that makes the program wait forever, whatever its name;
// a grandchild is started with it.
inline constexpr std::string_view kHangMarker = "--tolvane-child-hang";
// The first argument that makes the program run flood_until, the second
// argument giving the time.
inline constexpr std::string_view kFloodMarker = "--tolvane-child-flood";

// The arguments after the program's own name, as UTF-8 (on Windows the
// narrow argv would have lost everything outside the ANSI code page).
std::vector<std::string> utf8_arguments(int argc, char** argv);
std::filesystem::path own_path();
long long own_pid();
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_from_path(const std::filesystem::path& path);

// Makes stdout and stderr binary (Windows would turn "\n" into "\r\n").
void binary_std_streams();
void write_bytes(std::FILE* stream, std::string_view bytes);

[[noreturn]] void hang_forever();
// Writes to stdout without pause until `until_ms` (milliseconds since the
// Unix epoch) or until stdout is closed, then waits forever.
[[noreturn]] void flood_until(long long until_ms);
// Starts this program again with `marker` and, when not empty, `argument`
// (no blanks or quotes), sharing our standard output and error; gives its
// process id, or -1 when it could not be started.
long long start_grandchild(std::string_view marker = kHangMarker, std::string_view argument = {});
// Waits up to `limit` for the process to end (a zombie counts as ended).
bool wait_gone(long long pid, std::chrono::milliseconds limit);

std::string read_whole(const std::filesystem::path& path);
void write_whole(const std::filesystem::path& path, std::string_view bytes);

int run_fake_gh(const std::vector<std::string>& args);

}  // namespace tolvane::test_child
