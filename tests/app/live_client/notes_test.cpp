#include "app/live_client/notes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "app/live_client/card_issue_sync.hpp"
#include "app/live_client/spawners.hpp"
#include "integrations/github/fake_gh.hpp"
#include "service/db/store_test_util.hpp"
#include "support/civil_time.hpp"
#include "support/diag.hpp"
#include "support/fatal.hpp"

namespace tolvane::app {
namespace {

using integrations::github::GhIssuesClient;
using service::db::NoteEntry;
using service::db::testing::exec;
using service::db::testing::RaceBefore;
using service::db::testing::rows;
using testing_gh::FakeGh;

TEST(NotesToday, DayAfterTheTwentyEighthOfFebruary) {
    const struct {
        std::int64_t year;
        bool leap;
        const char* day_after_feb_28;
    } cases[] = {{2000, true, "2000-02-29"}, {2024, true, "2024-02-29"}, {2100, false, "2100-03-01"},
                 {2023, false, "2023-03-01"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.year);
        EXPECT_EQ(is_leap_year(c.year), c.leap);
        const auto day = static_cast<std::uint64_t>(support::days_from_civil(c.year, 2, 28) + 1);
        EXPECT_EQ(support::format_utc_date(day * 86400), c.day_after_feb_28);
    }
    EXPECT_EQ(support::format_utc_date(0), "1970-01-01");
    EXPECT_EQ(today_utc_date().size(), 10u);
}

// A client whose workers wait for the check, with a fake gh answering for
// repository acme/ops. "card-note" has issue 7; "card-bare" has none.
class Notes : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* id : {"card-note", "card-bare"}) {
            service::db::CardRow card;
            card.card_id = id;
            card.is_unassigned = true;
            ASSERT_TRUE(store->upsert_card(card));
        }
        ASSERT_TRUE(store->set_card_issue_number("card-note", 7));
        client.set_issues_client(issues);
    }

    std::vector<std::string> pending_edits() {
        return rows(*store, "SELECT entity_type, entity_id, edit_type, payload FROM pending_edits ORDER BY id");
    }
    bool woken() {
        std::lock_guard lock(signal.mutex);
        return signal.flag;
    }
    std::vector<std::string> synced_at(const std::string& card_id) {
        return rows(*store, "SELECT content || '|' || COALESCE(synced_at, 'unsynced') FROM notes WHERE card_id = '" +
                                card_id + "' ORDER BY id");
    }
    // The comment calls gh saw, as their note bodies.
    std::vector<std::string> comments_posted() {
        std::vector<std::string> bodies;
        for (const auto& call : gh.calls()) {
            if (call.args.size() > 1 && call.args[1] == "comment") bodies.push_back(call.body);
        }
        return bodies;
    }

    FakeGh gh;
    testing::ManualSpawner workers;
    dashboard::FlushSignal signal;
    LiveClient client{AppConfig{}, workers.spawner(), signal};
    std::shared_ptr<service::db::SqliteStore> store = client.store_handle();
    std::shared_ptr<const GhIssuesClient> issues = std::make_shared<GhIssuesClient>(GhIssuesClient{gh.path(), "acme", "ops"});
    support::DiagCapture diags;
};

