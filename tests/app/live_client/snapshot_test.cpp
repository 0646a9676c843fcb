/*
 * Checks the conversions between a RecipientCardSnapshot, the stored CardRow and the RecipientRow
 * it can be joined with, and also checks map_snapshot and debug_form. snapshot_to_card_row writes
 * only the card's own fields. card_row_to_snapshot reads those fields back and leaves the
 * recipient-owned ones empty. card_row_to_snapshot_with_recipient fills the recipient-owned fields
 * from a RecipientRow. Times are stored as whole seconds since the epoch, and any value the clock
 * cannot hold becomes none. Product references travel as a JSON array, and unreadable JSON gives
 * no references without disturbing any other field.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "app/live_client/live_client.hpp"

namespace tolvane::app {
namespace {

using service::db::CardRow;
using service::db::NoteEntry;
using service::db::RecipientRow;
using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

// Sets every field to a value other than its default, so any field a converter drops, swaps or
// defaults shows up as a mismatch in the equality checks below.
RecipientCardSnapshot full_snapshot() {
    RecipientCardSnapshot s;
    s.recipient_id = "octocat";
    s.recipient_name = "Octo Cat";
    s.discord_username = "octo";
    s.discord_user_id = "uid-1";
    s.shopify_customer_id = "cust-1";
    s.shopify_order_id = "order-1";
    s.shopify_order_name = "#1001";
    s.email = "o@example.com";
    s.shipment_status = "In Transit";
    s.shipment_status_date = "2026-03-01";
    s.product_names = {"Headset", "Case"};
    // The second reference has neither serial nor name, so the written JSON must carry explicit
    // nulls for them rather than leaving the keys out.
    s.product_refs = {{"p1", "SN-01", "Headset"}, {"p2", std::nullopt, std::nullopt}};
    // The notes are deliberately not in date order; the expected row takes s.notes as is, so the
    // conversion must keep the given order.
    s.notes = {NoteEntry{"2026-03-02", "second", "gh-user"}, NoteEntry{"2026-03-01", "first", std::nullopt}};
    s.partial_data = true;
    // The extra 900 ms proves that the writer truncates to whole seconds: the stored value is
    // 1'700'000'000, not a rounded-up 1'700'000'001.
    s.last_updated_at = Clock::time_point{1'700'000'000s + 900ms};
    s.is_unassigned = false;
    s.unassigned_customer_name = "Walk In";
    s.purpose = "Research";
    s.purpose_color = "#4a7cff";
    s.vision_rx_od = "-1.0";
    s.vision_rx_os = "-1.5";
    s.recipient_product_names = {"Headset"};
    s.recipient_product_shopify_urls = {"https://shop/p/1"};
    return s;
}

// Builds the recipient row a join would supply for `s`. Its list texts must split back into
// exactly the snapshot's recipient_product_names and recipient_product_shopify_urls for the joined
// round trip to compare equal.
RecipientRow recipient_of(const RecipientCardSnapshot& s) {
    RecipientRow r;
    r.recipient_id = s.recipient_id;
    r.github_item_id = "PVTI_1";
    r.discord_username = s.discord_username;
    r.discord_user_id = s.discord_user_id;
    r.purpose = s.purpose;
    r.purpose_color = s.purpose_color;
    r.vision_rx_od = s.vision_rx_od;
    r.vision_rx_os = s.vision_rx_os;
    // The padding and the empty entries must be dropped: " Headset ,, " has to read as the single
    // name "Headset".
    r.product_names = " Headset ,, ";
    r.product_shopify_urls = "https://shop/p/1";
    return r;
}

// The card id comes from the snapshot's recipient_id. The discord, purpose, vision and recipient
// product fields have no place in the row, so they must not appear in it.
TEST(CardsSnapshotRow, WritesTheStoredFields) {
    const RecipientCardSnapshot s = full_snapshot();
    const CardRow row = snapshot_to_card_row(s);
    CardRow expected;
    expected.card_id = "octocat";
    expected.recipient_id = "octocat";
    expected.shopify_order_id = "order-1";
    expected.shopify_order_name = "#1001";
    expected.shopify_customer_id = "cust-1";
    expected.recipient_name = "Octo Cat";
    expected.email = "o@example.com";
    expected.shipment_status = "In Transit";
    expected.shipment_status_date = "2026-03-01";
    expected.partial_data = true;
    expected.is_unassigned = false;
    expected.unassigned_customer_name = "Walk In";
    expected.last_updated_at = 1'700'000'000;  // the fraction is dropped
    // This is an exact text comparison, so key order, the absence of spaces and the explicit nulls
    // are all part of the stored format.
    expected.product_refs_json =
        R"([{"product_id":"p1","serial_id":"SN-01","product_name":"Headset"},)"
        R"({"product_id":"p2","serial_id":null,"product_name":null}])";
    // The snapshot carries no issue number, so a row built from it never has one.
    expected.github_issue_number = std::nullopt;
    expected.product_names = s.product_names;
    expected.notes = s.notes;
    EXPECT_EQ(row, expected);
}

// For an unassigned card the recipient column is null even though the card id is set. The
// recipient name is stored as an empty string rather than null, no refs are written as "[]", and
// no time is written as null.
TEST(CardsSnapshotRow, UnassignedCardHasNoRecipientAndEmptyNameStaysText) {
    RecipientCardSnapshot s;
    s.recipient_id = "unassigned:order:555";
    s.is_unassigned = true;
    s.unassigned_customer_name = "Guest";
    const CardRow row = snapshot_to_card_row(s);
    EXPECT_EQ(row.card_id, "unassigned:order:555");
    EXPECT_EQ(row.recipient_id, std::nullopt);
    EXPECT_EQ(row.recipient_name, std::optional<std::string>(""));
    EXPECT_TRUE(row.is_unassigned);
    EXPECT_EQ(row.product_refs_json, "[]");
    EXPECT_EQ(row.last_updated_at, std::nullopt);

    // Reading the row back recovers the id from card_id, since the recipient column is null for
    // unassigned cards.
    const RecipientCardSnapshot back = card_row_to_snapshot(row);
    EXPECT_EQ(back.recipient_id, "unassigned:order:555");
    EXPECT_TRUE(back.is_unassigned);
    EXPECT_EQ(back.unassigned_customer_name, "Guest");
}

// A plain read restores every stored field, except that the sub-second part of the time is lost.
// The recipient-owned fields stay empty until the row is joined with its recipient.
TEST(CardsSnapshotRow, RoundTripKeepsStoredFieldsAndLosesRecipientOnesUntilJoined) {
    const RecipientCardSnapshot s = full_snapshot();
    const CardRow row = snapshot_to_card_row(s);

    RecipientCardSnapshot expected_alone = s;
    // 1'700'000'000 s + 900 ms was stored as 1'700'000'000, so that is the time read back.
    expected_alone.last_updated_at = Clock::time_point{1'700'000'000s};
    expected_alone.discord_username.reset();
    expected_alone.discord_user_id.reset();
    expected_alone.purpose.reset();
    expected_alone.purpose_color.reset();
    expected_alone.vision_rx_od.reset();
    expected_alone.vision_rx_os.reset();
    expected_alone.recipient_product_names.clear();
    expected_alone.recipient_product_shopify_urls.clear();
    EXPECT_EQ(card_row_to_snapshot(row), expected_alone);

    RecipientCardSnapshot expected_joined = s;
    expected_joined.last_updated_at = Clock::time_point{1'700'000'000s};
    // After the join only the truncated time differs from the original snapshot.
    EXPECT_EQ(card_row_to_snapshot_with_recipient(row, recipient_of(s)), expected_joined);
}

// The snapshot's id must come from card_id even when the recipient column holds another value. A
// null stored name reads as an empty string, and the issue number has no bearing on either.
TEST(CardsSnapshotRow, ReadsCardIdNotTheRecipientColumn) {
    CardRow row;
    row.card_id = "r1";
    row.recipient_id = "someone-else";
    row.recipient_name = std::nullopt;
    row.github_issue_number = 42;
    const RecipientCardSnapshot s = card_row_to_snapshot(row);
    EXPECT_EQ(s.recipient_id, "r1");
    EXPECT_EQ(s.recipient_name, "");
}

// Optional recipient fields are copied as they are: an empty string stays a present empty value
// and none stays none. The comma lists are trimmed and their empty entries dropped, so "  A , B,,
// C  " gives A, B and C. The avatar hash has no snapshot field.
TEST(CardsSnapshotRow, JoinsRecipientFieldsAndSplitsItsLists) {
    CardRow row;
    row.card_id = "ana";
    RecipientRow r;
    r.recipient_id = "ana";
    r.discord_username = "ana#1";
    r.discord_user_id = "";
    r.purpose = "Research";
    r.purpose_color = "#e05050";
    r.vision_rx_od = "+0.5";
    r.vision_rx_os = std::nullopt;
    r.product_names = "  A , B,, C  ";
    r.product_shopify_urls = "";
    r.avatar_hash = "h";

    const RecipientCardSnapshot s = card_row_to_snapshot_with_recipient(row, r);
    EXPECT_EQ(s.discord_username, "ana#1");
    EXPECT_EQ(s.discord_user_id, std::optional<std::string>(""));
    EXPECT_EQ(s.purpose, "Research");
    EXPECT_EQ(s.purpose_color, "#e05050");
    EXPECT_EQ(s.vision_rx_od, "+0.5");
    EXPECT_EQ(s.vision_rx_os, std::nullopt);
    EXPECT_EQ(s.recipient_product_names, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_TRUE(s.recipient_product_shopify_urls.empty());

    // A missing names text gives an empty list, just as an empty text does.
    r.product_names = std::nullopt;
    EXPECT_TRUE(card_row_to_snapshot_with_recipient(row, r).recipient_product_names.empty());
}

// Each of these texts is rejected as a whole: empty text, an object, non-JSON, an entry without
// product_id, an array followed by more content, a bare object, and a byte that is not valid text.
// Any of them leaves the refs empty and the other fields as they were read.
TEST(CardsSnapshotRow, UnreadableProductRefsGiveNoneAndLeaveTheRest) {
    const char* texts[] = {"", "{}", "not json", R"([{"serial_id":"s"}])", R"([{"product_id":"p"}] [])",
                           R"({"product_id":"p"})", "\xff"};
    for (const char* text : texts) {
        CardRow row;
        row.card_id = "c";
        row.shipment_status = "Packing";
        row.product_names = {"A"};
        row.product_refs_json = text;
        const RecipientCardSnapshot s = card_row_to_snapshot(row);
        // Streaming the text names the input that failed, since the loop runs over several of
        // them.
        EXPECT_TRUE(s.product_refs.empty()) << text;
        EXPECT_EQ(s.shipment_status, "Packing") << text;
        EXPECT_EQ(s.product_names, std::vector<std::string>{"A"}) << text;
    }
    CardRow row;
    // Entries may leave out product_name, which then reads as none; a null serial_id also reads as
    // none.
    row.product_refs_json = R"([{"product_id":"abc","serial_id":"HMD-001"},{"product_id":"def","serial_id":null}])";
    EXPECT_EQ(card_row_to_snapshot(row).product_refs,
              (std::vector<ProductRef>{{"abc", "HMD-001", std::nullopt}, {"def", std::nullopt, std::nullopt}}));
}

// Stored seconds are accepted from 0 up to max_secs, the largest whole second the clock's duration
// can hold. Anything above that would overflow on conversion, and anything negative is refused, so
// both read as none.
TEST(CardsSnapshotTime, ReadsStoredSecondsWithinTheClockRange) {
    // The bound is taken from the clock itself, so it follows whatever tick length the platform's
    // system_clock uses.
    constexpr std::int64_t max_secs =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count();
    struct Case {
        std::optional<std::int64_t> stored;
        std::optional<Clock::time_point> read;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {0, Clock::time_point{}},
        {86400, Clock::time_point{86400s}},  // midnight UTC, 2 January 1970
        {max_secs, Clock::time_point{std::chrono::seconds{max_secs}}},
        {max_secs + 1, std::nullopt},
        {std::numeric_limits<std::int64_t>::max(), std::nullopt},
        {-1, std::nullopt},
        {std::numeric_limits<std::int64_t>::min(), std::nullopt},
    };
    for (const Case& c : cases) {
        CardRow row;
        row.last_updated_at = c.stored;
        // The -99 only labels the none case in the failure message; it is never stored.
        EXPECT_EQ(card_row_to_snapshot(row).last_updated_at, c.read) << c.stored.value_or(-99);
    }
}

// Writing floors to whole seconds, so 5 s + 900 ms is stored as 5. Any time before the epoch, even
// -1 ns, is stored as none rather than rounded toward zero. The clock's maximum is stored as its
// whole-second count.
TEST(CardsSnapshotTime, WritesWholeSecondsSinceTheEpoch) {
    struct Case {
        std::optional<Clock::time_point> time;
        std::optional<std::int64_t> stored;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {Clock::time_point{}, 0},
        {Clock::time_point{86400s}, 86400},
        {Clock::time_point{5s + 900ms}, 5},
        {Clock::time_point{-1ns}, std::nullopt},
        {Clock::time_point{-3s}, std::nullopt},
        {Clock::time_point::max(), std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count()},
    };
    for (const Case& c : cases) {
        RecipientCardSnapshot s;
        s.last_updated_at = c.time;
        EXPECT_EQ(snapshot_to_card_row(s).last_updated_at, c.stored)
            << (c.time ? c.time->time_since_epoch().count() : -99);
    }
}

// The record's matching fields are copied and the time is stamped with the clock at the call,
// which is checked to lie between the two reads around it. Fields the record does not set keep
// their defaults.
TEST(CardsMapSnapshot, CopiesTheRecordAndStampsTheCurrentTime) {
    ServiceCardRecord record;
    record.id = "r1";
    record.name = "Ria";
    record.discord_username = "ria";
    record.discord_user_id = "uid-999";
    record.shopify_customer_id = "cust-1";
    record.shopify_order_id = "order-1";
    record.email = std::nullopt;
    record.shipment_status = "Shipped";
    record.shipment_status_date = "2026-01-01";
    record.product_names = {"Widget"};
    record.notes = {NoteEntry{"2026-01-02", "Test note", std::nullopt}};

    const auto before = Clock::now();
    const RecipientCardSnapshot s = map_snapshot(record);
    const auto after = Clock::now();

    ASSERT_TRUE(s.last_updated_at.has_value());
    EXPECT_LE(before, *s.last_updated_at);
    EXPECT_LE(*s.last_updated_at, after);

    RecipientCardSnapshot expected;
    expected.recipient_id = "r1";
    expected.recipient_name = "Ria";
    expected.discord_username = "ria";
    expected.discord_user_id = "uid-999";
    expected.shopify_customer_id = "cust-1";
    expected.shopify_order_id = "order-1";
    expected.shipment_status = "Shipped";
    expected.shipment_status_date = "2026-01-01";
    expected.product_names = {"Widget"};
    expected.notes = record.notes;
    // The stamped time is copied in, so the equality below checks only the copied fields.
    expected.last_updated_at = s.last_updated_at;
    EXPECT_EQ(s, expected);
}

// The debug form lists each field under its name, puts strings in quotes with inner quotes
// escaped, and writes bools as true or false.
TEST(CardsRecipientListEntry, DebugFormNamesEveryField) {
    EXPECT_EQ(debug_form(RecipientListEntry{"ana", "Ana \"B\"", true, "PVTI_1"}),
              R"(RecipientListEntry { recipient_key: "ana", display_name: "Ana \"B\"", )"
              R"(has_shopify_profile_url: true, github_item_id: "PVTI_1" })");
}

}  // namespace
}  // namespace tolvane::app
