/*
 * Gives the child program its platform layer: UTF-8 text to and from paths, whole-file and stream
 * writes, and, for Windows and for POSIX systems, reading arguments, finding its own path and pid,
 * starting a grandchild and waiting for a process to end. A grandchild is this same program
 * started again with a marker and an optional argument, and it shares the caller's stdout and
 * stderr. flood_until drives stdout from two threads through write_stdout, which bypasses the C
 * library's buffer so that a write to a closed reader shows as failure.
 */
#include <fstream>
#include <iterator>
#include <thread>

#include "child.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>
#else
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

// Passed to posix_spawn so the grandchild gets this process's environment.
extern char** environ;
#endif

namespace tolvane::test_child {

// Going through char8_t makes the path read the bytes as UTF-8 rather than in the native narrow
// encoding (on Windows, the ANSI code page).
std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_from_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A missing or unreadable file gives an empty string, since the stream fails and the iterator is
// at its end at once.
std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates any existing content; failures are not reported.
void write_whole(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Flushing after each write makes the bytes reach the descriptor before a following hang, crash or
// exit.
void write_bytes(std::FILE* stream, std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

// Never returns; the process only ends when something kills it.
void hang_forever() {
    while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

namespace {
// Writes all of `bytes` to stdout, past the C library's buffer; false once
// the stream is closed.
bool write_stdout(std::string_view bytes);
}  // namespace

void flood_until(long long until_ms) {
    // Two writers, each handing over blocks far larger than a pipe's buffer:
    // while one comes back for its next write the other's block is still
    // waiting, so the reader finds data on every read.
    const std::chrono::system_clock::time_point until{std::chrono::milliseconds(until_ms)};
    const auto flood = [until] {
        // A 4 MiB block (1 << 22 bytes); the loop stops at the deadline or at the first failed
        // write, when stdout is closed.
        const std::string block(std::size_t{1} << 22, 'z');
        while (std::chrono::system_clock::now() < until && write_stdout(block)) {
        }
    };
    // The calling thread is the other writer, so exactly two write at once.
    std::thread second(flood);
    flood();
    second.join();
    // Alive still, as a process that outlived its reader would be.
    hang_forever();
}

#ifdef _WIN32

namespace {
std::string narrow(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // With length -1 the size counts the terminating NUL, so 1 means an empty string and 0 a
    // failed conversion; both give empty.
    if (size <= 1) return {};
    std::string out(static_cast<std::size_t>(size - 1), '\0');
    // The converter also writes the NUL, which lands in the string's own terminator slot after
    // size - 1 characters.
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}
}  // namespace

std::vector<std::string> utf8_arguments(int, char**) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    // Index 0 is the program name, skipped to match argv + 1 on POSIX.
    for (int i = 1; i < count; ++i) args.push_back(narrow(wide[i]));
    LocalFree(wide);
    return args;
}

std::filesystem::path own_path() {
    // 32768 wide characters is the longest Windows path; the buffer is cut to the length actually
    // written.
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(n);
    return buffer;
}

long long own_pid() { return static_cast<long long>(GetCurrentProcessId()); }

void binary_std_streams() {
    // Binary mode stops '\n' from becoming "\r\n", so echoed NULs and byte counts stay exact.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // No error dialog for the deliberate crash.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

namespace {
bool write_stdout(std::string_view bytes) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    while (!bytes.empty()) {
        DWORD n = 0;
        // WriteFile may take only part of the block; the loop resends the rest, and a failure (a
        // closed pipe) ends the flood.
        if (!WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr)) return false;
        bytes.remove_prefix(n);
    }
    return true;
}
}  // namespace

long long start_grandchild(std::string_view marker, std::string_view argument) {
    std::wstring line = L"\"" + own_path().wstring() + L"\" " + path_from_utf8(marker).wstring();
    if (!argument.empty()) line += L" " + path_from_utf8(argument).wstring();
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    // The standard handles must be inheritable for CreateProcessW with inheritance on to hand them
    // to the grandchild.
    SetHandleInformation(out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetHandleInformation(err, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // The grandchild gets no standard input.
    startup.hStdInput = nullptr;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &info)) {
        return -1;
    }
    // Both handles are closed at once: only the pid is reported, and -1 when the start failed.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return static_cast<long long>(info.dwProcessId);
}

bool wait_gone(long long pid, std::chrono::milliseconds limit) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    // A process that cannot be opened counts as already gone.
    if (process == nullptr) return true;
    const DWORD waited = WaitForSingleObject(process, static_cast<DWORD>(limit.count()));
    CloseHandle(process);
    // Only WAIT_OBJECT_0 means it ended within the limit; a timeout gives false.
    return waited == WAIT_OBJECT_0;
}

#else

// The program name is dropped; the rest is taken as UTF-8 already.
std::vector<std::string> utf8_arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

std::filesystem::path own_path() { return std::filesystem::read_symlink("/proc/self/exe"); }

long long own_pid() { return static_cast<long long>(::getpid()); }

// POSIX streams have no text mode, so there is nothing to change.
void binary_std_streams() {}

namespace {
bool write_stdout(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        // An interrupted write is retried; zero or any other error means stdout is gone.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}
}  // namespace

long long start_grandchild(std::string_view marker, std::string_view argument) {
    const std::string self = own_path().string();
    std::string first(marker);
    std::string second(argument);
    // The array ends early at nullptr when there is no argument, so the grandchild sees just the
    // marker.
    char* argv[] = {const_cast<char*>(self.c_str()), first.data(), argument.empty() ? nullptr : second.data(),
                    nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    return static_cast<long long>(pid);
}

namespace {
// Ended, or a zombie nobody has reaped yet (its parent is gone too).
bool ended(long long pid) {
    const std::string stat = read_whole(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
    // Empty when /proc has no entry for the pid, that is, the process is fully gone.
    if (stat.empty()) return true;
    // The last ')' is used because the command name in parentheses can itself hold ')' or spaces;
    // the state letter sits two places after it, as in "12 (a) b) S ..." giving 'S'.
    const auto close = stat.rfind(')');
    // A malformed stat counts as ended; 'Z' is a zombie, 'X' a dead process.
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}
}  // namespace

bool wait_gone(long long pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls every 10 ms against a steady-clock deadline, so clock changes do not stretch the wait.
    while (!ended(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

#endif

}  // namespace tolvane::test_child
