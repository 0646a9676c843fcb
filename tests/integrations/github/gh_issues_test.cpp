/*
 * Checks GhIssuesClient against the fake gh. It covers the exact argument lists each operation
 * passes, and shows that issue and comment bodies travel through a private temporary file that is
 * removed on success, on failure and when gh cannot start. It checks that a hung gh is ended
 * together with its children at the time limit, and how check_gh_output sorts standard error into
 * Unauthorized, NotFound or Transport. It also covers how each reader parses gh's output: strictly
 * for issue lists, leniently for sub-issues and comments. Most checks build a fresh FakeGh, set
 * canned answers or replay stored fixtures per command, call one client operation, and inspect the
 * result and the recorded calls.
 */
#include "integrations/github/gh_issues.hpp"

#include <chrono>
#include <functional>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/child.hpp"
#include "integrations/github/fake_gh.hpp"

namespace tolvane::integrations::github {
namespace {

using testing_gh::FakeAnswer;
using testing_gh::FakeCall;
using testing_gh::FakeGh;
using testing_gh::fixture;

// Every check uses the repository acme/ops, so the expected arguments read "--repo acme/ops" and
// the api paths read "repos/acme/ops/...".
GhIssuesClient client_for(const FakeGh& fake) { return GhIssuesClient{fake.path(), "acme", "ops"}; }

// As a string for directory_iterator, which scans it for leftover body files.
std::string temp_dir() { return std::filesystem::temp_directory_path().string(); }

// The body file must be ours alone: private, uniquely named under the
// expected prefix, and gone once the call has returned.
void expect_private_body_file(const FakeCall& call, const std::string& prefix) {
    // A failed ASSERT here returns only from this helper; the calling check goes on.
    ASSERT_TRUE(call.has_body);
    const std::filesystem::path path(call.body_path);
    // Compared as paths: a TMPDIR given with a final slash is the same folder.
    EXPECT_EQ(path.parent_path(), (std::filesystem::temp_directory_path() / "x").parent_path());
    const std::string name = path.filename().string();
    // The length test demands at least one character between the prefix and ".txt", e.g.
    // "tol-vane-comment-7-.txt" fails.
    EXPECT_TRUE(name.starts_with(prefix) && name.ends_with(".txt") && name.size() > prefix.size() + 4) << name;
#ifndef _WIN32
    EXPECT_EQ(call.body_mode, "600") << name;
#endif
    // Checked after the call returned: the fake copied the body while the file existed, so the
    // file itself must now be gone.
    EXPECT_FALSE(std::filesystem::exists(path)) << name << " left behind";
}

// Replaces the body file's path (unknown in advance) by a marker.
std::vector<std::string> with_body_marker(std::vector<std::string> args) {
    // Starting at 1 keeps args[i - 1] in range; a final "--body-file" with nothing after it is
    // left unchanged.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i - 1] == "--body-file") args[i] = "<body-file>";
    }
    return args;
}

// --- argument lists ---------------------------------------------------------

struct ArgCase {
    const char* name;
    std::function<void(const GhIssuesClient&)> call;
    // create_issue makes two runs (create, then the id lookup), so a case lists one argument list
    // per run in order.
    std::vector<std::vector<std::string>> expected;  // one argument list per gh run
};
// gtest prints a parameter through PrintTo, so failures name the case instead of dumping its
// bytes.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.name; }

class GhIssuesArgs : public ::testing::TestWithParam<ArgCase> {};

TEST_P(GhIssuesArgs, RunsGhWithExactlyTheseArguments) {
    FakeGh fake;
    // Every command gets a fixture so that no operation fails early and skips its later runs; only
    // the argument lists are compared.
    fake.replay("create", "create");
    fake.replay("api", "dbid");
    fake.replay("edit", "edit");
    fake.replay("comment", "comment");
    fake.replay("view", "view");
    fake.replay("list", "list");
    GetParam().call(client_for(fake));
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), GetParam().expected.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(with_body_marker(calls[i].args), GetParam().expected[i]) << "run " << i;
    }
}

