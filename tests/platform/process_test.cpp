#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tolvane::platform {
namespace {

std::expected<ProcessOutput, std::string> run_sh(const std::string& script, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"-c", script, "sh"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_process("/bin/sh", args);
}

TEST(PlatformProcess, ArgumentsReachTheChildUnchanged) {
    // No shell sits between us and the program: quotes, blanks, globs and
    // semicolons arrive as plain bytes.
    const std::vector<std::string> tricky{"", "two words", "\"quoted\"", "*", "; rm -rf x", "$HOME", "é\t\n"};
    const auto r = run_sh(R"(for a in "$@"; do printf '%s|' "$a"; done)", tricky);
    ASSERT_TRUE(r) << r.error();
    std::string expected;
    for (const auto& a : tricky) expected += a + "|";
    EXPECT_EQ(r->out, expected);
    EXPECT_EQ(r->err, "");
    EXPECT_EQ(r->exit_code, 0);
}

TEST(PlatformProcess, ProgramIsFoundOnTheSearchPath) {
    const std::string arg = "hello";
    const auto r = run_process("echo", std::span(&arg, 1));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "hello\n");
    EXPECT_TRUE(r->success());
}

TEST(PlatformProcess, MegabytesOnBothStreamsDoNotDeadlock) {
    // stderr first: a runner that reads stdout to its end before stderr would
    // wait forever while the child blocks on a full stderr pipe.
    const auto r = run_sh("head -c 3000000 /dev/zero >&2; head -c 5000000 /dev/zero; head -c 1000000 /dev/zero >&2");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out.size(), 5000000u);
    EXPECT_EQ(r->err.size(), 4000000u);
    EXPECT_TRUE(r->success());
}

TEST(PlatformProcess, ExitStatusAndSignalAreToldApart) {
    struct Case {
        const char* script;
        std::optional<int> exit_code;
        std::optional<int> signal;
    };
    const Case cases[] = {
        {"exit 0", 0, std::nullopt},
        {"exit 3", 3, std::nullopt},
        {"exit 143", 143, std::nullopt},  // what a shell reports for SIGTERM, yet a plain status
        {"kill -TERM $$", std::nullopt, SIGTERM},
        {"kill -KILL $$", std::nullopt, SIGKILL},
    };
    for (const auto& c : cases) {
        const auto r = run_sh(c.script);
        ASSERT_TRUE(r) << c.script << ": " << r.error();
        EXPECT_EQ(r->exit_code, c.exit_code) << c.script;
        EXPECT_EQ(r->signal, c.signal) << c.script;
        EXPECT_EQ(r->success(), c.exit_code == 0) << c.script;
    }
}

TEST(PlatformProcess, MissingProgramIsAnError) {
    for (const char* program : {"/nonexistent/dir/prog", "tolvane-no-such-program-on-path"}) {
        const auto r = run_process(program, {});
        ASSERT_FALSE(r) << program;
        EXPECT_EQ(r.error(), "No such file or directory") << program;
    }
}

TEST(PlatformProcess, ChildGetsNoStandardInput) {
    // cat would wait on an inherited terminal; with no input it ends at once.
    const auto r = run_process("cat", {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "");
    EXPECT_TRUE(r->success());
}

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
        // grep reads its own status: a shell in between would show its own mask.
        const std::vector<std::string> args{"SigBlk", "/proc/self/status"};
        const auto r = run_process("grep", args);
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
            // ls lists the shell's descriptors, not its own.
            const auto r = run_sh("ls /proc/$$/fd");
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

}  // namespace
}  // namespace tolvane::platform
