/*
 * Checks the notes table through the store: add_note returns row ids, and list_notes and
 * list_unsynced_notes give two different orders. mark_note_synced stamps a row and, given a card
 * and content, drops that card's matching queued SaveNote edit. upsert_notes_for_card merges a
 * fetched list into one card's notes. The merge cases run as one parameterized test on a fresh
 * store with cards c1 and c2, each spelling out its seeded rows, the fetched entries and the rows
 * expected after. State is read back both through the store and through raw SQL on notes and
 * pending_edits.
 */
#include <gtest/gtest.h>

#include "service/db/sqlite.hpp"
#include "service/db/store_test_util.hpp"
#include "support/civil_time.hpp"

namespace tolvane::service::db {
namespace {

using testing::rows;

// Uses the two-card fixture unchanged; notes here go to c1 and c2.
class StoreNotes : public testing::StoreWithTwoCards {};

TEST_F(StoreNotes, AddListAndSyncState) {
    // Each insert gives back its own row id, the one that marks it synced.
    EXPECT_EQ(store->add_note("c1", {"2024-03-02", "later date", std::nullopt}).value_or(-1), 1);
    // Ids rise by one per insert across cards: 1, 2, 3 on c1, then 4 on c2.
    EXPECT_EQ(store->add_note("c1", {"2024-03-01", "earlier date", std::nullopt}).value_or(-1), 2);
    EXPECT_EQ(store->add_note("c1", {"2024-03-02", "same date, added last", "octo"}).value_or(-1), 3);
    EXPECT_EQ(store->add_note("c2", {"2024-01-01", "other card", std::nullopt}).value_or(-1), 4);

    // list_notes goes newest row first whatever the date: ids 3, 2, 1.
    EXPECT_EQ(store->list_notes("c1").value(),
              (std::vector<NoteEntry>{{"2024-03-02", "same date, added last", "octo"},
                                      {"2024-03-01", "earlier date", std::nullopt},
                                      {"2024-03-02", "later date", std::nullopt}}));

    auto unsynced = store->list_unsynced_notes("c1");
    ASSERT_TRUE(unsynced);
    // list_unsynced_notes sorts by date, then by id: 2 (03-01) first, then 1 and 3, both dated
    // 03-02.
    EXPECT_EQ(*unsynced, (std::vector<UnsyncedNote>{{2, "2024-03-01", "earlier date", std::nullopt},
                                                    {1, "2024-03-02", "later date", std::nullopt},
                                                    {3, "2024-03-02", "same date, added last", "octo"}}));

    // Stamping note 2 removes it from the unsynced list only.
    ASSERT_TRUE(store->mark_note_synced(2, "2024-03-05"));
    ASSERT_TRUE(store->mark_note_synced(999, "2024-03-05")) << "an unknown row id changes nothing";
    unsynced = store->list_unsynced_notes("c1");
    ASSERT_TRUE(unsynced);
    ASSERT_EQ(unsynced->size(), 2u);
    // With 2 gone, the date order leaves 1 ahead of 3.
    EXPECT_EQ((*unsynced)[0].rowid, 1);
    EXPECT_EQ(store->list_notes("c1")->size(), 3u) << "a synced note is still listed";
    EXPECT_EQ(rows(*store, "SELECT synced_at FROM notes WHERE id = 2"), std::vector<std::string>{"2024-03-05"});
}

// A note known to be on GitHub needs no queued "SaveNote" any more: the
// flusher would post it a second time. Only its own card's copy with the
// content posted goes; the plain marking leaves the queue alone.
TEST_F(StoreNotes, MarkingANotePostedDropsItsQueuedCopy) {
    const auto posted = store->add_note("c1", {"2024-03-01", "posted", std::nullopt});
    ASSERT_TRUE(posted);
    ASSERT_TRUE(store->add_note("c2", {"2024-03-01", "posted", std::nullopt}));
    ASSERT_TRUE(store->enqueue_pending_edit("card", "c1", "SaveNote", R"({"card_id":"c1","content":"posted"})"));
    ASSERT_TRUE(store->enqueue_pending_edit("card", "c2", "SaveNote", R"({"card_id":"c2","content":"posted"})"));
    ASSERT_TRUE(store->enqueue_pending_edit("card", "c1", "UpdateCardBody", R"({"content":"posted"})"));
    const std::string queued = "SELECT entity_id || '|' || edit_type FROM pending_edits ORDER BY id";

    // Without a card and content the marking stamps the row and leaves all three queued edits.
    ASSERT_TRUE(store->mark_note_synced(*posted, "2024-03-04"));
    EXPECT_EQ(rows(*store, queued).size(), 3u);

    // Drops only c1's SaveNote whose content is "posted"; c2's copy belongs to another card and
    // UpdateCardBody is another edit type.
    ASSERT_TRUE(store->mark_note_synced(*posted, "2024-03-05", "c1", "posted"));
    EXPECT_EQ(rows(*store, queued), (std::vector<std::string>{"c2|SaveNote", "c1|UpdateCardBody"}));
    // The second marking overwrote the earlier 03-04 with 03-05.
    EXPECT_EQ(rows(*store, "SELECT synced_at FROM notes WHERE id = " + std::to_string(*posted)),
              std::vector<std::string>{"2024-03-05"});

    // A newer note queued in its place stays, and so does a payload that is
    // no JSON.
    ASSERT_TRUE(store->enqueue_pending_edit("card", "c1", "SaveNote", R"({"card_id":"c1","content":"newer"})"));
    ASSERT_TRUE(store->enqueue_pending_edit("card", "c2", "SaveNote", "not json"));
    ASSERT_TRUE(store->mark_note_synced(*posted, "2024-03-06", "c1", "posted"));
    // posted + 1 is c2's note, added right after c1's.
    ASSERT_TRUE(store->mark_note_synced(*posted + 1, "2024-03-06", "c2", "posted"));
    // By id: the surviving UpdateCardBody, then the two SaveNotes enqueued after it, whose content
    // or payload did not match.
    EXPECT_EQ(rows(*store, queued), (std::vector<std::string>{"c1|UpdateCardBody", "c1|SaveNote", "c2|SaveNote"}));
}

// A fetch between the post and the marking replaced the note's row with the
// comment under its poster's handle: the copy still goes, found by what was
// posted.
TEST_F(StoreNotes, ACopyGoesEvenWhenTheNotesRowWasReplaced) {
    const auto posted = store->add_note("c1", {"2024-03-01", "Shipped", std::nullopt});
    ASSERT_TRUE(posted);
    ASSERT_TRUE(store->enqueue_pending_edit("card", "c1", "SaveNote", R"({"card_id":"c1","content":"Shipped"})"));
    const std::vector<NoteEntry> fetched = {{"2024-03-01T10:00:00Z", "Shipped", "maria"}};
    // The fetched comment carries an author, so the merge stores it as a new row and drops the
    // local unauthored one.
    ASSERT_TRUE(store->upsert_notes_for_card("c1", fetched));
    ASSERT_EQ(rows(*store, "SELECT id FROM notes WHERE id = " + std::to_string(*posted)).size(), 0u);

    // The marked id no longer exists, yet the queued copy still goes because the match uses c1 and
    // the posted content.
    ASSERT_TRUE(store->mark_note_synced(*posted, "2024-03-05", "c1", "Shipped"));
    EXPECT_TRUE(rows(*store, "SELECT id FROM pending_edits").empty());
}

TEST_F(StoreNotes, NotesOfAnUnknownCardFailOnTheForeignKey) {
    // A note for an unknown card fails on insert rather than being skipped.
    auto added = store->add_note("nope", {"2024-01-01", "x", std::nullopt});
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().extended_code, 787);
    const std::vector<NoteEntry> entries = {{"2024-01-01", "x", std::nullopt}};
    // The merge fails on the same key, reported by SQLite's message.
    auto merged = store->upsert_notes_for_card("nope", entries);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().message, "FOREIGN KEY constraint failed");
}