struct SaveCase {
    const char* name;
    const char* card_id;
    std::string content;
    bool with_github;
    std::optional<std::string> author;
    bool starts_worker;
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class SaveNote : public Notes, public ::testing::WithParamInterface<SaveCase> {};

// The note is stored whatever its content; only a note with visible text on a
// client with GitHub goes on to the worker.
TEST_P(SaveNote, StoresTheNoteAndStartsTheWorkerOnlyWhenDue) {
    const SaveCase& c = GetParam();
    if (!c.with_github) client.set_issues_client(nullptr);
    client.set_note_author(c.author);
    const std::string today = today_utc_date();

    ASSERT_TRUE(client.save_note(c.card_id, c.content));
    EXPECT_EQ(store->list_notes(c.card_id).value(), (std::vector<NoteEntry>{{today, c.content, c.author}}));
    EXPECT_EQ(workers.pending(), c.starts_worker ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SaveNote,
    ::testing::Values(SaveCase{"Plain", "card-note", "Hello note", true, std::nullopt, true},
                      SaveCase{"WithAuthor", "card-note", "Hello note", true, "maria", true},
                      SaveCase{"NoIssueNumberStillSyncs", "card-bare", "Hi", true, std::nullopt, true},
                      SaveCase{"Spaces", "card-note", "   ", true, std::nullopt, false},
                      SaveCase{"Empty", "card-note", "", true, std::nullopt, false},
                      SaveCase{"UnicodeWhiteSpace", "card-note", "\u3000\t\r\n\u00a0\u2028", true, std::nullopt, false},
                      SaveCase{"ZeroWidthSpaceIsText", "card-note", "\u200b", true, std::nullopt, true},
                      SaveCase{"NoGitHubClient", "card-note", "Hello note", false, std::nullopt, false}),
    [](const ::testing::TestParamInfo<SaveCase>& p) { return std::string(p.param.name); });

// What is stored, queued and posted is one text, so a note queued before its
// card had an issue is posted once and its copy goes with the marking. Bytes
// that GitHub (and the queued copy's JSON) would not keep as they are could
// never be paired again: such a note is refused before anything happens.
struct NoteBytesCase {
    const char* name;
    std::string content;
    const char* refusal;  // null: accepted
};
void PrintTo(const NoteBytesCase& c, std::ostream* os) { *os << c.name; }

class NoteBytes : public Notes, public ::testing::WithParamInterface<NoteBytesCase> {};

TEST_P(NoteBytes, AreTextGitHubKeepsOrTheNoteIsRefusedWhole) {
    const NoteBytesCase& c = GetParam();
    const auto saved = client.save_note("card-bare", c.content);
    if (c.refusal != nullptr) {
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), c.refusal);
        EXPECT_EQ(workers.pending(), 0u);
        EXPECT_TRUE(rows(*store, "SELECT id FROM notes").empty());
        EXPECT_TRUE(pending_edits().empty());
        EXPECT_FALSE(woken());
        return;
    }
    ASSERT_TRUE(saved) << saved.error();
    workers.run_all();
    ASSERT_EQ(pending_edits().size(), 1u);
    gh.replay("comment", "comment");
    ASSERT_TRUE(store->set_card_issue_number("card-bare", 8));
    sync_card_notes(*issues, *store, "card-bare", 8);

    EXPECT_EQ(comments_posted(), std::vector<std::string>{integrations::github::format_note_comment(c.content)});
    EXPECT_EQ(store->list_notes("card-bare").value(), (std::vector<NoteEntry>{{today_utc_date(), c.content, {}}}));
    EXPECT_TRUE(store->list_unsynced_notes("card-bare").value().empty());
    EXPECT_TRUE(pending_edits().empty());
}

using namespace std::string_literals;
INSTANTIATE_TEST_SUITE_P(
    Table, NoteBytes,
    ::testing::Values(NoteBytesCase{"Accented", "caf\u00e9", nullptr},
                      NoteBytesCase{"FourByteSequence", "box \U0001F4E6 sent", nullptr},
                      NoteBytesCase{"ControlCharacters", "a\tb\x01c\r\n", nullptr},
                      NoteBytesCase{"Latin1Byte", "caf\xE9", kNoteNotUtf8.data()},
                      NoteBytesCase{"LoneContinuationByte", "ok \x80", kNoteNotUtf8.data()},
                      NoteBytesCase{"CutOffSequence", "price \xE2\x82", kNoteNotUtf8.data()},
                      NoteBytesCase{"EncodedSurrogate", "\xED\xA0\x80", kNoteNotUtf8.data()},
                      NoteBytesCase{"EmbeddedNul", "a\0b"s, kNoteHoldsNul.data()}),
    [](const ::testing::TestParamInfo<NoteBytesCase>& p) { return std::string(p.param.name); });

TEST_F(Notes, SavingForAnUnknownCardFailsAndStartsNothing) {
    const auto saved = client.save_note("nope", "Hello");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), R"(SQLite note write error: Sqlite(19, 787, "FOREIGN KEY constraint failed"))");
    EXPECT_EQ(workers.pending(), 0u);
    EXPECT_TRUE(rows(*store, "SELECT id FROM notes").empty());
}

