#include "platform/process.hpp"

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/child.hpp"
#include "common/files.hpp"
#include "common/temp_folder.hpp"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#endif

namespace tolvane::platform {
namespace {

using test_common::child_program;
using test_common::run_child;

// Arguments travel as UTF-8 on every platform.
std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string nul_joined(const std::vector<std::string>& parts) {
    std::string joined;
    for (const auto& part : parts) joined += part + '\0';
    return joined;
}

TEST(PlatformProcess, ArgumentsReachTheChildUnchanged) {
    // No shell sits between us and the program: quotes, blanks, globs and
    // semicolons arrive as plain bytes, and so do backslashes before quotes,
    // which the Windows command line escapes by rules of its own.
    const std::vector<std::string> tricky{"",       "two words", "\"quoted\"", "*",          "; rm -rf x",
                                          "$HOME",  "%PATH%",    "é\t\n",      "a\\\\\"b\\", "trailing\\"};
    std::vector<std::string> args{"echo"};
    args.insert(args.end(), tricky.begin(), tricky.end());
    const auto r = run_child(args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, nul_joined(tricky));
    EXPECT_EQ(r->err, "");
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_FALSE(r->timed_out);
}

TEST(PlatformProcess, ProgramAndArgumentsOutsideAsciiWithBlanks) {
    // A user's folder may carry any name: the path must reach the system whole.
    test_common::TempFolder folder("tolvane-process-");
    const auto dir = folder.path() / std::filesystem::path(u8"Ünïcode földer ✓");
    std::filesystem::create_directory(dir);
    const auto program = dir / std::filesystem::path(u8"chïld prögram" + child_program().extension().u8string());
    test_common::place_child_program(program);
    const std::vector<std::string> args{"echo", "ß Ω 😀", "naïve words"};
    const auto r = run_process(program, args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, nul_joined({"ß Ω 😀", "naïve words"}));
}

TEST(PlatformProcess, ProgramIsFoundOnTheSearchPath) {
    // A program both systems carry on their search path.
    const auto r = run_process("hostname", {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->out.empty());
    EXPECT_TRUE(r->success());
}

TEST(PlatformProcess, MegabytesOnBothStreamsDoNotDeadlock) {
    // stderr first: a runner that reads stdout to its end before stderr would
    // wait forever while the child blocks on a full stderr pipe.
    const auto r = run_child({"write", "err", "3000000", "out", "5000000", "err", "1000000"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out.size(), 5000000u);
    EXPECT_EQ(r->err.size(), 4000000u);
    EXPECT_EQ(r->out.find_first_not_of('z'), std::string::npos) << "bytes changed on the way";
    EXPECT_TRUE(r->success());
}

TEST(PlatformProcess, ExitStatusIsReported) {
    for (const int code : {0, 3, 143}) {
        const auto r = run_child({"exit", std::to_string(code)});
        ASSERT_TRUE(r) << code << ": " << r.error();
        EXPECT_EQ(r->exit_code, code);
        EXPECT_EQ(r->signal, std::nullopt) << code;
        EXPECT_EQ(r->success(), code == 0) << code;
    }
}

TEST(PlatformProcess, CrashIsAFailure) {
    const auto r = run_child({"crash"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->success());
#ifdef _WIN32
    EXPECT_EQ(static_cast<unsigned>(r->exit_code.value_or(0)), 0xC0000005u);  // access violation
#else
    EXPECT_EQ(r->exit_code, std::nullopt);
    EXPECT_EQ(r->signal, SIGSEGV);
#endif
}

#ifndef _WIN32
TEST(PlatformProcess, SignalIsToldApartFromAStatus) {
    // 143 is what a shell reports for SIGTERM, yet a plain status above.
    for (const int sig : {SIGTERM, SIGKILL}) {
        const auto r = run_child({"signal", std::to_string(sig)});
        ASSERT_TRUE(r) << sig << ": " << r.error();
        EXPECT_EQ(r->exit_code, std::nullopt) << sig;
        EXPECT_EQ(r->signal, sig);
        EXPECT_FALSE(r->success());
    }
}
#endif

TEST(PlatformProcess, MissingProgramIsAnError) {
    test_common::TempFolder folder("tolvane-process-");
    const std::filesystem::path missing[] = {folder.path() / "no-such-program", "tolvane-no-such-program-on-path"};
    for (const auto& program : missing) {
        const auto r = run_process(program, {});
        ASSERT_FALSE(r) << program;
        // "File not found" is number 2 both as errno and as a Windows error.
        EXPECT_EQ(r.error(), std::system_category().message(2)) << program;
    }
}

TEST(PlatformProcess, ChildGetsNoStandardInput) {
    // A child reading its input would wait on an inherited terminal; with no
    // input it reads nothing and ends at once.
    const auto r = run_child({"stdin"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "0");
    EXPECT_TRUE(r->success());
}

// --- time limit ---------------------------------------------------------------

using std::chrono::milliseconds;

TEST(PlatformProcessLimit, ChildWithinTheLimitEndsNormally) {
    const auto r = run_child({"echo", "quick"}, milliseconds(60000));
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->timed_out);
    EXPECT_TRUE(r->success());
    EXPECT_EQ(r->out, nul_joined({"quick"}));
}

TEST(PlatformProcessLimit, ChildAndEverythingItStartedAreEndedAtTheLimit) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        milliseconds limit;
    };
    test_common::TempFolder folder("tolvane-process-");
    const auto pid_file = folder.path() / "pids";
    const Case cases[] = {
        {"holding its output open", {"hang"}, milliseconds(300)},
        {"with its output closed", {"hang-closed"}, milliseconds(300)},
        // The grandchild holds the pipes: waiting for the child alone would
        // still leave the reads hanging.
        {"with a grandchild", {"hang-with-grandchild", utf8(pid_file)}, test_common::kChildStartAllowance},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        const auto r = run_child(c.args, c.limit);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->timed_out);
        EXPECT_FALSE(r->success());
        EXPECT_GE(took, c.limit);
        EXPECT_LT(took, std::chrono::seconds(30)) << "the limit did not end the run";
    }
    std::istringstream pids(test_common::read_file(pid_file));
    long long child = 0;
    long long grandchild = 0;
    ASSERT_TRUE(pids >> child >> grandchild);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(test_common::process_gone(child));
    EXPECT_TRUE(test_common::process_gone(grandchild));
}

TEST(PlatformProcessLimit, OutputBeforeTheLimitIsKept) {
    const auto r = run_child({"hang", "partial out", "partial err"}, test_common::kChildStartAllowance);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->out, "partial out");
    EXPECT_EQ(r->err, "partial err");
}

// --- POSIX inheritance --------------------------------------------------------

#ifndef _WIN32
TEST(PlatformProcess, ChildStartsWithNoBlockedSignals) {
    // A thread that blocks signals for its own reasons must not hand that
    // mask to gh, which could then never be interrupted.
    std::string blocked;
    std::thread worker([&blocked] {
        sigset_t set;
        ::sigemptyset(&set);
        ::sigaddset(&set, SIGTERM);
        ::sigaddset(&set, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
        const auto r = run_child({"blocked-signals"});
        blocked = r ? r->out : r.error();
    });
    worker.join();
    EXPECT_EQ(blocked, "SigBlk:\t0000000000000000\n");
}

std::set<int> inheritable_fds() {
    std::set<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return fds;
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::stoi(entry->d_name);
        if (fd == own) continue;
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) fds.insert(fd);
    }
    ::closedir(dir);
    return fds;
}

TEST(PlatformProcess, ChildInheritsNoPipeEnds) {
    // Pipe ends that leak into children (ours or another thread's) keep the
    // other side's reads from ever seeing the end of the stream.
    std::set<int> allowed = inheritable_fds();
    allowed.insert({0, 1, 2});
    std::vector<std::thread> threads;
    std::vector<std::string> listings(8);
    for (std::size_t i = 0; i < listings.size(); ++i) {
        threads.emplace_back([&listings, i] {
            const auto r = run_child({"fds"});
            listings[i] = r ? r->out : "error: " + r.error();
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& listing : listings) {
        std::istringstream in(listing);
        std::string fd;
        while (in >> fd) {
            ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(fd[0]))) << listing;
            EXPECT_TRUE(allowed.contains(std::stoi(fd))) << "leaked fd " << fd << " in: " << listing;
        }
    }
}
#endif

}  // namespace
}  // namespace tolvane::platform