// The id lookup after create_issue asks for issue 15, the number at the end of the address in the
// create fixture. The largest std::uint64_t comment number must appear in full decimal, with no
// sign or wrap.
INSTANTIATE_TEST_SUITE_P(
    Operations, GhIssuesArgs,
    ::testing::Values(
        ArgCase{"create_issue",
                [](const GhIssuesClient& c) { ASSERT_TRUE(c.create_issue("Ann - Widget", "b", "tl-card")); },
                {{"issue", "create", "--repo", "acme/ops", "--title", "Ann - Widget", "--label", "tl-card",
                  "--body-file", "<body-file>"},
                 {"api", "repos/acme/ops/issues/15", "--jq", ".id"}}},
        ArgCase{"issue_database_id", [](const GhIssuesClient& c) { ASSERT_TRUE(c.issue_database_id(7)); },
                {{"api", "repos/acme/ops/issues/7", "--jq", ".id"}}},
        ArgCase{"list_sub_issues",
                [](const GhIssuesClient& c) {
                    // The dbid answer is no array; only the arguments matter here.
                    (void)c.list_sub_issues(12);
                },
                {{"api", "repos/acme/ops/issues/12/sub_issues", "--paginate"}}},
        ArgCase{"update_issue_body", [](const GhIssuesClient& c) { ASSERT_TRUE(c.update_issue_body(7, "b")); },
                {{"issue", "edit", "7", "--repo", "acme/ops", "--body-file", "<body-file>"}}},
        ArgCase{"add_comment", [](const GhIssuesClient& c) { ASSERT_TRUE(c.add_comment(18446744073709551615u, "b")); },
                {{"issue", "comment", "18446744073709551615", "--repo", "acme/ops", "--body-file", "<body-file>"}}},
        ArgCase{"list_issue_comments", [](const GhIssuesClient& c) { ASSERT_TRUE(c.list_issue_comments(7)); },
                {{"issue", "view", "7", "--repo", "acme/ops", "--comments", "--json", "comments"}}},
        ArgCase{"list_issues", [](const GhIssuesClient& c) { ASSERT_TRUE(c.list_issues("tl-product")); },
                {{"issue", "list", "--repo", "acme/ops", "--label", "tl-product", "--state", "open", "--limit", "1000",
                  "--json", "number,title,body,url"}}}),
    [](const ::testing::TestParamInfo<ArgCase>& param_info) { return std::string(param_info.param.name); });

// --- bodies and their temporary files ------------------------------------------

struct BodyCase {
    const char* name;
    const char* command;  // fake's answer key
    const char* prefix;
    std::function<std::expected<void, GhError>(const GhIssuesClient&, const std::string&)> call;
};
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class GhIssuesBody : public ::testing::TestWithParam<BodyCase> {};

// Mixes a code fence, CRLF, non-ASCII text, a line that looks like a gh flag, and shell syntax;
// each must arrive byte for byte, since the body is never itself a command argument.
std::string awkward_body() {
    std::string body = "```json\n{\n  \"note\": \"naïve — ✓\"\r\n}\n```\n--title injected\n$(touch x) `id` \\ \"\n";
    body += std::string(1 << 20, 'z');  // a megabyte, no line break at the end
    return body;
}

TEST_P(GhIssuesBody, BodyReachesGhIntactThroughAPrivateFileRemovedAfterwards) {
    FakeGh fake;
    fake.replay("create", "create");
    fake.replay("api", "dbid");
    fake.replay("edit", "edit");
    fake.replay("comment", "comment");
    const std::string body = awkward_body();
    // For create_issue the first run is the one carrying the body; the id lookup that follows has
    // none.
    const auto result = GetParam().call(client_for(fake), body);
    ASSERT_TRUE(result) << debug_form(result.error());
    const auto calls = fake.calls();
    ASSERT_GE(calls.size(), 1u);
    EXPECT_EQ(calls[0].body, body);
    expect_private_body_file(calls[0], GetParam().prefix);
}

TEST_P(GhIssuesBody, FileIsRemovedWhenGhFails) {
    FakeGh fake;
    // All three commands replay the same failure, so whichever one the case runs fails the same
    // way.
    for (const char* command : {"create", "edit", "comment"}) fake.replay(command, "createbad");
    const auto result = GetParam().call(client_for(fake), "rejected body");
    ASSERT_FALSE(result);
    // The failing stderr becomes the Transport message unchanged, trailing newline included.
    EXPECT_EQ(result.error(), GhError::Transport("could not add label: 'nope' not found\n"));
    const auto calls = fake.calls();
    // One run only: a failed create makes no id lookup.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].body, "rejected body");
    expect_private_body_file(calls[0], GetParam().prefix);
}