// A note fetched from GitHub earlier today sorts after today's bare date, so
// "the last unsynced note" would be it; the posted note is the one marked.
TEST_F(Notes, PostedNoteIsTheRowMarkedSynced) {
    const std::string today = today_utc_date();
    ASSERT_TRUE(store->add_note("card-note", {today + "T00:00:01Z", "from github", "ben"}));
    gh.replay("comment", "comment");

    ASSERT_TRUE(client.save_note("card-note", "Hello note"));
    workers.run_all();

    EXPECT_EQ(comments_posted(), std::vector<std::string>{integrations::github::format_note_comment("Hello note")});
    const auto calls = gh.calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& args = calls[0].args;
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 5),
              (std::vector<std::string>{"issue", "comment", "7", "--repo", "acme/ops"}));
    EXPECT_EQ(synced_at("card-note"), (std::vector<std::string>{"from github|unsynced", "Hello note|" + today}));
    EXPECT_EQ(diags.lines(), std::vector<std::string>{"[note-sync] Posted comment on issue #7 for card-note"});
    EXPECT_TRUE(pending_edits().empty());
    EXPECT_FALSE(woken());
}

TEST_F(Notes, FailedCommentIsQueuedWithItsIssueNumber) {
    gh.replay("comment", "offline");
    ASSERT_TRUE(client.save_note("card-note", "Hello \"note\"\n"));
    workers.run_all();

    EXPECT_EQ(diags.lines(), std::vector<std::string>{
                                 "[note-sync] GH comment failed, queueing: Transport(\"error connecting to "
                                 "api.github.com\\ncheck your internet connection or https://githubstatus.com\\n\")"});
    EXPECT_EQ(pending_edits(),
              std::vector<std::string>{R"(card|card-note|SaveNote|{"card_id":"card-note","content":"Hello \"note\"\n",)"
                                       R"("issue_number":7})"});
    EXPECT_TRUE(woken());
    EXPECT_EQ(synced_at("card-note"), std::vector<std::string>{"Hello \"note\"\n|unsynced"});
}

TEST_F(Notes, WithoutIssueNumberOnlyTheLatestSaveStaysQueued) {
    ASSERT_TRUE(client.save_note("card-bare", "first"));
    ASSERT_TRUE(client.save_note("card-bare", "second"));
    workers.run_all();

    EXPECT_TRUE(gh.calls().empty());
    EXPECT_EQ(pending_edits(),
              std::vector<std::string>{R"(card|card-bare|SaveNote|{"card_id":"card-bare","content":"second"})"});
    EXPECT_TRUE(woken());
    EXPECT_EQ(diags.lines(), (std::vector<std::string>{"[note-sync] No issue number for card-bare, queued SaveNote",
                                                       "[note-sync] No issue number for card-bare, queued SaveNote"}));
}

// Two notes saved while comments fail leave one queued edit, the later one;
// a fetch that finds neither on the issue keeps both: they were never posted.
TEST_F(Notes, NotesNeverPostedSurviveTheNextFetch) {
    gh.replay("comment", "offline");
    ASSERT_TRUE(client.save_note("card-note", "first"));
    ASSERT_TRUE(client.save_note("card-note", "second"));
    workers.run_all();
    gh.respond("view", R"({"comments":[]})");
    client.fetch_notes("card-note", [] {});
    workers.run_all();

    for (const auto& line : diags.lines()) EXPECT_FALSE(line.starts_with("[notes-fetch]")) << line;
    EXPECT_EQ(synced_at("card-note"), (std::vector<std::string>{"first|unsynced", "second|unsynced"}));
    EXPECT_EQ(pending_edits(), std::vector<std::string>{R"(card|card-note|SaveNote|{"card_id":"card-note",)"
                                                        R"("content":"second","issue_number":7})"});
}

