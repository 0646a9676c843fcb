/*
 * Tests how a stored card row becomes a GitHub issue title, a JSON body and edit payloads. It also
 * tests how differences between two snapshots of card rows are queued as pending edits, and how
 * missing issues are created and unsynced notes posted. Each test opens its own store and captures
 * diagnostic lines with DiagCapture. The issue tests drive GhIssuesClient against FakeGh, which
 * replays recorded answers and records each call's arguments and body. The sync tests check the gh
 * calls, the store's rows afterwards and the logged lines together, so a step that fails must log
 * and leave later steps running.
 */
#include "app/live_client/card_issue_sync.hpp"

#include <gtest/gtest.h>

#include "integrations/github/fake_gh.hpp"
#include "service/db/store_test_util.hpp"
#include "support/civil_time.hpp"
#include "support/diag.hpp"

namespace tolvane::app {
namespace {

using integrations::github::CardIssueBody;
using integrations::github::CardProductRef;
using integrations::github::GhIssuesClient;
using service::db::CardRow;
using service::db::NoteEntry;
using service::db::SqliteStore;
using service::db::testing::exec;
using service::db::testing::open_store;
using service::db::testing::rows;
using testing_gh::FakeAnswer;
using testing_gh::FakeGh;

// Points the client at the fake executable; owner and repo show up as --repo acme/ops in the
// recorded calls.
GhIssuesClient client_for(const FakeGh& fake) { return GhIssuesClient{fake.path(), "acme", "ops"}; }

// Only the card id is set; every other field keeps its default, so each case sets just what it
// tests.
CardRow card(std::string id) {
    CardRow row;
    row.card_id = std::move(id);
    return row;
}

// --- card body and title of a stored row ------------------------------------

struct TitleCase {
    const char* name;
    CardRow row;
    std::string title;
    std::string body_card_id;
};
// Lets gtest name a failing case by its name field instead of dumping the whole struct.
void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }

// Builds row r1 with the fields a title reads; product refs are passed as the raw JSON text the
// store keeps.
CardRow titled(std::optional<std::string> name, std::vector<std::string> products, std::string refs,
               std::optional<std::string> order_name, std::optional<std::string> order_id) {
    CardRow row = card("r1");
    row.recipient_name = std::move(name);
    row.product_names = std::move(products);
    row.product_refs_json = std::move(refs);
    row.shopify_order_name = std::move(order_name);
    row.shopify_order_id = std::move(order_id);
    return row;
}

class CardIssueTitle : public ::testing::TestWithParam<TitleCase> {};

// Title and body come from the same row; the body's card id is the order name when set, else the
// order id, else the row's own card id.
TEST_P(CardIssueTitle, ComesFromTheStoredRow) {
    EXPECT_EQ(card_issue_title_of(GetParam().row), GetParam().title);
    EXPECT_EQ(card_issue_body_of(GetParam().row).card_id, GetParam().body_card_id);
}

// Title shape, traced from the first case: a missing name gives Unknown, then the first product
// name, the first reference's serial SN-1, (+1) for the one extra product, and the order name in
// brackets; with no products it reads (no products).
INSTANTIATE_TEST_SUITE_P(
    Rows, CardIssueTitle,
    ::testing::Values(
        TitleCase{"NoNameTwoProductsSerialAndOrderName",
                  titled(std::nullopt, {"Headset", "Strap"},
                         R"([{"product_id":"p1","serial_id":"SN-1","product_name":null},{"product_id":"p2","serial_id":null,"product_name":null}])",
                         "#1001", "450789469"),
                  "Unknown - Headset SN-1 (+1) [#1001]", "#1001"},
        TitleCase{"OrderIdWhenNoName", titled("Ada", {"Headset"}, "[]", std::nullopt, "450789469"),
                  "Ada - Headset [450789469]", "450789469"},
        TitleCase{"NeitherOrderNameNorId", titled("Ada", {}, "[]", std::nullopt, std::nullopt),
                  "Ada - (no products)", "r1"},
        // Only the first reference's serial counts.
        TitleCase{"SerialOfALaterReferenceIgnored",
                  titled("Ada", {"Headset", "Strap"}, R"([{"product_id":"p1"},{"product_id":"p2","serial_id":"SN-2"}])",
                         std::nullopt, std::nullopt),
                  "Ada - Headset (+1)", "r1"},
        TitleCase{"UnreadableReferencesGiveNoSerial",
                  titled("Ada", {"Headset"}, R"([{"serial_id":"SN-1"}])", std::nullopt, std::nullopt),
                  "Ada - Headset", "r1"},
        // The stored column may hold references in their array form.
        TitleCase{"ArrayFormReferences", titled("Ada", {"Headset"}, R"([["p1","SN-9"]])", std::nullopt, std::nullopt),
                  "Ada - Headset SN-9", "r1"}),
    [](const auto& row) { return std::string(row.param.name); });

// Array-form references are read by position as id, serial and name, and an object reference that
// lacks fields leaves them empty; with no order name, the card id falls back to the order id.
TEST(CardIssueBodyOfRow, RendersEveryFieldOfTheRow) {
    CardRow row = titled("Ada", {"Headset"}, R"([["p1","SN-9","Headset"],{"product_id":"p2"}])", std::nullopt,
                         "450789469");
    row.recipient_id = "r1";
    row.shipment_status = "In Transit";
    row.shipment_status_date = "2026-03-01";
    row.email = "ada@example.com";  // not part of the body

    const CardIssueBody expected{
        1, "450789469", "r1", "450789469",
        {CardProductRef{"p1", "SN-9", "Headset"}, CardProductRef{"p2", std::nullopt, std::nullopt}},
        "In Transit", "2026-03-01"};
    EXPECT_EQ(card_issue_body_of(row), expected);

    // An unassigned card has no recipient key; unreadable references give none.
    CardRow bare = card("unassigned:order:9");
    bare.product_refs_json = "not json";
    EXPECT_EQ(card_issue_body_of(bare),
              (CardIssueBody{1, "unassigned:order:9", "", std::nullopt, {}, std::nullopt, std::nullopt}));
}

// Payloads are single-line JSON with keys sorted; quotes and newlines in the body are escaped
// while backticks stay, and non-ASCII title text stays raw UTF-8.
TEST(CardEditPayloads, AreCompactWithKeysAscending) {
    EXPECT_EQ(card_body_edit_payload("```json\n{\"a\": \"`\"}\n```", 42),
              R"({"body":"```json\n{\"a\": \"`\"}\n```","issue_number":42})");
    EXPECT_EQ(card_title_edit_payload(7, "Zoë - Headset [#1001]"),
              R"({"issue_number":7,"title":"Zoë - Headset [#1001]"})");
}

// --- queued card edits -------------------------------------------------------

CardRow stored_card() {
    CardRow row = card("r1");
    row.recipient_id = "r1";
    row.recipient_name = "Ada";
    row.shopify_order_id = "450789469";
    row.shopify_order_name = "#1001";
    row.shipment_status = "In Transit";
    row.shipment_status_date = "2026-03-01";
    row.product_refs_json = R"([{"product_id":"p1","serial_id":"SN-1","product_name":null}])";
    row.product_names = {"Headset"};
    row.github_issue_number = 12;
    return row;
}

// before and after are the two snapshots handed to queue_card_issue_edits; queued lists the
// expected edit types.
struct EditCase {
    const char* name;
    std::vector<CardRow> before;
    std::vector<CardRow> after;
    std::vector<std::string> queued;  // edit types, in the order queued
};
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

// Copies stored_card and applies one change, so each case differs from the baseline only in the
// fields its lambda touches.
template <class F>
CardRow changed(F&& change) {
    CardRow row = stored_card();
    change(row);
    return row;
}

class QueuedCardEdits : public ::testing::TestWithParam<EditCase> {};

// Each queued type must give one pending_edits row for card r1 with retry count 0, one log line
// naming issue #12, and a raised flush flag; if nothing is queued there are no rows, no lines and
// the flag stays down.
TEST_P(QueuedCardEdits, QueueOnlyWhatTheIssueShows) {
    const auto store = open_store();
    ASSERT_TRUE(store);
    dashboard::FlushSignal signal;
    support::DiagCapture diag;

    queue_card_issue_edits(*store, GetParam().before, GetParam().after, signal);

    std::vector<std::string> expected_rows;
    std::vector<std::string> expected_lines;
    for (const std::string& type : GetParam().queued) {
        expected_rows.push_back("card|r1|" + type + "|0");
        expected_lines.push_back("[sync] Queued " + type + " for r1 (issue #12)");
    }
    EXPECT_EQ(rows(*store, "SELECT entity_type, entity_id, edit_type, retry_count FROM pending_edits ORDER BY id"),
              expected_rows);
    EXPECT_EQ(diag.lines(), expected_lines);
    EXPECT_EQ(signal.flag, !GetParam().queued.empty());
}

// A change to the references queues the body edit before the title edit; a new row without an
// issue number, or an id present in only one snapshot, queues nothing.
INSTANTIATE_TEST_SUITE_P(
    Changes, QueuedCardEdits,
    ::testing::Values(
        EditCase{"Unchanged", {stored_card()}, {stored_card()}, {}},
        EditCase{"StatusOnly",
                 {stored_card()},
                 {changed([](CardRow& r) { r.shipment_status = "Delivered"; })},
                 {"UpdateCardBody"}},
        EditCase{"DateFromNone",
                 {changed([](CardRow& r) { r.shipment_status_date.reset(); })},
                 {stored_card()},
                 {"UpdateCardBody"}},
        EditCase{"OrderNameOnly",
                 {stored_card()},
                 {changed([](CardRow& r) { r.shopify_order_name = "#1002"; })},
                 {"UpdateCardTitle"}},
        EditCase{"OrderIdOnly",
                 {stored_card()},
                 {changed([](CardRow& r) { r.shopify_order_id.reset(); })},
                 {"UpdateCardTitle"}},
        EditCase{"RecipientNameToNone",
                 {stored_card()},
                 {changed([](CardRow& r) { r.recipient_name.reset(); })},
                 {"UpdateCardTitle"}},
        EditCase{"ProductReferencesQueueBoth",
                 {stored_card()},
                 {changed([](CardRow& r) { r.product_refs_json = "[]"; })},
                 {"UpdateCardBody", "UpdateCardTitle"}},
        // Neither the body nor the title shows these.
        EditCase{"OtherFieldsIgnored",
                 {stored_card()},
                 {changed([](CardRow& r) {
                     r.email = "ada@example.com";
                     r.partial_data = true;
                     r.last_updated_at = 1;
                     r.product_names = {"Strap"};
                     r.notes = {NoteEntry{"2026-03-02", "x", std::nullopt}};
                 })},
                 {}},
        EditCase{"NoIssueNumber",
                 {stored_card()},
                 {changed([](CardRow& r) {
                     r.github_issue_number.reset();
                     r.shipment_status = "Delivered";
                 })},
                 {}},
        EditCase{"NewInAfter", {}, {stored_card()}, {}},
        EditCase{"OnlyInBefore", {stored_card()}, {}, {}},
        // The first row of an id in `before` is the old one.
        EditCase{"FirstOldRowWins",
                 {changed([](CardRow& r) { r.shipment_status = "Delivered"; }), stored_card()},
                 {stored_card()},
                 {"UpdateCardBody"}}),
    [](const auto& row) { return std::string(row.param.name); });

// Payloads come from the new row: the title takes Strap as the first product name, SN-7 from the
// new first reference, and (+1) for Case.
TEST(QueuedCardEditsPayload, CarriesTheNewRowsBodyAndTitle) {
    const auto store = open_store();
    ASSERT_TRUE(store);
    dashboard::FlushSignal signal;
    support::DiagCapture diag;
    const CardRow after = changed([](CardRow& r) {
        r.product_refs_json = R"([{"product_id":"p2","serial_id":"SN-7","product_name":null}])";
        r.product_names = {"Strap", "Case"};
    });

    queue_card_issue_edits(*store, {stored_card()}, {after}, signal);

    const std::string body = integrations::github::render_card_issue_body(card_issue_body_of(after));
    EXPECT_EQ(rows(*store, "SELECT edit_type, payload FROM pending_edits ORDER BY id"),
              (std::vector<std::string>{"UpdateCardBody|" + card_body_edit_payload(body, 12),
                                        "UpdateCardTitle|" + card_title_edit_payload(12, "Ada - Strap SN-7 (+1) [#1001]")}));
    // Catches a body rendered from the old row, whose serial was SN-1.
    EXPECT_NE(body.find("SN-7"), std::string::npos);
}

// Two status changes in a row leave one body edit, and its payload holds the later status.
TEST(QueuedCardEditsPayload, NewerEditReplacesTheUnsentOne) {
    const auto store = open_store();
    ASSERT_TRUE(store);
    dashboard::FlushSignal signal;
    support::DiagCapture diag;
    const CardRow delivered = changed([](CardRow& r) { r.shipment_status = "Delivered"; });
    queue_card_issue_edits(*store, {stored_card()}, {delivered}, signal);
    const CardRow returned = changed([](CardRow& r) { r.shipment_status = "Returned"; });
    queue_card_issue_edits(*store, {delivered}, {returned}, signal);

    const auto payloads = rows(*store, "SELECT payload FROM pending_edits WHERE edit_type = 'UpdateCardBody'");
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_NE(payloads[0].find("Returned"), std::string::npos);
}

// With pending_edits gone, each insert fails and is logged with the SQLite error, and the flush
// flag is not raised for edits that were never stored.
TEST(QueuedCardEditsFailure, IsLoggedAndLeavesTheFlusherAsleep) {
    const auto store = open_store();
    ASSERT_TRUE(store);
    exec(*store, "DROP TABLE pending_edits");
    dashboard::FlushSignal signal;
    support::DiagCapture diag;

    // Changing the references asks for both edits, so two failures are expected.
    queue_card_issue_edits(*store, {stored_card()}, {changed([](CardRow& r) { r.product_refs_json = "[]"; })}, signal);

    EXPECT_EQ(diag.lines(),
              (std::vector<std::string>{
                  R"([sync] Failed to queue UpdateCardBody for r1: Sqlite(1, 1, "no such table: pending_edits"))",
                  R"([sync] Failed to queue UpdateCardTitle for r1: Sqlite(1, 1, "no such table: pending_edits"))"}));
    EXPECT_FALSE(signal.flag);
}

// --- issue creation and note posting against a fake gh -----------------------

// A store with recipient r1's card (two unsynced notes, one synced note read
// back from GitHub), recipient r2's card that already has issue #3, and an
// unassigned card.
class CardIssuesSync : public ::testing::Test {
protected:
    // Recipients are upserted before their cards. The octocat note is marked synced by direct SQL,
    // so it counts as already on GitHub. r2's note is unsynced, but its card already has issue #3,
    // and the unassigned card is expected to get no issue.
    void SetUp() override {
        store = open_store();
        ASSERT_TRUE(store);
        for (const char* id : {"r1", "r2"}) {
            service::db::RecipientUpsert recipient;
            recipient.recipient_id = id;
            ASSERT_TRUE(store->upsert_recipient(recipient));
        }
        CardRow r1 = card("r1");
        r1.recipient_id = "r1";
        r1.recipient_name = "Ada";
        r1.shopify_order_name = "#1001";
        r1.shipment_status = "Preparing";
        r1.product_names = {"Headset"};
        ASSERT_TRUE(store->upsert_card(r1));
        ASSERT_TRUE(store->add_note("r1", NoteEntry{"2026-03-02", "second\nline", std::nullopt}));
        ASSERT_TRUE(store->add_note("r1", NoteEntry{"2026-03-01", "first", std::nullopt}));
        ASSERT_TRUE(store->add_note("r1", NoteEntry{"2026-02-01T10:00:00Z", "from github", "octocat"}));
        exec(*store, "UPDATE notes SET synced_at = '2026-02-01' WHERE author = 'octocat'");

        CardRow r2 = card("r2");
        r2.recipient_id = "r2";
        ASSERT_TRUE(store->upsert_card(r2));
        ASSERT_TRUE(store->set_card_issue_number("r2", 3));
        ASSERT_TRUE(store->add_note("r2", NoteEntry{"2026-03-01", "not posted here", std::nullopt}));

        CardRow unassigned = card("unassigned:order:9");
        unassigned.is_unassigned = true;
        ASSERT_TRUE(store->upsert_card(unassigned));
    }

    // note content|author|synced_at of card r1, oldest row first.
    std::vector<std::string> r1_notes() {
        return rows(*store, "SELECT content, COALESCE(author, 'NULL'), COALESCE(synced_at, 'NULL') FROM notes "
                            "WHERE card_id = 'r1' ORDER BY id");
    }

    // Filled by SetUp before each test body runs.
    std::shared_ptr<SqliteStore> store;
    FakeGh fake;
};

// The replayed create answer yields issue #15; only r1 lacks an issue, so one issue is created,
// and the one comment replay serves both of its notes.
TEST_F(CardIssuesSync, CreatesTheMissingIssueAndPostsItsNotesOldestFirst) {
    fake.replay("create", "create");  // issue #15
    fake.replay("api", "dbid");
    fake.replay("comment", "comment");
    support::DiagCapture diag;
    // Read before syncing, because marked notes get today's UTC date as synced_at.
    const std::string today = support::today_utc_date();

    const auto created = sync_card_issues(client_for(fake), *store);

    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(*created, 1u);
    EXPECT_EQ(diag.lines(), std::vector<std::string>{"[sync] Created tl-card issue #15 for r1"});
    EXPECT_EQ(*store->read_card_issue_number("r1"), 15);
    EXPECT_EQ(*store->read_card_issue_number("r2"), 3);
    EXPECT_EQ(*store->read_card_issue_number("unassigned:order:9"), std::nullopt);

    const auto calls = fake.calls();
    // Four gh calls in order: create, the api lookup, then one comment for each unsynced note.
    ASSERT_EQ(calls.size(), 4u);
    ASSERT_GE(calls[0].args.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(calls[0].args.begin(), calls[0].args.begin() + 8),
              (std::vector<std::string>{"issue", "create", "--repo", "acme/ops", "--title", "Ada - Headset [#1001]",
                                        "--label", "tl-card"}));
    // The creation body is the card body as indented JSON in a json fence, with keys sorted, the
    // order name as card id and absent values as null.
    EXPECT_EQ(calls[0].body,
              "```json\n{\n  \"card_id\": \"#1001\",\n  \"product_refs\": [],\n  \"recipient_key\": \"r1\",\n"
              "  \"schema_version\": 1,\n  \"shipment_status\": \"Preparing\",\n  \"shipment_status_date\": null,\n"
              "  \"shopify_order_id\": null\n}\n```");
    EXPECT_EQ(calls[1].args[0], "api");
    for (std::size_t i : {2u, 3u}) {
        ASSERT_GE(calls[i].args.size(), 3u);
        EXPECT_EQ(calls[i].args[1], "comment");
        EXPECT_EQ(calls[i].args[2], "15");
    }
    // Notes post in date order, so first goes out before second even though it was added later;
    // each line of a note becomes its own quoted italic line under the tl-note tag.
    EXPECT_EQ(calls[2].body, "`tl-note`\n\n> _first_");
    EXPECT_EQ(calls[3].body, "`tl-note`\n\n> _second_\n> _line_");

    // Exactly the posted notes are marked; the GitHub note keeps its author
    // and its own mark.
    EXPECT_EQ(r1_notes(), (std::vector<std::string>{"second\nline|NULL|" + today, "first|NULL|" + today,
                                                    "from github|octocat|2026-02-01"}));
    // r2's note stays unsynced, since notes are posted here only for the card whose issue was just
    // created.
    EXPECT_EQ(rows(*store, "SELECT COUNT(*) FROM notes WHERE card_id = 'r2' AND synced_at IS NULL"),
              std::vector<std::string>{"1"});
}

// The first create exits with status 1, and its stderr is logged as a Transport error; the second
// answer lets r3, tried after r1, get #15.
TEST_F(CardIssuesSync, AFailedCreationIsLoggedAndTheNextCardTried) {
    service::db::RecipientUpsert recipient;
    recipient.recipient_id = "r3";
    ASSERT_TRUE(store->upsert_recipient(recipient));
    CardRow r3 = card("r3");
    r3.recipient_id = "r3";
    ASSERT_TRUE(store->upsert_card(r3));
    fake.respond("create", {FakeAnswer{"", "could not add label: 'tl-card' not found\n", 1},
                            FakeAnswer::fixture("create")});
    fake.replay("api", "dbid");
    support::DiagCapture diag;

    const auto created = sync_card_issues(client_for(fake), *store);

    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(*created, 1u);
    EXPECT_EQ(diag.lines(),
              (std::vector<std::string>{
                  R"([sync] Failed to create tl-card issue for r1: Transport("could not add label: 'tl-card' not found\n"))",
                  "[sync] Created tl-card issue #15 for r3"}));
    EXPECT_EQ(fake.calls().size(), 3u);  // no comment without an issue
    EXPECT_EQ(*store->read_card_issue_number("r1"), std::nullopt);
    EXPECT_EQ(*store->read_card_issue_number("r3"), 15);
    EXPECT_EQ(rows(*store, "SELECT COUNT(*) FROM notes WHERE card_id = 'r1' AND synced_at IS NULL"),
              std::vector<std::string>{"2"});
}

// The trigger makes storing the issue number fail after gh has created the issue; the card is then
// not counted and its notes are not posted, so only create and api are called.
TEST_F(CardIssuesSync, ANumberThatCannotBeStoredLeavesTheNotesAndTheCountAlone) {
    exec(*store, "CREATE TRIGGER refuse_number BEFORE UPDATE OF github_issue_number ON cards "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    fake.replay("create", "create");
    fake.replay("api", "dbid");
    support::DiagCapture diag;

    const auto created = sync_card_issues(client_for(fake), *store);

    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(*created, 0u);
    EXPECT_EQ(diag.lines(),
              std::vector<std::string>{R"([sync] Failed to set issue number for r1: Sqlite(19, 1811, "refused"))"});
    EXPECT_EQ(fake.calls().size(), 2u);
    EXPECT_EQ(rows(*store, "SELECT COUNT(*) FROM notes WHERE card_id = 'r1' AND synced_at IS NULL"),
              std::vector<std::string>{"2"});
}

// Listing the cards is the one failure returned to the caller; dropping a table the listing reads
// makes it fail before any gh call.
TEST_F(CardIssuesSync, FailsOnlyWhenTheCardsCannotBeListed) {
    exec(*store, "DROP TABLE card_product_names");
    support::DiagCapture diag;
    const auto created = sync_card_issues(client_for(fake), *store);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "no such table: card_product_names");
    EXPECT_TRUE(fake.calls().empty());
}

// Every comment call fails, yet both notes are tried; each failure is logged with the note's rowid
// and none gets a synced_at.
TEST_F(CardIssuesSync, NotesThatFailToPostStayUnsyncedAndEachIsTried) {
    fake.respond("comment", "", "HTTP 502: Bad Gateway\n", 1);
    support::DiagCapture diag;

    sync_card_notes(client_for(fake), *store, "r1", 15);

    // Ordered by note date to match the order in which the notes were posted.
    const auto rowids = rows(*store, "SELECT id FROM notes WHERE card_id = 'r1' AND author IS NULL ORDER BY note_date");
    ASSERT_EQ(rowids.size(), 2u);
    EXPECT_EQ(diag.lines(),
              (std::vector<std::string>{
                  "[sync] Failed to post note comment for r1 (rowid " + rowids[0] + R"(): Transport("HTTP 502: Bad Gateway\n"))",
                  "[sync] Failed to post note comment for r1 (rowid " + rowids[1] + R"(): Transport("HTTP 502: Bad Gateway\n"))"}));
    EXPECT_EQ(fake.calls().size(), 2u);
    EXPECT_EQ(r1_notes(), (std::vector<std::string>{"second\nline|NULL|NULL", "first|NULL|NULL",
                                                    "from github|octocat|2026-02-01"}));
}

// With three unsynced notes, the middle post (second by date) fails, and the notes before and
// after it are still marked.
TEST_F(CardIssuesSync, ANoteThatFailsToPostLeavesTheOthersSynced) {
    ASSERT_TRUE(store->add_note("r1", NoteEntry{"2026-03-03", "third", std::nullopt}));
    fake.respond("comment", {FakeAnswer::fixture("comment"), FakeAnswer{"", "HTTP 502: Bad Gateway\n", 1},
                             FakeAnswer::fixture("comment")});
    support::DiagCapture diag;
    const std::string today = support::today_utc_date();

    sync_card_notes(client_for(fake), *store, "r1", 15);

    const auto second = rows(*store, "SELECT id FROM notes WHERE content = 'second\nline'");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(diag.lines(), std::vector<std::string>{"[sync] Failed to post note comment for r1 (rowid " + second[0] +
                                                     R"(): Transport("HTTP 502: Bad Gateway\n"))"});
    EXPECT_EQ(r1_notes(), (std::vector<std::string>{"second\nline|NULL|NULL", "first|NULL|" + today,
                                                    "from github|octocat|2026-02-01", "third|NULL|" + today}));
}

// Marking fails after each successful post: both comments are still sent, and each mark failure is
// logged with its rowid.
TEST_F(CardIssuesSync, AMarkThatFailsIsLoggedPerNote) {
    exec(*store, "CREATE TRIGGER refuse_mark BEFORE UPDATE OF synced_at ON notes "
                 "BEGIN SELECT RAISE(ABORT, 'read only'); END;");
    fake.replay("comment", "comment");
    support::DiagCapture diag;

    sync_card_notes(client_for(fake), *store, "r1", 15);

    const auto rowids = rows(*store, "SELECT id FROM notes WHERE card_id = 'r1' AND author IS NULL ORDER BY note_date");
    ASSERT_EQ(rowids.size(), 2u);
    EXPECT_EQ(diag.lines(),
              (std::vector<std::string>{
                  "[sync] Failed to mark note synced (rowid " + rowids[0] + R"(): Sqlite(19, 1811, "read only"))",
                  "[sync] Failed to mark note synced (rowid " + rowids[1] + R"(): Sqlite(19, 1811, "read only"))"}));
    EXPECT_EQ(fake.calls().size(), 2u);
}

// sync_card_notes gives no result to check; a failed read of the notes is only logged, and nothing
// is posted.
TEST_F(CardIssuesSync, UnreadableNotesAreLogged) {
    exec(*store, "DROP TABLE notes");
    support::DiagCapture diag;
    sync_card_notes(client_for(fake), *store, "r1", 15);
    EXPECT_EQ(diag.lines(), std::vector<std::string>{
                                R"([sync] Failed to read unsynced notes for r1: Sqlite(1, 1, "no such table: notes"))"});
    EXPECT_TRUE(fake.calls().empty());
}

}  // namespace
}  // namespace tolvane::app