TEST_P(GhIssuesBody, FileIsRemovedWhenGhCannotStart) {
    FakeGh fake;
    GhIssuesClient client = client_for(fake);
    // gh is a public member; this path inside the fake's folder does not exist, so starting it
    // fails.
    client.gh = fake.dir() / "no-such-gh";
    // A body no other check writes, to find a leftover file by its contents.
    const std::string marker = fmt::format("unstartable-{}-{}", GetParam().name, fake.dir().filename().string());
    const auto result = GetParam().call(client, marker);
    ASSERT_FALSE(result);
    // "File not found" is number 2 both as errno and as a Windows error.
    EXPECT_EQ(result.error(), GhError::Transport("gh exec failed: " + std::system_category().message(2)));
    // The whole temporary folder is scanned because a failed start records no call and so no body
    // path; any file with the shared prefix holding this marker was left behind.
    for (const auto& entry : std::filesystem::directory_iterator(temp_dir())) {
        if (!entry.path().filename().string().starts_with("tol-vane-")) continue;
        EXPECT_NE(testing_gh::read_file(entry.path()), marker) << entry.path() << " left behind";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, GhIssuesBody,
    ::testing::Values(BodyCase{"create_issue", "create", "tol-vane-issue-body-",
                               [](const GhIssuesClient& c, const std::string& body) -> std::expected<void, GhError> {
                                   // create_issue returns the created issue; only success or error
                                   // matters here, so the value is dropped.
                                   auto r = c.create_issue("t", body, "tl-card");
                                   if (!r) return std::unexpected(r.error());
                                   return {};
                               }},
                      BodyCase{"update_issue_body", "edit", "tol-vane-issue-body-",
                               [](const GhIssuesClient& c, const std::string& body) {
                                   return c.update_issue_body(7, body);
                               }},
                      BodyCase{"add_comment", "comment", "tol-vane-comment-7-",
                               [](const GhIssuesClient& c, const std::string& body) {
                                   return c.add_comment(7, body);
                               }}),
    [](const ::testing::TestParamInfo<BodyCase>& param_info) { return std::string(param_info.param.name); });

// Each thread makes one create (two gh runs) and one comment through one shared const client, so
// body files must never collide between threads.
TEST(GhIssuesConcurrency, ConcurrentCreatesAndCommentsEachDeliverTheirOwnBody) {
    FakeGh fake;
    fake.replay("create", "create");
    fake.replay("api", "dbid");
    fake.replay("comment", "comment");
    const GhIssuesClient client = client_for(fake);
    constexpr int kThreads = 16;
    // Each thread writes only its own slot, and the slots are read only after every join.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&client, &failures, i] {
            const auto created = client.create_issue("t", fmt::format("issue body {}", i), "tl-card");
            const auto commented = client.add_comment(7, fmt::format("comment body {}", i));
            if (!created) failures[static_cast<std::size_t>(i)] += "create: " + debug_form(created.error());
            if (!commented) failures[static_cast<std::size_t>(i)] += " comment: " + debug_form(commented.error());
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& f : failures) EXPECT_EQ(f, "");

    std::multiset<std::string> bodies;
    std::set<std::string> paths;
    for (const auto& call : fake.calls()) {
        // The api id lookups carry no body and are skipped.
        if (!call.has_body) continue;
        bodies.insert(call.body);
        paths.insert(call.body_path);
        EXPECT_FALSE(std::filesystem::exists(call.body_path)) << call.body_path;
    }
    std::multiset<std::string> expected;
    for (int i = 0; i < kThreads; ++i) {
        expected.insert(fmt::format("issue body {}", i));
        expected.insert(fmt::format("comment body {}", i));
    }
    EXPECT_EQ(bodies, expected);
    // 2 × 16 = 32 distinct paths: no two runs shared a body file name, even when they ran at the
    // same time.
    EXPECT_EQ(paths.size(), 2u * kThreads);
}

// --- time limit -------------------------------------------------------------------

