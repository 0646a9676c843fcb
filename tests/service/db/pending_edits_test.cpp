/*
 * Checks the store's queue of pending edits through its public calls, reading and altering the
 * pending_edits table with raw SQL through the exec and rows helpers. Enqueueing an edit removes
 * any older row with the same entity id and edit type. The new row gets a fresh id and zero
 * retries, and its created_at holds the current UTC time as text. has_pending_edit counts only
 * rows of the asked entity type and id that have fewer than fifteen retries.
 */
#include <gtest/gtest.h>

#include "service/db/sqlite.hpp"
#include "service/db/store_test_util.hpp"
#include "support/civil_time.hpp"

namespace tolvane::service::db {
namespace {

using testing::exec;
using testing::rows;

// Flattens each row to one pipe-joined string, showing a NULL last_attempted_at as the text NULL;
// ordering by id lets the expected ids show which enqueued rows survived.
const char* const kEditRow =
    "SELECT id || '|' || entity_type || '|' || entity_id || '|' || edit_type || '|' || payload || '|' || "
    "retry_count || '|' || COALESCE(last_attempted_at, 'NULL') FROM pending_edits ORDER BY id";

TEST(StorePendingEdits, NewerEditReplacesOlderOfSameEntityIdAndEditType) {
    auto store = testing::open_store();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->enqueue_pending_edit("card", "c1", "SaveNote", R"({"n":1})"));
    // Marks the first row as retried so the check below can see that its replacement starts again
    // at zero retries and no attempt time.
    exec(*store, "UPDATE pending_edits SET retry_count = 3, last_attempted_at = '1700000000'");
    ASSERT_TRUE(store->enqueue_pending_edit("card", "c1", "SaveNote", R"({"n":2})"));
    ASSERT_TRUE(store->enqueue_pending_edit("card", "c1", "UpdateCardBody", "{}"));
    ASSERT_TRUE(store->enqueue_pending_edit("card", "c1", "UpdateCardTitle", "{}"));
    ASSERT_TRUE(store->enqueue_pending_edit("serial_instance", "X1", "UpdateUnitState", R"({"s":"a"})"));
    ASSERT_TRUE(store->enqueue_pending_edit("card", "X1", "UpdateUnitState", R"({"s":"b"})"));
    // Of six enqueues, rows 1 and 5 are gone. Row 2 replaced row 1. Row 6, a card edit, replaced
    // the serial_instance row 5 because both share the id X1 and the edit type, so the entity type
    // plays no part in replacement.
    EXPECT_EQ(rows(*store, kEditRow),
              (std::vector<std::string>{"2|card|c1|SaveNote|{\"n\":2}|0|NULL", "3|card|c1|UpdateCardBody|{}|0|NULL",
                                        "4|card|c1|UpdateCardTitle|{}|0|NULL",
                                        "6|card|X1|UpdateUnitState|{\"s\":\"b\"}|0|NULL"}));
}

TEST(StorePendingEdits, CreatedAtIsTheCurrentUtcTimeText) {
    auto store = testing::open_store();
    ASSERT_TRUE(store);
    const auto before = support::unix_seconds_now();
    ASSERT_TRUE(store->enqueue_pending_edit("card", "c1", "SaveNote", "{}"));
    const auto after = support::unix_seconds_now();
    auto created = rows(*store, "SELECT created_at FROM pending_edits");
    ASSERT_EQ(created.size(), 1u);
    // Either second is accepted because the clock may tick over between the two readings.
    EXPECT_TRUE(created[0] == support::format_utc_timestamp(before) ||
                created[0] == support::format_utc_timestamp(after))
        << created[0];
}

TEST(StorePendingEdits, HasPendingEditMatchesEntityTypeAndStopsAtFifteenTries) {
    auto store = testing::open_store();
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->has_pending_edit("card", "c1").value());
    ASSERT_TRUE(store->enqueue_pending_edit("card", "c1", "SaveNote", "{}"));
    EXPECT_TRUE(store->has_pending_edit("card", "c1").value());
    EXPECT_FALSE(store->has_pending_edit("serial_instance", "c1").value());
    EXPECT_FALSE(store->has_pending_edit("card", "c2").value());

    struct Case {
        int retries;
        bool counts;
    };
    // With 14 retries the edit still counts, but with 15 or more it is hidden, so fifteen tries is
    // the cutoff.
    for (const Case c : {Case{0, true}, Case{14, true}, Case{15, false}, Case{16, false}}) {
        exec(*store, "UPDATE pending_edits SET retry_count = " + std::to_string(c.retries));
        EXPECT_EQ(store->has_pending_edit("card", "c1").value(), c.counts) << "retry_count " << c.retries;
    }
    // Any other edit type of the entity still counts.
    ASSERT_TRUE(store->enqueue_pending_edit("card", "c1", "UpdateCardTitle", "{}"));
    EXPECT_TRUE(store->has_pending_edit("card", "c1").value());
}

}  // namespace
}  // namespace tolvane::service::db