// One row to seed before a merge; synced makes the test set synced_at to 'S'.
struct StoredNote {
    std::string date;
    std::string content;
    std::optional<std::string> author;
    bool synced;
};

// One merge scenario: the notes seeded on c1, the list passed to upsert_notes_for_card, and c1's
// rows afterwards.
struct MergeCase {
    const char* name;
    std::vector<StoredNote> stored;  // c1's rows get ids 1..n; c2's one note comes next
    std::vector<NoteEntry> entries;
    std::vector<std::string> expected;  // c1's rows by id: id|date|content|author|synced_at
};

// Lets GoogleTest name a failing case by its name instead of printing its raw bytes.
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

// Opens its own store per case instead of using the two-card fixture.
class StoreNotesMerge : public ::testing::TestWithParam<MergeCase> {};

// Texts holding quotes, backslashes, control bytes, non-ASCII letters, a byte that is not valid
// UTF-8 and a literal backslash-u sequence, each of which must still match after the merge.
const std::string kAwkward[] = {
    "say \"hi\"", "back\\slash", "line\nfeed", "tab\there", "cr\rhere", "bell\x07", "esc\x1b[0m", "\x01\x1f",
    "del\x7f",    "é ✓ 日本",    "bad\xff utf8", "\\u0041",
};

// Seeds each awkward text under d1, all synced, plus one note whose author is awkward too.
std::vector<StoredNote> awkward_stored() {
    std::vector<StoredNote> out;
    for (const auto& t : kAwkward) out.push_back({"d1", t, std::nullopt, true});
    out.push_back({"d1", "by q\"uote", "q\"u\\o\tte", true});
    return out;
}
// The same texts fetched back under d2.
std::vector<NoteEntry> awkward_entries() {
    std::vector<NoteEntry> out;
    for (const auto& t : kAwkward) out.push_back({"d2", t, std::nullopt});
    out.push_back({"d2", "by q\"uote", "q\"u\\o\tte"});
    return out;
}
// Each seeded row keeps its id from 1 upward, takes d2 and stays 'S': a match updates the row in
// place instead of adding one.
std::vector<std::string> awkward_expected() {
    std::vector<std::string> out;
    int id = 1;
    for (const auto& t : kAwkward) out.push_back(std::to_string(id++) + "|d2|" + t + "|NULL|S");
    out.push_back(std::to_string(id) + "|d2|by q\"uote|q\"u\\o\tte|S");
    return out;
}

