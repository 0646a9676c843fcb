/*
 * Tests the queue of pending edits that carry unit state changes back to their sub-issues,
 * together with the rules the flusher follows. backoff_secs gives the retry delay.
 * should_skip_for_backoff_at combines that delay with the retry count and the last attempt time to
 * decide whether an edit waits. FlushSignal and wake_flusher wake the flusher thread.
 * queue_unit_state_edit reads the unit from the store, renders a fenced JSON body, keeps a single
 * edit per unit and raises the signal; on any failure it logs one line, queues nothing and does
 * not wake.
 */
#include "app/dashboard/pending_edit_flusher.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>

#include "integrations/github/issue_body.hpp"
#include "service/db/store_test_util.hpp"
#include "support/civil_time.hpp"
#include "support/diag.hpp"

namespace tolvane::app::dashboard {
namespace {

using service::db::PendingEdit;
using service::db::testing::exec;
using service::db::testing::rows;

// The flag is read under the signal's mutex, so a check from the test thread cannot race a waiter
// that is clearing it.
bool raised(FlushSignal& signal) {
    std::lock_guard lock(signal.mutex);
    return signal.flag;
}

// The expected delay is 60 s doubled per retry and capped at 900: retry 3 gives 480, and retry 4
// would give 960, so it is cut to 900. Negative counts give 60, and int32 max gives 900 without
// overflowing.
TEST(PendingEditBackoff, DoublesFromOneMinuteUpToFifteen) {
    constexpr std::int32_t min = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
    const struct {
        std::int32_t retry_count;
        std::uint64_t secs;
    } cases[] = {{0, 60},   {1, 120}, {2, 240}, {3, 480}, {4, 900}, {5, 900},
                 {10, 900}, {15, 900}, {max, 900}, {-1, 60}, {min, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.retry_count);
        EXPECT_EQ(backoff_secs(c.retry_count), c.secs);
    }
}

struct SkipCase {
    const char* name;
    std::int32_t retry_count;
    std::optional<std::string> last_attempted_at;
    bool skip;
    // now defaults to 1'000'000, so a last attempt of "999880" lies exactly 120 s in the past.
    std::int64_t now = 1'000'000;
};

// gtest calls PrintTo when it reports a failing parameter, so only the case name is printed
// instead of the raw struct bytes.
void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class PendingEditSkip : public ::testing::TestWithParam<SkipCase> {};

TEST_P(PendingEditSkip, FollowsTheRetryCountAndTheLastAttempt) {
    const SkipCase& c = GetParam();
    // The rule looks at neither the entity nor the edit type.
    PendingEdit edit{7, "card", "c1", "SaveNote", "{}", "2026-01-01T00:00:00Z", c.retry_count, c.last_attempted_at};
    EXPECT_EQ(should_skip_for_backoff_at(edit, c.now), c.skip);
}

// A retry count of 15 or more always skips, even with no time. A count of 0 never skips, even when
// tried just now. Otherwise an edit skips while fewer than backoff_secs seconds have passed, or
// while the last attempt lies in the future. With retry 1 (120 s) and now at 1'000'000, "999881"
// is 119 s ago and skips, while "999880" is 120 s ago and runs. Text that is not a plain signed
// integer within int64 counts as no attempt time, and extreme values must not wrap into a skip.
INSTANTIATE_TEST_SUITE_P(
    Rule, PendingEditSkip,
    ::testing::Values(
        SkipCase{"NeverTriedNoTime", 0, std::nullopt, false}, SkipCase{"NeverTriedJustNow", 0, "1000000", false},
        SkipCase{"GivenUp", 15, "0", true}, SkipCase{"GivenUpNoTime", 15, std::nullopt, true},
        SkipCase{"GivenUpFarBeyond", std::numeric_limits<std::int32_t>::max(), "0", true},
        SkipCase{"LastChanceLongAgo", 14, "0", false}, SkipCase{"TriedNoTime", 1, std::nullopt, false},
        SkipCase{"TriedIn1970", 1, "0", false}, SkipCase{"TriedJustNow", 1, "1000000", true},
        SkipCase{"OneSecondShort", 1, "999881", true}, SkipCase{"DelayOver", 1, "999880", false},
        SkipCase{"CappedDelayShort", 9, "999101", true}, SkipCase{"CappedDelayOver", 9, "999100", false},
        SkipCase{"InTheFuture", 3, "1000010", true}, SkipCase{"PlusSign", 1, "+1000000", true},
        SkipCase{"MinusZero", 1, "-0", false}, SkipCase{"Negative", 1, "-5", false},
        SkipCase{"Int64Min", 1, "-9223372036854775808", false},
        SkipCase{"Int64Max", 1, "9223372036854775807", true},
        SkipCase{"Int64MinAtTopOfClock", 1, "-9223372036854775808", false, std::numeric_limits<std::int64_t>::max()},
        SkipCase{"Int64MaxAtEpoch", 1, "9223372036854775807", true, 0},
        SkipCase{"BeyondInt64", 1, "9223372036854775808", false}, SkipCase{"NotANumber", 1, "soon", false},
        SkipCase{"Empty", 1, "", false}, SkipCase{"SignAlone", 1, "+", false}, SkipCase{"TwoSigns", 1, "+-5", false},
        SkipCase{"LeadingBlank", 1, " 1000000", false}, SkipCase{"Fraction", 1, "1000000.0", false},
        SkipCase{"NegativeCountJustNow", -1, "1000000", true}),
    [](const ::testing::TestParamInfo<SkipCase>& p) { return std::string(p.param.name); });

// This uses the wall clock: with retry 1, an attempt stamped now falls inside the 120 s window,
// while "0" lies far outside it.
TEST(PendingEditSkip, ReadsTheSystemClock) {
    PendingEdit edit;
    edit.retry_count = 1;
    edit.last_attempted_at = std::to_string(support::unix_seconds_now());
    EXPECT_TRUE(should_skip_for_backoff(edit));
    edit.last_attempted_at = "0";
    EXPECT_FALSE(should_skip_for_backoff(edit));
}

TEST(FlushSignal, WakeUpsMergeAndReachAWaiter) {
    FlushSignal signal;
    // The waiter's predicate is checked before it blocks, so the test passes whether wake_flusher
    // runs before or after the thread starts waiting.
    std::thread waiter([&] {
        std::unique_lock lock(signal.mutex);
        signal.wake.wait(lock, [&] { return signal.flag; });
        // The waiter lowers the flag itself, so the later check shows that wake_flusher only
        // raises it.
        signal.flag = false;
    });
    wake_flusher(signal);
    waiter.join();
    EXPECT_FALSE(raised(signal));

    // Two wakes with no waiter leave one raised flag; wakes merge rather than being counted.
    wake_flusher(signal);
    wake_flusher(signal);
    EXPECT_TRUE(raised(signal));

    // The overload with no arguments raises the process-wide FLUSH_SIGNAL() instead of a local
    // one.
    wake_flusher();
    EXPECT_TRUE(raised(FLUSH_SIGNAL()));
}

// A product "P1", a card "CARD-1", unit "SN-1" on sub-issue 42 and unit
// "SN-2" that has no sub-issue.
class QueueUnitStateEdit : public ::testing::Test {
protected:
    // Each test gets a fresh store. The units refer to P1 and CARD-1, so those rows are inserted
    // first.
    void SetUp() override {
        store = service::db::testing::open_store();
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->upsert_product({"P1", "Widget", std::nullopt, std::nullopt, std::nullopt}));
        service::db::CardRow card;
        card.card_id = "CARD-1";
        card.is_unassigned = true;
        ASSERT_TRUE(store->upsert_card(card));
        ASSERT_TRUE(store->upsert_unit({"SN-1", "P1", "In Transit", "CARD-1", std::nullopt, 42}));
        ASSERT_TRUE(store->upsert_unit({"SN-2", "P1", "Available", std::nullopt, std::nullopt, std::nullopt}));
    }