struct LimitCase {
    const char* name;
    const char* command;  // fake's answer key
    std::function<std::expected<void, GhError>(const GhIssuesClient&)> call;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class GhIssuesTimeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(GhIssuesTimeLimit, HungGhIsEndedWithEverythingItStartedAndFails) {
    // Each operation is run once with gh alone hanging and once with a grandchild that keeps gh's
    // output open.
    for (const auto ending : {FakeAnswer::Ending::Hang, FakeAnswer::Ending::HangWithGrandchild}) {
        SCOPED_TRACE(ending == FakeAnswer::Ending::Hang ? "gh alone" : "gh with a grandchild holding its output");
        FakeGh fake;
        // The answer prints a valid created-issue address before hanging, so the failure shows
        // that the limit wins over output already printed.
        fake.respond(GetParam().command, {FakeAnswer{"https://github.com/acme/ops/issues/15\n", "", 0, ending}});
        GhIssuesClient client = client_for(fake);
        client.time_limit = test_common::kChildStartAllowance;
        const auto start = std::chrono::steady_clock::now();
        const auto result = GetParam().call(client);
        // 30 s is far above the start allowance; finishing sooner shows the limit, not the hang,
        // ended the call.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "the limit did not end the run";
        ASSERT_FALSE(result);
        // The limit is named in whole seconds.
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(client.time_limit).count();
        EXPECT_EQ(result.error(), GhError::Transport(fmt::format("gh timed out after {} s", secs)));
        const auto calls = fake.calls();
        ASSERT_EQ(calls.size(), 1u);
        // gh, and for HangWithGrandchild also the grandchild holding its output, must be gone once
        // the call has returned.
        EXPECT_TRUE(test_common::process_gone(calls[0].pid));
        if (ending == FakeAnswer::Ending::HangWithGrandchild) {
            ASSERT_TRUE(calls[0].grandchild_pid.has_value());
            EXPECT_TRUE(test_common::process_gone(*calls[0].grandchild_pid));
        }
        // list_issues sends no body, so only create and comment have a file to check.
        if (calls[0].has_body) {
            EXPECT_FALSE(std::filesystem::exists(calls[0].body_path)) << "body file left behind";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, GhIssuesTimeLimit,
    ::testing::Values(LimitCase{"list_issues", "list",
                                [](const GhIssuesClient& c) -> std::expected<void, GhError> {
                                    auto r = c.list_issues("tl-card");
                                    if (!r) return std::unexpected(r.error());
                                    return {};
                                }},
                      LimitCase{"create_issue", "create",
                                [](const GhIssuesClient& c) -> std::expected<void, GhError> {
                                    auto r = c.create_issue("t", "body", "tl-card");
                                    if (!r) return std::unexpected(r.error());
                                    return {};
                                }},
                      LimitCase{"add_comment", "comment",
                                [](const GhIssuesClient& c) { return c.add_comment(7, "note"); }}),
    [](const ::testing::TestParamInfo<LimitCase>& param_info) { return std::string(param_info.param.name); });

TEST(GhIssuesTimeLimitDefault, LaterCallsRunNormallyAndTheDefaultIsFiveMinutes) {
    EXPECT_EQ(GhIssuesClient{}.time_limit, std::chrono::minutes(5));
    FakeGh fake;
    // The first database id lookup hangs; the next one answers.
    fake.respond("api", {FakeAnswer::hang(), FakeAnswer::fixture("dbid")});
    GhIssuesClient client = client_for(fake);
    // The hung call must be recorded before its limit ends it, or the next
    // call would be given its answer.
    client.time_limit = test_common::kChildStartAllowance;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(client.time_limit).count();
    EXPECT_EQ(client.issue_database_id(15),
              std::unexpected(GhError::Transport(fmt::format("gh timed out after {} s", secs))));
    // A generous limit for the answering call: a loaded machine may take longer
    // than the short one just to start the child.
    client.time_limit = std::chrono::seconds(60);
    // The answering call takes the second answer, the dbid fixture, so the hung first call did not
    // use up or shift the answers.
    EXPECT_EQ(client.issue_database_id(15), 3000000004u);
}

// --- failure classification ---------------------------------------------------

struct ClassCase {
    const char* name;
    std::string err;
    int status;
    GhError expected;
};
void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

class GhIssuesClassify : public ::testing::TestWithParam<ClassCase> {};

TEST_P(GhIssuesClassify, StandardErrorDecidesTheError) {
    platform::ProcessOutput output;
    output.exit_code = GetParam().status;
    output.err = GetParam().err;
    // check_gh_output judges a finished run from its exit code and stderr alone, without starting
    // gh.
    const auto result = check_gh_output(output);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), GetParam().expected) << debug_form(result.error());
}

// The cases pin the rules: words are matched in any case ("FoRbIdDeN"), an auth word beats a
// not-found one ("404 unauthorized"), "404" counts even inside a longer number ("4041"), the
// lowercase "could not resolve host" stays Transport while the view404 fixture is NotFound,
// invalid UTF-8 in stderr is replaced rather than passed through, and empty stderr gives Transport
// with empty text.
INSTANTIATE_TEST_SUITE_P(
    Texts, GhIssuesClassify,
    ::testing::Values(
        ClassCase{"NotLoggedIn", fixture("notloggedin.stderr"), 4, GhError::Unauthorized()},
        // gh's 401 texts name none of the three words, so they stay transport failures.
        ClassCase{"BadCredentialsIssueCommand", fixture("viewauth.stderr"), 1,
                  GhError::Transport("HTTP 401: Bad credentials (https://api.github.com/graphql)\n"
                                     "Try authenticating with:  gh auth login\n")},
        ClassCase{"BadCredentialsApi", fixture("apiauth.stderr"), 1,
                  GhError::Transport("gh: Bad credentials (HTTP 401)\n")},
        ClassCase{"BadCredentialsList", fixture("listauth.stderr"), 1, GhError::Unauthorized()},
        ClassCase{"ForbiddenAnyCase", "HTTP 403: FoRbIdDeN", 1, GhError::Unauthorized()},
        ClassCase{"AuthBeatsNotFound", "404 unauthorized", 1, GhError::Unauthorized()},
        ClassCase{"ApiNotFound", fixture("api404.stderr"), 1, GhError::NotFound()},
        ClassCase{"IssueCouldNotResolve", fixture("view404.stderr"), 1, GhError::NotFound()},
        ClassCase{"NumberContaining404", "no issue 4041 here", 1, GhError::NotFound()},
        ClassCase{"CouldNotResolveLowerCase", "could not resolve host", 1,
                  GhError::Transport("could not resolve host")},
        ClassCase{"MissingLabel", fixture("createbad.stderr"), 1,
                  GhError::Transport("could not add label: 'nope' not found\n")},
        ClassCase{"Offline", fixture("offline.stderr"), 1,
                  GhError::Transport("error connecting to api.github.com\n"
                                     "check your internet connection or https://githubstatus.com\n")},
        ClassCase{"InvalidUtf8", std::string("bad \xff\xfe bytes"), 2,
                  GhError::Transport("bad \xEF\xBF\xBD\xEF\xBF\xBD bytes")},
        ClassCase{"EmptyStderr", "", 1, GhError::Transport("")}),
    [](const ::testing::TestParamInfo<ClassCase>& param_info) { return std::string(param_info.param.name); });

TEST(GhIssuesClassifyRun, SuccessPassesAndASignalIsAFailure) {
    platform::ProcessOutput ok;
    ok.exit_code = 0;
    ok.err = "warning: unauthorized";  // stderr of a successful run is not looked at
    EXPECT_TRUE(check_gh_output(ok));
    platform::ProcessOutput killed;
    // A run ended by a signal has no exit code; with empty stderr it fails as Transport with empty
    // text.
    killed.signal = 9;
    EXPECT_EQ(check_gh_output(killed).error(), GhError::Transport(""));
}

TEST(GhIssuesClassifyRun, RealFailuresComeBackThroughEachOperation) {
    FakeGh fake;
    // list_sub_issues and issue_database_id both run "gh api", so both get the api404 failure.
    fake.replay("view", "view404");
    fake.replay("api", "api404");
    fake.replay("list", "notloggedin");
    const auto client = client_for(fake);
    EXPECT_EQ(client.list_issue_comments(999).error(), GhError::NotFound());
    EXPECT_EQ(client.issue_database_id(999).error(), GhError::NotFound());
    EXPECT_EQ(client.list_sub_issues(999).error(), GhError::NotFound());
    EXPECT_EQ(client.list_issues("tl-product").error(), GhError::Unauthorized());
}

TEST(GhIssuesDebugForm, VariantsAndEscapedText) {
    EXPECT_EQ(debug_form(GhError::Unauthorized()), "Unauthorized");
    EXPECT_EQ(debug_form(GhError::NotFound()), "NotFound");
    EXPECT_EQ(debug_form(GhError::Transport("a \"b\" \\ c\td\r\ne\x01")),
              "Transport(\"a \\\"b\\\" \\\\ c\\td\\r\\ne\\u{1}\")");
}

// --- reading gh's output --------------------------------------------------------

TEST(GhIssuesCreate, ReadsAddressNumberAndDatabaseId) {
    FakeGh fake;
    fake.replay("create", "create");
    fake.replay("api", "dbid");
    const auto created = client_for(fake).create_issue("t", "b", "tl-card");
    ASSERT_TRUE(created) << debug_form(created.error());
    // The number 15 comes from the address's last segment; the id comes from the api lookup that
    // follows.
    EXPECT_EQ(*created, (CreatedIssue{"https://github.com/acme/ops/issues/15", 15, 3000000004u}));
}

TEST(GhIssuesCreate, AddressWithoutNumberFails) {
    // An empty last segment, a non-digit, a minus sign and empty output all fail; the message
    // quotes the address with the trailing newline removed.
    for (const std::string url : {"https://github.com/acme/ops/issues/", "https://github.com/acme/ops/issues/x1",
                                  "https://github.com/acme/ops/issues/-5", ""}) {
        FakeGh fake;
        fake.respond("create", url + "\n");
        const auto created = client_for(fake).create_issue("t", "b", "tl-card");
        ASSERT_FALSE(created) << url;
        EXPECT_EQ(created.error(), GhError::Transport("Failed to parse issue number from URL: " + url));
        EXPECT_EQ(fake.calls().size(), 1u) << "no id lookup after a bad address";
    }
}

TEST(GhIssuesCreate, FailedIdLookupStillReportsTheCreatedIssue) {
    // A retry would create the issue a second time: the caller gets it with id 0.
    for (const char* answer : {"api404", "apiauth", "offline"}) {
        FakeGh fake;
        fake.respond("create", "https://github.com/acme/ops/issues/57\n");
        fake.replay("api", answer);
        const auto created = client_for(fake).create_issue("t", "b", "tl-card");
        ASSERT_TRUE(created) << answer;
        EXPECT_EQ(*created, (CreatedIssue{"https://github.com/acme/ops/issues/57", 57, 0})) << answer;
    }
    FakeGh fake;
    // An address without a trailing newline is read too, and an unreadable id gives 0 rather than
    // an error.
    fake.respond("create", "https://github.com/acme/ops/issues/57");
    fake.respond("api", "not a number\n");
    EXPECT_EQ(client_for(fake).create_issue("t", "b", "tl-card")->id, 0u);
}

TEST(GhIssuesDatabaseId, ReadsTrimmedDecimalOrFails) {
    struct Case {
        std::string out;
        std::expected<std::uint64_t, GhError> expected;
    };
    // Surrounding spaces and CRLF are trimmed; the largest std::uint64_t is accepted and one more
    // overflows; a sign or a decimal point counts as an invalid digit.
    const Case cases[] = {
        {"3000000004\n", 3000000004u},
        {"  18446744073709551615\r\n", 18446744073709551615u},
        {"", std::unexpected(GhError::Transport(
                 "Failed to parse database_id '': cannot parse integer from empty string"))},
        {"18446744073709551616", std::unexpected(GhError::Transport(
                                     "Failed to parse database_id '18446744073709551616': number too large to fit "
                                     "in target type"))},
        {"12a", std::unexpected(GhError::Transport("Failed to parse database_id '12a': invalid digit found in string"))},
        {"-1", std::unexpected(GhError::Transport("Failed to parse database_id '-1': invalid digit found in string"))},
        {"1.5", std::unexpected(GhError::Transport("Failed to parse database_id '1.5': invalid digit found in string"))},
    };
    for (const auto& c : cases) {
        FakeGh fake;
        fake.respond("api", c.out);
        EXPECT_EQ(client_for(fake).issue_database_id(7), c.expected) << c.out;
    }
}

TEST(GhIssuesSubIssues, ReadsTheRealAnswer) {
    FakeGh fake;
    fake.replay("api", "subs");
    const auto subs = client_for(fake).list_sub_issues(12);
    ASSERT_TRUE(subs) << debug_form(subs.error());
    ASSERT_EQ(subs->size(), 2u);
    EXPECT_EQ((*subs)[0], (SubIssue{13, 3000000008u, "SN-001", "```json\n{\n  \"serial_id\": \"SN-001\"\n}\n```"}));
    EXPECT_EQ((*subs)[1].number, 14u);
    EXPECT_EQ((*subs)[1].title, "SN-002");
}

TEST(GhIssuesSubIssues, JoinsPagesAndReadsMembersLeniently) {
    struct Case {
        const char* name;
        std::string out;
        std::vector<SubIssue> expected;
    };
    // With --paginate the pages arrive as arrays written back to back, with or without blank lines
    // between them. Missing members become 0 or "", and so does any member of the wrong type: a
    // string number, a negative id, a numeric title, a null body, a number written as 2.0. A
    // non-object element still yields one all-default entry.
    const Case cases[] = {
        {"empty", "[]\n", {}},
        {"two pages", R"([{"number":1,"id":11,"title":"a"}][{"number":2,"id":22,"body":"b"}])" "\n",
         {{1, 11, "a", ""}, {2, 22, "", "b"}}},
        {"pages with blanks", "[]\n[{\"number\":3}]\n[]", {{3, 0, "", ""}}},
        {"wrong member types", R"([{"number":"5","id":-1,"title":7,"body":null}, 4, {"number":2.0}])",
         {{0, 0, "", ""}, {0, 0, "", ""}, {0, 0, "", ""}}},
    };
    for (const auto& c : cases) {
        FakeGh fake;
        fake.respond("api", c.out);
        const auto subs = client_for(fake).list_sub_issues(12);
        ASSERT_TRUE(subs) << c.name << ": " << debug_form(subs.error());
        EXPECT_EQ(*subs, c.expected) << c.name;
    }
}

TEST(GhIssuesComments, KeepsOnlyNoteComments) {
    FakeGh fake;
    fake.replay("view", "view");
    const auto notes = client_for(fake).list_issue_comments(7);
    ASSERT_TRUE(notes) << debug_form(notes.error());
    // The stored answer holds more comments than this; only the note comment is kept, with its
    // text, author and time.
    EXPECT_EQ(*notes, (std::vector<NoteComment>{{"Shipped with the blue strap", "maria", "2026-01-06T09:15:00Z"}}));
}

TEST(GhIssuesComments, MissingMembersGiveEmptyTexts) {
    // The marker and the quoted emphasis are stripped, so "a" remains. A null author gives "".
    // Comments whose body is not a string or is missing are dropped.
    const auto notes = parse_note_comments(
        R"({"comments":[{"body":"`tl-note`\n\n> _a_"},{"author":null,"body":"`tl-note`"},{"body":5},{}]})");
    ASSERT_TRUE(notes);
    EXPECT_EQ(*notes, (std::vector<NoteComment>{{"a", "", ""}, {"", "", ""}}));
    // A "comments" member that is an object, or a top-level array, gives an empty list, not an
    // error.
    EXPECT_EQ(parse_note_comments(R"({"comments":{}})")->size(), 0u);
    EXPECT_EQ(parse_note_comments(R"([])")->size(), 0u);
}

TEST(GhIssuesList, ReadsTheRealAnswer) {
    FakeGh fake;
    fake.replay("list", "list");
    const auto rows = client_for(fake).list_issues("tl-product");
    ASSERT_TRUE(rows) << debug_form(rows.error());
    EXPECT_EQ(*rows, (std::vector<GhIssueRow>{{12, "Widget", "```json\n{\n  \"product_id\": \"P1\",\n  \"schema_version\": 1\n}\n```",
                                                "https://github.com/acme/ops/issues/12"}}));
}

TEST(GhIssuesList, RowsAreReadStrictly) {
    struct Case {
        const char* name;
        std::string out;
        const char* reason;  // empty: accepted
    };
    // Unlike the sub-issue reader, rows fail on a duplicate key, a missing field or a wrong type;
    // extra keys are ignored. Each reason only has to appear somewhere in the message.
    const Case cases[] = {
        {"extra keys ignored", R"([{"number":1,"title":"t","body":"b","url":"u","state":"OPEN"}])", ""},
        {"duplicate key", R"([{"number":1,"number":2,"title":"t","body":"b","url":"u"}])", "duplicate field `number`"},
        {"missing url", R"([{"number":1,"title":"t","body":"b"}])", "missing field `url`"},
        {"negative number", R"([{"number":-1,"title":"t","body":"b","url":"u"}])", "invalid type for field `number`"},
        {"fractional number", R"([{"number":1.5,"title":"t","body":"b","url":"u"}])", "invalid type for field `number`"},
        {"too large", R"([{"number":18446744073709551616,"title":"t","body":"b","url":"u"}])",
         "invalid type for field `number`"},
        {"null body", R"([{"number":1,"title":"t","body":null,"url":"u"}])", "invalid type for field `body`"},
        {"object not array", R"({"number":1})", "expected a sequence"},
    };
    for (const auto& c : cases) {
        FakeGh fake;
        fake.respond("list", c.out);
        const auto rows = client_for(fake).list_issues("tl-product");
        if (std::string(c.reason).empty()) {
            EXPECT_TRUE(rows) << c.name;
            continue;
        }
        ASSERT_FALSE(rows) << c.name;
        EXPECT_EQ(rows.error().kind, GhError::Kind::Transport) << c.name;
        EXPECT_TRUE(rows.error().message.starts_with("Failed to parse list_issues response: ")) << c.name;
        EXPECT_NE(rows.error().message.find(c.reason), std::string::npos) << c.name << ": " << rows.error().message;
    }
}

// --- bad output ----------------------------------------------------------------

struct BadOutput {
    const char* name;
    std::string out;
    // Builds the output inside the check instead, for one too big to copy
    // around at registration.
    std::string (*build)() = nullptr;
};
void PrintTo(const BadOutput& c, std::ostream* os) { *os << c.name; }

// Megabytes of well-formed elements, cut off in the middle of one.
std::string huge_truncated_output() {
    // Elements of about 1 KB each are added until the text reaches 2u << 20 = 2,097,152 bytes,
    // then an unfinished element, so parsing fails only at the very end.
    std::string out = "[";
    const std::string element = R"({"number":1,"id":2,"title":")" + std::string(1000, 'x') + R"(","body":"b","url":"u"},)";
    while (out.size() < (2u << 20)) out += element;
    return out + R"({"number":3,"title":"cut /)";
}