// A note queued before its card had an issue is posted by the card issue
// sync; the flusher must not post it again.
TEST_F(Notes, ANotePostedByTheCardIssueSyncLeavesNoQueuedCopy) {
    ASSERT_TRUE(client.save_note("card-bare", "Hello note"));
    workers.run_all();
    ASSERT_EQ(pending_edits().size(), 1u);

    gh.replay("comment", "comment");
    ASSERT_TRUE(store->set_card_issue_number("card-bare", 8));
    sync_card_notes(*issues, *store, "card-bare", 8);

    EXPECT_EQ(comments_posted(), std::vector<std::string>{integrations::github::format_note_comment("Hello note")});
    EXPECT_EQ(synced_at("card-bare"), std::vector<std::string>{"Hello note|" + today_utc_date()});
    EXPECT_TRUE(pending_edits().empty());
}

// The card issue sync posts the note between the worker's look for an issue
// and its queueing: the worker queues nothing.
TEST_F(Notes, ANotePostedWhileItsWorkerLooksForAnIssueIsNotQueued) {
    ASSERT_TRUE(client.save_note("card-bare", "Hello note"));
    gh.replay("comment", "comment");
    {
        RaceBefore race(*store, RaceBefore::first_write, [&] {
            ASSERT_TRUE(store->set_card_issue_number("card-bare", 8));
            sync_card_notes(*issues, *store, "card-bare", 8);
        });
        workers.run_all();
        EXPECT_TRUE(race.fired());
    }
    EXPECT_EQ(comments_posted(), std::vector<std::string>{integrations::github::format_note_comment("Hello note")});
    EXPECT_EQ(synced_at("card-bare"), std::vector<std::string>{"Hello note|" + today_utc_date()});
    EXPECT_TRUE(pending_edits().empty());
}

// The note and its card's issue number are read together: when the number
// cannot be read, the save fails whole and starts nothing.
TEST_F(Notes, AnUnreadableIssueNumberFailsTheSaveWhole) {
    exec(*store, "ALTER TABLE cards RENAME TO cards_gone;");
    const auto saved = client.save_note("card-note", "Hello note");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), R"(SQLite note write error: Sqlite(1, 1, "no such table: cards"))");
    EXPECT_EQ(workers.pending(), 0u);
    EXPECT_TRUE(rows(*store, "SELECT id FROM notes").empty());
}

// A note saved before its card has an issue is posted once, by the card issue
// sync, and leaves no queued copy, whether its worker runs before or after
// that sync. The worker says it queued only when it did.
class NoteDeliveredOnce : public Notes, public ::testing::WithParamInterface<bool> {};

TEST_P(NoteDeliveredOnce, WhicheverOfItsWorkerAndTheCardIssueSyncRunsFirst) {
    const bool worker_first = GetParam();
    exec(*store, "UPDATE cards SET is_unassigned = 0 WHERE card_id = 'card-bare';");
    gh.replay("create", "create");  // issue #15
    gh.replay("api", "dbid");
    gh.replay("comment", "comment");

    ASSERT_TRUE(client.save_note("card-bare", "Hello note"));
    if (worker_first) workers.run_all();
    ASSERT_EQ(sync_card_issues(*issues, *store).value_or(0), 1u);
    workers.run_all();

    EXPECT_EQ(comments_posted(), std::vector<std::string>{integrations::github::format_note_comment("Hello note")});
    EXPECT_EQ(synced_at("card-bare"), std::vector<std::string>{"Hello note|" + today_utc_date()});
    EXPECT_TRUE(pending_edits().empty());
    const auto lines = diags.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[note-sync] No issue number for card-bare, queued SaveNote"),
              worker_first ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Orders, NoteDeliveredOnce, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& p) {
    return std::string(p.param ? "WorkerFirst" : "CardIssueSyncFirst");
});