    std::vector<std::string> queued() {
        // The expected strings below show each row's columns joined with "|".
        return rows(*store, "SELECT entity_type, entity_id, edit_type, payload, retry_count FROM pending_edits");
    }

    std::shared_ptr<service::db::SqliteStore> store;
    FlushSignal signal;
    // Captures logged diagnostic lines, so tests can assert exactly what was reported, or that
    // nothing was.
    support::DiagCapture diags;
};

TEST_F(QueueUnitStateEdit, QueuesTheFencedUnitBodyAndWakes) {
    // The expected payload holds a JSON body with sorted keys and two-space indentation, wrapped
    // in a json fence. It sits beside the unit's issue number 42, and the retry count starts at 0.
    queue_unit_state_edit(*store, "SN-1", "In Transit", std::string("CARD-1"), signal);
    EXPECT_EQ(queued(), std::vector<std::string>{
                            "serial_instance|SN-1|UpdateUnitState|"
                            R"({"body":"```json\n{\n  \"assigned_card_id\": \"CARD-1\",\n  \"product_id\": \"P1\",\n)"
                            R"(  \"schema_version\": 1,\n  \"serial_id\": \"SN-1\",\n  \"state\": \"In Transit\"\n}\n```",)"
                            R"("issue_number":42}|0)"});
    EXPECT_TRUE(raised(signal));
    EXPECT_TRUE(diags.lines().empty());

    // A newer state replaces the edit; no card is written as null.
    queue_unit_state_edit(*store, "SN-1", "Available", std::nullopt, signal);
    // The single row afterwards keeps the same entity and edit type, with its retry count at 0.
    EXPECT_EQ(queued(), std::vector<std::string>{
                            "serial_instance|SN-1|UpdateUnitState|"
                            R"({"body":"```json\n{\n  \"assigned_card_id\": null,\n  \"product_id\": \"P1\",\n)"
                            R"(  \"schema_version\": 1,\n  \"serial_id\": \"SN-1\",\n  \"state\": \"Available\"\n}\n```",)"
                            R"("issue_number":42}|0)"});
}

// The product sync reads the body back from the sub-issue: it must parse,
// even when a value holds the fence's own backticks.
TEST_F(QueueUnitStateEdit, QueuedBodyReadsBackAsTheUnit) {
    queue_unit_state_edit(*store, "SN-1", "```", std::string("CARD-1"), signal);
    const auto payload = rows(*store, "SELECT payload FROM pending_edits");
    ASSERT_EQ(payload.size(), 1u);
    // The payload is parsed as strict JSON, and its body text then goes to
    // parse_product_unit_issue_body. The expected struct lists schema version, serial, product,
    // state and card.
    const auto value = support::parse_json_strict(payload[0]);
    ASSERT_TRUE(value) << value.error();
    const auto unit = integrations::github::parse_product_unit_issue_body((*value)["body"].get<std::string>());
    ASSERT_TRUE(unit) << unit.error();
    EXPECT_EQ(*unit, (integrations::github::ProductUnitIssueBody{1, "SN-1", "P1", "```", "CARD-1"}));
}

// The cases run in sequence on one store. The third installs a trigger that aborts every insert
// into pending_edits, and the fourth drops that trigger and renames the units table. Reordering
// them changes which error each case hits.
TEST_F(QueueUnitStateEdit, FailuresAreLoggedQueueNothingAndDoNotWake) {
    const struct {
        const char* serial_id;
        const char* sql;
        const char* line;
    } cases[] = {
        {"SN-9", "", "[queue_unit_state_edit] Unit SN-9 not found"},
        {"SN-2", "", "[queue_unit_state_edit] Unit SN-2 has no github_issue_number \u2014 skipping GH write-back"},
        {"SN-1",
         "CREATE TRIGGER refuse BEFORE INSERT ON pending_edits BEGIN SELECT RAISE(ABORT, 'queue full'); END;",
         "[queue_unit_state_edit] Failed to insert pending edit for SN-1: queue full"},
        {"SN-1", "DROP TRIGGER refuse; ALTER TABLE serial_instances RENAME TO units_gone;",
         "[queue_unit_state_edit] DB error reading unit SN-1: no such table: serial_instances"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        exec(*store, c.sql);
        // Clearing the captured lines before each call isolates the one line that call is expected
        // to log.
        diags.clear();
        queue_unit_state_edit(*store, c.serial_id, "Delivered", std::string("CARD-1"), signal);
        // Each failure is expected to log exactly one line that starts with the function name and
        // names the serial. Database errors carry SQLite's message through.
        EXPECT_EQ(diags.lines(), std::vector<std::string>{c.line});
        EXPECT_TRUE(queued().empty());
        EXPECT_FALSE(raised(signal));
    }
}

}  // namespace
}  // namespace tolvane::app::dashboard