class GhIssuesBadOutput : public ::testing::TestWithParam<BadOutput> {};

TEST_P(GhIssuesBadOutput, EveryReaderGivesItsTransportText) {
    FakeGh fake;
    const std::string out = GetParam().build != nullptr ? GetParam().build() : GetParam().out;
    // The same bad output goes to every command, so each reader meets it.
    for (const char* command : {"api", "view", "list", "create"}) fake.respond(command, out);
    const auto client = client_for(fake);
    // Generic, because each operation returns a different expected type.
    const auto expect_prefix = [](const auto& result, const std::string& prefix) {
        ASSERT_FALSE(result) << prefix;
        EXPECT_EQ(result.error().kind, GhError::Kind::Transport);
        EXPECT_TRUE(result.error().message.starts_with(prefix)) << result.error().message.substr(0, 200);
    };
    expect_prefix(client.list_sub_issues(12), "Failed to parse subissues response: ");
    expect_prefix(client.list_issues("tl-card"), "Failed to parse list_issues response: ");
    // Comments use a different prefix than the other readers.
    expect_prefix(client.list_issue_comments(7), "JSON parse failed: ");
    expect_prefix(client.issue_database_id(7), "Failed to parse database_id '");
    expect_prefix(client.create_issue("t", "b", "tl-card"), "Failed to parse issue number from URL: ");
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, GhIssuesBadOutput,
    ::testing::Values(BadOutput{"Empty", ""}, BadOutput{"Garbage", "<html>502 Bad Gateway</html>"},
                      BadOutput{"Truncated", R"([{"number":1,"title":"t)"},
                      BadOutput{"TrailingText", R"([{"number":1}] and more /)"},
                      BadOutput{"InvalidUtf8", "[{\"number\":1,\"title\":\"\xff\xfe\"}] /x\xff"},
                      BadOutput{"Huge", "", huge_truncated_output}),
    [](const ::testing::TestParamInfo<BadOutput>& param_info) { return std::string(param_info.param.name); });