// A fetch lands between the card issue sync's post and its marking, and
// replaces the note's row with the comment under the poster's handle: the
// copy the worker queued still goes, so the flusher cannot post it again.
TEST_F(Notes, ACopyQueuedBeforeThePostGoesThoughAFetchReplacedTheRow) {
    exec(*store, "UPDATE cards SET is_unassigned = 0 WHERE card_id = 'card-bare';");
    ASSERT_TRUE(client.save_note("card-bare", "Hello note"));
    workers.run_all();
    ASSERT_EQ(pending_edits().size(), 1u);

    gh.replay("create", "create");  // issue #15
    gh.replay("api", "dbid");
    gh.replay("comment", "comment");
    gh.respond("view", R"({"comments":[{"id":"IC_1","author":{"login":"maria"},)"
                       R"("body":"`tl-note`\n\n> _Hello note_","createdAt":"2026-01-06T09:15:00Z"}]})");
    {
        RaceBefore race(
            *store, [](std::string_view operation, bool) { return operation == "mark_note_synced"; },
            [&] { ASSERT_TRUE(fetch_remote_notes(*store, "card-bare", issues.get())); });
        ASSERT_EQ(sync_card_issues(*issues, *store).value_or(0), 1u);
        EXPECT_TRUE(race.fired());
    }
    EXPECT_EQ(comments_posted().size(), 1u);
    EXPECT_EQ(store->list_notes("card-bare").value(),
              (std::vector<NoteEntry>{{"2026-01-06T09:15:00Z", "Hello note", "maria"}}));
    EXPECT_TRUE(pending_edits().empty());
}

// Comments as gh prints them: two note comments by one author, one by a
// deleted account (no author) and a comment that is no note.
constexpr const char* kThreeNotes =
    R"({"comments":[)"
    R"({"id":"IC_1","author":{"login":"maria"},"body":"`tl-note`\n\n> _Packed_","createdAt":"2026-01-06T09:15:00Z"},)"
    R"({"id":"IC_2","author":{"login":"maria"},"body":"`tl-note`\n\n> _Shipped_","createdAt":"2026-01-07T10:00:00Z"},)"
    R"({"id":"IC_3","author":null,"body":"`tl-note`\n\n> _Ghost_","createdAt":"2026-01-08T11:00:00Z"},)"
    R"({"id":"IC_4","author":{"login":"ben"},"body":"Looks good","createdAt":"2026-01-08T12:00:00Z"}]})";

// The fetch makes the stored notes match the issue's note comments, author
// and time kept, a local note not yet posted included.
TEST_F(Notes, FetchMergesTheIssuesNoteComments) {
    ASSERT_TRUE(store->add_note("card-note", {"2026-01-05", "local draft", std::nullopt}));
    gh.respond("view", kThreeNotes);
    int completed = 0;
    client.fetch_notes("card-note", [&] { ++completed; });
    workers.run_all();
    EXPECT_EQ(completed, 1);
    EXPECT_TRUE(diags.lines().empty());
    // The draft was never posted, so the issue not having it tells nothing.
    const NoteEntry draft{"2026-01-05", "local draft", std::nullopt};
    EXPECT_EQ(store->list_notes("card-note").value(),
              (std::vector<NoteEntry>{{"2026-01-08T11:00:00Z", "Ghost", ""},
                                      {"2026-01-07T10:00:00Z", "Shipped", "maria"},
                                      {"2026-01-06T09:15:00Z", "Packed", "maria"},
                                      draft}));
    EXPECT_EQ(synced_at("card-note"), (std::vector<std::string>{"local draft|unsynced", "Packed|" + today_utc_date(),
                                                                 "Shipped|" + today_utc_date(),
                                                                 "Ghost|" + today_utc_date()}));

    gh.replay("view", "view");
    client.fetch_notes("card-note", [&] { ++completed; });
    workers.run_all();
    EXPECT_EQ(store->list_notes("card-note").value(),
              (std::vector<NoteEntry>{{"2026-01-06T09:15:00Z", "Shipped with the blue strap", "maria"}, draft}));
}

struct FetchCase {
    const char* name;
    const char* card_id;
    bool with_github;
    const char* view_fixture;  // replayed for `gh issue view`
    const char* break_sql;
    std::vector<std::string> lines;
};

void PrintTo(const FetchCase& c, std::ostream* os) { *os << c.name; }

class FetchNotes : public Notes, public ::testing::WithParamInterface<FetchCase> {};

