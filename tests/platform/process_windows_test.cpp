// The time limit on Windows: a child in no job (Wine's processes under Linux
// CI), and output that never pauses.
#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "common/child.hpp"
#include "common/files.hpp"
#include "common/temp_folder.hpp"
#include "platform/process.hpp"

namespace tolvane::platform {
namespace {

bool still_running(long long pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

// Ends the process named second in the pid file when the check ends, however
// it ends: nothing else will, and it would outlive the checks.
class LeftoverProcess {
public:
    explicit LeftoverProcess(std::filesystem::path pid_file) : pid_file_(std::move(pid_file)) {}
    LeftoverProcess(const LeftoverProcess&) = delete;
    LeftoverProcess& operator=(const LeftoverProcess&) = delete;
    ~LeftoverProcess() {
        const long long grandchild = pids().second;
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(grandchild));
        if (process == nullptr) return;
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
    }

    // The child's and the grandchild's ids; zeros until the child wrote them.
    std::pair<long long, long long> pids() const {
        std::istringstream in(test_common::read_file(pid_file_));
        long long child = 0;
        long long grandchild = 0;
        in >> child >> grandchild;
        return {child, grandchild};
    }

private:
    std::filesystem::path pid_file_;
};

TEST(PlatformProcessLimitWindows, WithoutAJobTheLimitEndsTheRunAndKeepsTheOutput) {
    // When the job cannot be made, or the child cannot be put in it, the limit
    // ends the child alone: the process it started lives on with the output
    // streams open, and the run must not wait for them to close.
    test_common::TempFolder folder("tolvane-process-");
    const auto pid_file = folder.path() / "pids";
    const LeftoverProcess leftover(pid_file);
    const std::u8string pid_path = pid_file.u8string();
    const auto limit = test_common::kChildStartAllowance;

    const auto start = std::chrono::steady_clock::now();
    const auto r = [&] {
        const NoJobForChecks no_job;
        return test_common::run_child({"hang-with-grandchild", std::string(pid_path.begin(), pid_path.end()),
                                       "first out"},
                                      limit);
    }();
    const auto took = std::chrono::steady_clock::now() - start;

    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->timed_out);
    EXPECT_FALSE(r->success());
    EXPECT_EQ(r->out, "first out");
    EXPECT_GE(took, limit);
    EXPECT_LT(took, limit + std::chrono::seconds(15)) << "the run waited for the leftover process";

    const auto [child, grandchild] = leftover.pids();
    ASSERT_GT(grandchild, 0) << "the child did not start its own child";
    EXPECT_TRUE(test_common::process_gone(child));
    // Else a job ended it, and the check proved nothing.
    EXPECT_TRUE(still_running(grandchild));
}

TEST(PlatformProcessLimitWindows, OutputWithoutPauseDoesNotHoldTheRunPastTheLimit) {
    // While a process writes without pause every read completes at once, so
    // a wait for output never times out: the limit, and the margin for the
    // rest after the kill, must hold all the same. In a job the writers end
    // with the child; in no job the grandchild outlives the kill and writes on.
    struct Case {
        const char* name;
        bool in_job;
    };
    const auto limit = test_common::kChildStartAllowance;
    // The margin after the kill is two seconds; the rest is for a loaded machine.
    const auto bound = limit + std::chrono::seconds(2) + test_common::kChildStartAllowance;
    for (const Case& c : {Case{"in a job", true}, Case{"in no job", false}}) {
        SCOPED_TRACE(c.name);
        test_common::TempFolder folder("tolvane-process-");
        const auto pid_file = folder.path() / "pids";
        const LeftoverProcess leftover(pid_file);
        const std::u8string pid_path = pid_file.u8string();

        const auto start = std::chrono::steady_clock::now();
        // The writers stop by themselves once the run has had its time, so
        // that a run the output holds past the limit comes back late instead
        // of gathering output without end.
        const auto stop_writing = std::chrono::duration_cast<std::chrono::milliseconds>(
            (std::chrono::system_clock::now() + bound).time_since_epoch());
        const auto r = [&] {
            std::optional<NoJobForChecks> no_job;
            if (!c.in_job) no_job.emplace();
            return test_common::run_child({"flood-with-grandchild", std::string(pid_path.begin(), pid_path.end()),
                                           std::to_string(stop_writing.count())},
                                          limit);
        }();
        const auto took = std::chrono::steady_clock::now() - start;

        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->timed_out);
        EXPECT_GE(took, limit);
        EXPECT_LT(took, bound) << "output kept the run going past the limit";

        const auto [child, grandchild] = leftover.pids();
        ASSERT_GT(grandchild, 0) << "the child did not start its own child";
        EXPECT_FALSE(r->out.empty()) << "nothing was written: the check proved nothing";
        EXPECT_TRUE(test_common::process_gone(child));
        EXPECT_EQ(still_running(grandchild), !c.in_job);
    }
}

}  // namespace
}  // namespace tolvane::platform
#endif