// --- finding gh -------------------------------------------------------------------

TEST(GhIssuesFindGh, ProbeTakesAnyStartableProgramElseAnExistingFallback) {
    FakeGh fake;
    fake.respond("--version", "", "boom", 1);  // starts, then fails: still usable
    const std::string version = "--version";
    // Confirms the fake really exits 1 before the probe; this direct run is recorded as call 0.
    ASSERT_EQ(platform::run_process(fake.path(), std::span(&version, 1))->exit_code, 1);
    // Any program that starts is accepted, whatever its exit status.
    EXPECT_EQ(probe_gh_executable(fake.path(), std::nullopt), fake.path());
    const auto missing = fake.dir() / "missing-gh";
    EXPECT_EQ(probe_gh_executable(missing, std::nullopt), std::nullopt);
    // A fallback that does not exist either gives nothing.
    EXPECT_EQ(probe_gh_executable(missing, fake.dir() / "also-missing"), std::nullopt);
    // A missing first choice falls back to an existing fallback.
    EXPECT_EQ(probe_gh_executable(missing, fake.path()), fake.path());
    // Call 1 is the probe at the first probe_gh_executable, so the probe runs gh with "--version"
    // alone.
    EXPECT_EQ(fake.calls().at(1).args, std::vector<std::string>{"--version"});
}

}  // namespace
}  // namespace tolvane::integrations::github