TEST_P(StoreNotesMerge, LeavesExactlyTheListedNotes) {
    const MergeCase& c = GetParam();
    auto store = testing::open_store();
    ASSERT_TRUE(store);
    // Cards made here directly, since this suite has no fixture.
    for (const char* id : {"c1", "c2"}) {
        CardRow card;
        card.card_id = id;
        ASSERT_TRUE(store->upsert_card(card));
    }
    for (const StoredNote& n : c.stored) {
        ASSERT_TRUE(store->add_note("c1", {n.date, n.content, n.author}));
    }
    // The IN list starts with 0, an id no row has, so it stays valid when no seed is synced; the
    // seeds are c1's first inserts on a fresh store, hence ids i + 1.
    testing::exec(*store, "UPDATE notes SET synced_at = 'S' WHERE id IN (" + [&] {
        std::string ids = "0";
        for (std::size_t i = 0; i < c.stored.size(); ++i) {
            if (c.stored[i].synced) ids += "," + std::to_string(i + 1);
        }
        return ids;
    }() + ")");
    // Added after the seeds, so with n seeds it takes id n + 1 and any row the merge adds to c1
    // starts at n + 2; with one seed that is 3.
    ASSERT_TRUE(store->add_note("c2", {"d0", "x", std::nullopt}));

    // Read before the merge so the 'T' check compares against the date the merge writes.
    const std::string today = support::today_utc_date();
    auto merged = store->upsert_notes_for_card("c1", c.entries);
    ASSERT_TRUE(merged) << debug_form(merged.error());
    // The merge marks what it knows to be on GitHub with today's date: "T".
    EXPECT_EQ(rows(*store,
                   "SELECT id || '|' || note_date || '|' || content || '|' || COALESCE(author, 'NULL') || '|' || "
                   "CASE synced_at WHEN '" + today + "' THEN 'T' ELSE COALESCE(synced_at, 'NULL') END "
                   "FROM notes WHERE card_id = 'c1' ORDER BY id"),
              c.expected);
    // c2's note survives every case, including the empty list that deletes c1's posted notes.
    EXPECT_EQ(store->list_notes("c2").value(), (std::vector<NoteEntry>{{"d0", "x", std::nullopt}}))
        << "another card's notes are never touched";
}

