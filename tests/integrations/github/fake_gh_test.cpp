/*
 * Checks the fake gh before other checks rely on it. It covers how answers are chosen (rules
 * before commands, answers given in turn with the last repeating, fixtures replayed byte for
 * byte), that concurrent and sequential calls are each recorded once with their body and in order,
 * and that hanging answers end only when the caller's time limit ends them, grandchild included.
 * Each check runs the copied program directly through platform::run_process and compares either
 * its output or the record returned by FakeGh::calls.
 */
#include "integrations/github/fake_gh.hpp"

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "common/child.hpp"
#include "platform/process.hpp"

namespace tolvane::testing_gh {
namespace {

using Answer = FakeAnswer;

// Throws when the program cannot be started, so a check cannot mistake an unstartable fake for an
// empty answer; a nonzero exit status still returns normally.
platform::ProcessOutput run(const FakeGh& fake, const std::vector<std::string>& args) {
    auto r = platform::run_process(fake.path(), args);
    if (!r) throw std::runtime_error(r.error());
    return *r;
}

// Joins stdout, stderr and exit code with '|' so one string compares a whole answer, e.g. out
// "issue 7", no stderr, status 0 gives "issue 7||0"; a run without an exit code shows -1.
std::string summary(const platform::ProcessOutput& r) {
    return r.out + "|" + r.err + "|" + std::to_string(r.exit_code.value_or(-1));
}

TEST(FakeGhAnswers, RulesFirstInTheOrderAddedThenTheCommand) {
    FakeGh fake;
    fake.respond("api", "by command", "", 0);
    fake.respond_when({"api", "repos/acme/ops/issues/7"}, {Answer{"issue 7", "", 0}});
    fake.respond_when({"--jq"}, {Answer{"any jq", "warn", 3}});
    // Would match the first case too, but the rule added earlier is checked first and wins, so
    // this answer is never given.
    fake.respond_when({"repos/acme/ops/issues/7", "--jq"}, {Answer{"never: an earlier rule matches", "", 0}});
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const Case cases[] = {
        {{"api", "repos/acme/ops/issues/7", "--jq", ".id"}, "issue 7||0"},
        {{"api", "repos/acme/ops/issues/8", "--jq", ".id"}, "any jq|warn|3"},
        // Texts match whole arguments, never a part of one.
        {{"api", "repos/acme/ops/issues/77"}, "by command||0"},
        {{"api", "repos/acme/ops/issues/7/sub_issues"}, "by command||0"},
        {{"issue", "view", "7"}, "||0"},  // no answer at all
    };
    for (const auto& c : cases) {
        // The second argument is enough to tell the cases apart in a failure message.
        SCOPED_TRACE(c.args[1]);
        EXPECT_EQ(summary(run(fake, c.args)), c.expected);
    }
}

TEST(FakeGhAnswers, SuccessiveCallsTakeAnswersInTurnTheLastRepeating) {
    FakeGh fake;
    fake.respond("list", {Answer{"first", "", 0}, Answer{"", "offline", 1}, Answer{"third", "", 0}});
    fake.respond_when({"view", "9"}, {Answer{"a", "", 0}, Answer{"b", "", 0}});
    std::vector<std::string> seen;
    // Four list calls against three answers, so the fourth repeats "third"; the view rule has two
    // answers, so its third call repeats "b".
    for (int i = 0; i < 4; ++i) seen.push_back(summary(run(fake, {"issue", "list"})));
    for (int i = 0; i < 3; ++i) seen.push_back(summary(run(fake, {"issue", "view", "9"})));
    EXPECT_EQ(seen, (std::vector<std::string>{"first||0", "|offline|1", "third||0", "third||0", "a||0", "b||0", "b||0"}));
    // A new answer for the command starts its turns afresh.
    fake.respond("list", "again");
    EXPECT_EQ(summary(run(fake, {"issue", "list"})), "again||0");
}

TEST(FakeGhAnswers, FixturesReplayBytesAndStatus) {
    FakeGh fake;
    fake.replay("view", "view404");
    fake.respond("create", {Answer::fixture("createbad")});
    const auto viewed = run(fake, {"issue", "view", "1"});
    // The expected text is read from the stored fixture file itself, so any change to its bytes
    // fails; the status comes from the fixture's .status file.
    EXPECT_EQ(viewed.err, fixture("view404.stderr"));
    EXPECT_EQ(viewed.exit_code, 1);
    EXPECT_EQ(run(fake, {"issue", "create"}).err, fixture("createbad.stderr"));
}

TEST(FakeGhCalls, EveryConcurrentCallIsRecordedOnceWithItsBody) {
    FakeGh fake;
    const auto body_dir = fake.dir() / "bodies";
    std::filesystem::create_directory(body_dir);
    constexpr int kThreads = 16;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&fake, &body_dir, i] {
            const auto body = body_dir / ("body" + std::to_string(i));
            // Each thread writes its own body before running the fake, so the body recorded for
            // the call numbered i must read "text i".
            write_file(body, "text " + std::to_string(i));
            // The UTF-8 bytes of the path are copied byte for byte into the argument, so a
            // non-ASCII temporary folder still reaches gh unchanged.
            const std::u8string path = body.u8string();
            (void)platform::run_process(fake.path(), std::vector<std::string>{"issue", "comment", std::to_string(i),
                                                                              "--body-file",
                                                                              std::string(path.begin(), path.end())});
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::string> seen;
    const auto calls = fake.calls();
    // Exactly kThreads records: a record lost or doubled by concurrent writes fails here, and the
    // set size check below rules out two records sharing one number.
    ASSERT_EQ(calls.size(), std::size_t{kThreads});
    for (const auto& call : calls) {
        ASSERT_EQ(call.args.size(), 5u);
        // args[2] is the call's own number, which ties each recorded body to the call that sent
        // it.
        EXPECT_EQ(call.body, "text " + call.args[2]);
        EXPECT_GT(call.pid, 0);
        seen.insert(call.args[2]);
    }
    EXPECT_EQ(seen.size(), std::size_t{kThreads});
}

TEST(FakeGhCalls, SequentialCallsKeepTheirOrder) {
    FakeGh fake;
    for (int i = 0; i < 12; ++i) run(fake, {"api", std::to_string(i)});
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 12u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(calls[static_cast<std::size_t>(i)].args[1], std::to_string(i));
}

TEST(FakeGhHang, NeverEndingAnswersEndOnlyAtTheLimit) {
    FakeGh fake;
    // Prints "partial" before hanging, so the check also sees that output written before the hang
    // is still collected when the limit ends the run.
    fake.respond("view", {Answer{"partial", "", 0, Answer::Ending::Hang}});
    fake.respond("list", {Answer::hang(Answer::Ending::HangWithGrandchild)});
    const std::vector<std::string> view{"issue", "view"};
    // The short start allowance is the time limit, so both runs end by timing out, not by exiting.
    const auto viewed = platform::run_process(fake.path(), view, test_common::kChildStartAllowance);
    ASSERT_TRUE(viewed) << viewed.error();
    EXPECT_TRUE(viewed->timed_out);
    EXPECT_EQ(viewed->out, "partial");
    const std::vector<std::string> list{"issue", "list"};
    const auto listed = platform::run_process(fake.path(), list, test_common::kChildStartAllowance);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_TRUE(listed->timed_out);
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    // A plain Hang starts no grandchild, so none is recorded.
    EXPECT_EQ(calls[0].grandchild_pid, std::nullopt);
    ASSERT_TRUE(calls[1].grandchild_pid.has_value());
    // Both the grandchild that held stdout and stderr open and gh itself must be gone once
    // run_process has returned after the limit.
    EXPECT_TRUE(test_common::process_gone(*calls[1].grandchild_pid));
    EXPECT_TRUE(test_common::process_gone(calls[1].pid));
}

}  // namespace
}  // namespace tolvane::testing_gh
