// Behaviours for the process checks, picked by the first argument:
//   echo ARGS...            each argument followed by a NUL, on stdout
//   write (out|err) N ...   N bytes to the named stream, pairs in order
//   exit N                  ends with status N
//   crash                   dereferences a null pointer
//   signal N                raises signal N (not on Windows)
//   stdin                   the number of bytes read from standard input
//   hang [OUT [ERR]]        writes OUT to stdout and ERR to stderr, then
//                           never ends
//   hang-closed             closes stdout and stderr, then never ends
//   hang-with-grandchild F [OUT]
//                           writes OUT to stdout, then "{own pid} {grandchild
//                           pid}" to file F, then never ends; the grandchild
//                           never ends either and holds our stdout and stderr
//   flood-with-grandchild F UNTIL
//                           starts a grandchild, writes "{own pid} {grandchild
//                           pid}" to file F, then both write to stdout without
//                           pause until UNTIL (milliseconds since the Unix
//                           epoch) or until stdout is closed, then never end
//   gone PID                status 0 once that process has ended (10 s at
//                           most), else 1
//   blocked-signals         this process's blocked signal mask (Linux)
//   fds                     this process's open descriptors (Linux)
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "child.hpp"

#ifndef _WIN32
#include <dirent.h>
#include <signal.h>
#endif

namespace tolvane::test_child {
namespace {

long long number(const std::string& text) {
    long long value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

int run(const std::vector<std::string>& args) {
    if (args.empty()) return 2;
    const std::string& mode = args[0];
    if (mode == "echo") {
        std::string out;
        for (std::size_t i = 1; i < args.size(); ++i) {
            out += args[i];
            out.push_back('\0');
        }
        write_bytes(stdout, out);
        return 0;
    }
    if (mode == "write") {
        const std::string block(65536, 'z');
        for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
            std::FILE* stream = args[i] == "err" ? stderr : stdout;
            auto left = static_cast<std::size_t>(number(args[i + 1]));
            while (left > 0) {
                const std::size_t n = left < block.size() ? left : block.size();
                write_bytes(stream, std::string_view(block).substr(0, n));
                left -= n;
            }
        }
        return 0;
    }
    if (mode == "exit" && args.size() == 2) return static_cast<int>(number(args[1]));
    if (mode == "crash") {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
        return 0;
    }
    if (mode == "stdin") {
        std::size_t total = 0;
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) total += n;
        write_bytes(stdout, std::to_string(total));
        return 0;
    }
    if (mode == "hang") {
        if (args.size() > 1) write_bytes(stdout, args[1]);
        if (args.size() > 2) write_bytes(stderr, args[2]);
        hang_forever();
    }
    if (mode == "hang-closed") {
        std::fclose(stdout);
        std::fclose(stderr);
        hang_forever();
    }
    if (mode == "hang-with-grandchild" && (args.size() == 2 || args.size() == 3)) {
        if (args.size() == 3) write_bytes(stdout, args[2]);
        const long long grandchild = start_grandchild();
        write_whole(path_from_utf8(args[1]), std::to_string(own_pid()) + " " + std::to_string(grandchild));
        hang_forever();
    }
    if (mode == "flood-with-grandchild" && args.size() == 3) {
        const long long grandchild = start_grandchild(kFloodMarker, args[2]);
        write_whole(path_from_utf8(args[1]), std::to_string(own_pid()) + " " + std::to_string(grandchild));
        flood_until(number(args[2]));
    }
    if (mode == "gone" && args.size() == 2) return wait_gone(number(args[1]), std::chrono::seconds(10)) ? 0 : 1;
#ifndef _WIN32
    if (mode == "signal" && args.size() == 2) {
        ::raise(static_cast<int>(number(args[1])));
        return 0;
    }
    if (mode == "blocked-signals") {
        const std::string status = read_whole("/proc/self/status");
        const auto start = status.find("SigBlk:");
        write_bytes(stdout, status.substr(start, status.find('\n', start) + 1 - start));
        return 0;
    }
    if (mode == "fds") {
        // The listing's own descriptor is left out.
        std::string out;
        DIR* dir = ::opendir("/proc/self/fd");
        if (dir == nullptr) return 3;
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.' || number(entry->d_name) == ::dirfd(dir)) continue;
            out += std::string(entry->d_name) + " ";
        }
        ::closedir(dir);
        write_bytes(stdout, out);
        return 0;
    }
#endif
    return 2;
}

}  // namespace
}  // namespace tolvane::test_child

int main(int argc, char** argv) {
    using namespace tolvane::test_child;
    binary_std_streams();
    const std::vector<std::string> args = utf8_arguments(argc, argv);
    if (!args.empty() && args[0] == kHangMarker) hang_forever();
    if (args.size() == 2 && args[0] == kFloodMarker) flood_until(number(args[1]));
    if (own_path().stem() == "gh") return run_fake_gh(args);
    return run(args);
}