// Traced cases: in EmptyListDeletesEveryPostedNote synced x goes and unsynced y stays; in
// LocalNoteBackUnderAHandleBecomesANewRow the seed is id 1 and c2's note id 2, so the fetched octo
// note becomes id 3 while the unauthored x goes; in DuplicatesKeepTheLaterRow ids 1 and 2 hold the
// same text and only 2 stays, re-dated and marked.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreNotesMerge,
    ::testing::Values(
        MergeCase{"EmptyListDeletesEveryPostedNote",
                  {{"d1", "x", std::nullopt, true}, {"d1", "y", "octo", false}},
                  {},
                  {"2|d1|y|octo|NULL"}},
        MergeCase{"LocalNoteTakesTheNewDateAndStaysSynced",
                  {{"d1", "x", std::nullopt, true}},
                  {{"d2", "x", std::nullopt}},
                  {"1|d2|x|NULL|S"}},
        MergeCase{"UnpostedLocalNoteFoundOnGithubIsMarked",
                  {{"d1", "x", std::nullopt, false}},
                  {{"d2", "x", std::nullopt}},
                  {"1|d2|x|NULL|T"}},
        MergeCase{"LocalNoteBackUnderAHandleBecomesANewRow",
                  {{"d1", "x", std::nullopt, true}},
                  {{"d2", "x", "octo"}},
                  {"3|d2|x|octo|T"}},
        MergeCase{"UnpostedLocalNoteBackUnderAHandleBecomesANewRow",
                  {{"d1", "x", std::nullopt, false}},
                  {{"d2", "x", "octo"}},
                  {"3|d2|x|octo|T"}},
        MergeCase{"EmptyAuthorReplacesNull", {{"d1", "x", std::nullopt, false}}, {{"d2", "x", ""}}, {"1|d2|x||T"}},
        MergeCase{"DuplicatesKeepTheLaterRow",
                  {{"d1", "dup", std::nullopt, false}, {"d1", "dup", std::nullopt, false}},
                  {{"d2", "dup", std::nullopt}},
                  {"2|d2|dup|NULL|T"}},
        MergeCase{"EntryListedTwiceIsStoredOnceWithTheLastDate",
                  {},
                  {{"d1", "x", "octo"}, {"d2", "x", "octo"}},
                  {"2|d2|x|octo|T"}},
        MergeCase{"BlankContentIsDroppedButLineBreaksStay",
                  {{"d1", "  ", std::nullopt, true}},
                  {{"d2", "   ", std::nullopt}, {"d2", "", "octo"}, {"d2", "\n", std::nullopt}, {"d2", "\t", "o"}},
                  {"5|d2|\n|NULL|T", "6|d2|\t|o|T"}},
        MergeCase{"UnpostedNotesMissingFromTheListStay",
                  {{"d1", "draft", std::nullopt, false},
                   {"d1", "x", "octo", true},
                   {"d1", "by hand", "octo", false},
                   {"d1", "gone", "octo", true}},
                  {{"d2", "x", "octo"}},
                  {"1|d1|draft|NULL|NULL", "2|d2|x|octo|S", "3|d1|by hand|octo|NULL"}},
        // A teammate's "Shipped", stored already, is no sign that the user's
        // unposted "Shipped" reached GitHub.
        MergeCase{"UnpostedNoteStaysBesideATeammatesStoredCommentOfTheSameWords",
                  {{"d1", "Shipped", "maria", true}, {"d1", "Shipped", std::nullopt, false}},
                  {{"d2", "Shipped", "maria"}},
                  {"1|d2|Shipped|maria|S", "2|d1|Shipped|NULL|NULL"}},
        MergeCase{"UnpostedNoteStaysBesideAStoredUnpostedCommentOfTheSameWords",
                  {{"d1", "Shipped", "maria", false}, {"d1", "Shipped", std::nullopt, false}},
                  {{"d2", "Shipped", "maria"}, {"d2", "Shipped", "maria"}},
                  {"1|d2|Shipped|maria|T", "2|d1|Shipped|NULL|NULL"}},
        MergeCase{"SameContentOtherAuthorIsAnotherNote",
                  {{"d1", "x", "alice", true}},
                  {{"d2", "x", "bob"}},
                  {"3|d2|x|bob|T"}},
        MergeCase{"QuotesBackslashesAndControlCharactersMatch", awkward_stored(), awkward_entries(),
                  awkward_expected()}),
    [](const auto& p) { return std::string(p.param.name); });

// A NUL makes the array text malformed: the merge fails at the delete step,
// after merging, and deletes nothing.
TEST_F(StoreNotes, NulInANoteFailsTheMergeWithoutDeleting) {
    // One stored note, which the failed merge must leave in place.
    ASSERT_TRUE(store->add_note("c1", {"d1", "old", std::nullopt}));
    // Built with an explicit length so the embedded NUL stays in the string.
    const std::vector<NoteEntry> entries = {{"d2", std::string("a\0b", 3), std::nullopt}};
    auto merged = store->upsert_notes_for_card("c1", entries);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().kind, DbErrorKind::Sqlite);
    EXPECT_EQ(merged.error().message, "malformed JSON");
    // Newest first: the NUL note the merge stored before failing, then the untouched old one.
    EXPECT_EQ(store->list_notes("c1").value(),
              (std::vector<NoteEntry>{{"d2", std::string("a\0b", 3), std::nullopt}, {"d1", "old", std::nullopt}}));
}

}  // namespace
}  // namespace tolvane::service::db