// Whatever the fetch meets, the card leaves the in-flight set and the
// callback runs once; a second request while the first runs is answered at
// once and fetches nothing.
TEST_P(FetchNotes, CompletesExactlyOnceOnEveryPath) {
    const FetchCase& c = GetParam();
    if (!c.with_github) client.set_issues_client(nullptr);
    gh.replay("view", c.view_fixture);
    exec(*store, c.break_sql);

    int first = 0;
    int second = 0;
    client.fetch_notes(c.card_id, [&] { ++first; });
    client.fetch_notes(c.card_id, [&] { ++second; });
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(workers.pending(), 1u);
    workers.run_all();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(diags.lines(), c.lines);

    // The card is free again.
    client.fetch_notes(c.card_id, [&] { ++first; });
    EXPECT_EQ(workers.pending(), 1u);
    workers.run_all();
    EXPECT_EQ(first, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FetchNotes,
    ::testing::Values(
        FetchCase{"Fetched", "card-note", true, "view", "", {}},
        FetchCase{"NoGitHubClient", "card-note", false, "view", "", {}},
        FetchCase{"NoIssueNumber", "card-bare", true, "view", "", {}},
        FetchCase{"UnknownCard", "nope", true, "view", "", {}},
        FetchCase{"CommentsRefused", "card-note", true, "viewauth", "", {"[notes-fetch] card-note: list_issue_comments: Transport(\"HTTP 401: Bad credentials "
                   "(https://api.github.com/graphql)\\nTry authenticating with:  gh auth login\\n\")"}},
        FetchCase{"IssueGone", "card-note", true, "view404", "", {"[notes-fetch] card-note: list_issue_comments: NotFound"}},
        FetchCase{"CardsUnreadable", "card-note", true, "view", "ALTER TABLE cards RENAME TO cards_gone;",
                  {R"([notes-fetch] card-note: read_card_issue_number: Sqlite(1, 1, "no such table: cards"))"}},
        FetchCase{"MergeRefused", "card-note", true, "view",
                  "CREATE TRIGGER refuse BEFORE INSERT ON notes BEGIN SELECT RAISE(ABORT, 'notes full'); END;",
                  {R"([notes-fetch] card-note: upsert_notes_for_card: Sqlite(19, 1811, "notes full"))"}}),
    [](const ::testing::TestParamInfo<FetchCase>& p) { return std::string(p.param.name); });

// A worker that cannot start must not leave its card blocked for good.
TEST_F(Notes, FailedFetchStartFreesTheCardAndCompletesBeforeTheFault) {
    workers.fail_with("Resource temporarily unavailable");
    int completed = 0;
    EXPECT_THROW(client.fetch_notes("card-note", [&] { ++completed; }), support::FatalFault);
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(diags.lines(),
              std::vector<std::string>{"Failed to start the notes-fetch worker: Resource temporarily unavailable"});

    workers.fail_with(std::nullopt);
    client.fetch_notes("card-note", [&] { ++completed; });
    EXPECT_EQ(workers.pending(), 1u);
    workers.run_all();
    EXPECT_EQ(completed, 2);
}

TEST_F(Notes, FailedSyncStartIsAFaultAfterTheNoteIsStored) {
    workers.fail_with("Resource temporarily unavailable");
    EXPECT_THROW((void)client.save_note("card-note", "Hello note"), support::FatalFault);
    EXPECT_EQ(diags.lines(),
              std::vector<std::string>{"Failed to start the note-sync worker: Resource temporarily unavailable"});
    EXPECT_EQ(synced_at("card-note"), std::vector<std::string>{"Hello note|unsynced"});
}

// The production spawner: the detached worker answers through the callback,
// which owns what it touches, so the check may end before the thread does.
TEST(NotesDetached, FetchCompletesOnItsOwnThread) {
    const LiveClient client{AppConfig{}};
    service::db::CardRow card;
    card.card_id = "card-bare";
    card.is_unassigned = true;
    ASSERT_TRUE(client.store_handle()->upsert_card(card));

    auto done = std::make_shared<std::promise<std::thread::id>>();
    auto answered = done->get_future();
    client.fetch_notes("card-bare", [done] { done->set_value(std::this_thread::get_id()); });
    EXPECT_NE(answered.get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace tolvane::app
