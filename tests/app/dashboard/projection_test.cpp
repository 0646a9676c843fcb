/*
 * Tests project_snapshot, which turns a RecipientCardSnapshot into the CardView the dashboard
 * draws, and compute_last_activity, which picks the latest labelled shipment event from a list of
 * snapshots. Projection takes a store slug for the admin links, the current time for staleness,
 * and an optional base folder; avatars are looked up under its Tolvane/avatars subfolder. Tests
 * pass a fixed instant rather than reading the clock. The avatar fixture works in a temporary
 * folder made for each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/dashboard/external.hpp"
#include "app/dashboard/projection.hpp"
#include "common/temp_folder.hpp"
#include "support/debug.hpp"

namespace tolvane::app::dashboard {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using Clock = std::chrono::system_clock;

// The fixed instant carries a 250 µs fraction, so the staleness boundaries below are checked at
// sub-second precision rather than only on whole seconds.
const Clock::time_point kNow = Clock::time_point(seconds(1'767'225'600)) + std::chrono::microseconds(250);

// Every field gets a distinct value, so the full-snapshot test can tell that each one reaches the
// matching view field.
RecipientCardSnapshot full_snapshot() {
    RecipientCardSnapshot s;
    s.recipient_id = "rec-1";
    s.recipient_name = "émile Zola";
    s.discord_username = "emz";
    s.discord_user_id = "123456789";
    s.shopify_customer_id = "cust-9";
    s.shopify_order_id = "67890";
    s.shopify_order_name = "#1001";
    s.email = "e@example.com";
    s.shipment_status = "In Transit";
    s.shipment_status_date = "2026-03-01";
    s.product_names = {"Widget", "Gadget"};
    // The second reference has neither serial nor name; the test later checks that both stay
    // absent.
    s.product_refs = {{"prod-a", "SN-1", "Widget"}, {"prod-b", std::nullopt, std::nullopt}};
    s.notes = {{"2026-01-01", "a note", std::nullopt}};
    s.partial_data = true;
    s.last_updated_at = kNow - seconds(60);
    s.is_unassigned = true;
    s.unassigned_customer_name = "Walk-in";
    s.purpose = "Review";
    s.purpose_color = "#ff0000";
    s.vision_rx_od = "-1.25";
    s.vision_rx_os = "-1.50";
    s.recipient_product_names = {"Widget"};
    s.recipient_product_shopify_urls = {"https://shop.example/w"};
    return s;
}

// A per-test folder standing in for the roaming application-data folder.
class DashboardProjectionAvatar : public testing::Test {
protected:
    void SetUp() override { fs::create_directories(avatars_); }
    // Writes a few bytes so the entry exists; its contents are never read.
    void touch(const fs::path& p) { std::ofstream(p) << "png"; }

    test_common::TempFolder folder_{"tolvane-projection-"};
    // Members initialise in declaration order, so folder_ must stay above base_, and base_ above
    // avatars_.
    fs::path base_ = folder_.path();
    fs::path avatars_ = base_ / "Tolvane" / "avatars";
};

TEST_F(DashboardProjectionAvatar, EveryFieldFromAFullSnapshot) {
    touch(avatars_ / "123456789.png");
    const RecipientCardSnapshot s = full_snapshot();
    const CardView v = project_snapshot(s, "mystore", kNow, base_);

    CardView want;
    want.recipient_id = "rec-1";
    want.recipient_name = "émile Zola";
    want.status = "In Transit";
    want.shipment_status_date = "2026-03-01";
    want.product_names = {"Widget", "Gadget"};
    want.product_refs = s.product_refs;
    // Setting partial_data in the snapshot is expected to give the Partial state.
    want.data_state = CardDataState::Partial;
    want.is_stale = false;
    want.last_updated_at = s.last_updated_at;
    want.archive_state = ArchiveState::Active;
    want.discord_user_id = "123456789";
    want.contact_line = "@emz";
    // The initial comes from the upper-cased first letter of the name, "émile".
    want.initial = "É";
    want.shopify_customer_url = build_shopify_customer_url("mystore", "cust-9");
    want.shopify_order_url = build_shopify_order_url("mystore", "67890");
    want.email = "e@example.com";
    // The snapshot sets no card id here, yet the view's card_id is expected to equal recipient_id.
    want.card_id = "rec-1";
    want.is_unassigned = true;
    want.unassigned_customer_name = "Walk-in";
    want.purpose_color = "#ff0000";
    want.purpose = "Review";
    want.vision_rx_od = "-1.25";
    want.vision_rx_os = "-1.50";
    want.recipient_product_names = {"Widget"};
    want.recipient_product_shopify_urls = {"https://shop.example/w"};
    want.discord_username = "emz";
    want.avatar_path = (avatars_ / "123456789.png").string();
    // An In Transit status is labelled Shipped, dated by shipment_status_date, and carries the
    // snapshot's product names.
    want.last_activity_label = "Shipped";
    want.last_activity_date = "2026-03-01";
    want.last_activity_product_names = {"Widget", "Gadget"};
    want.listed_as_unassigned = false;
    EXPECT_EQ(v, want);
    // Beyond full equality, this checks that the order link really ends with the slug and order
    // id.
    EXPECT_TRUE(v.shopify_order_url->ends_with("/store/mystore/orders/67890"));
    ASSERT_EQ(v.product_refs.size(), 2u);
    EXPECT_FALSE(v.product_refs[1].serial_id.has_value());
}

TEST_F(DashboardProjectionAvatar, EmptySnapshotGetsDefaults) {
    RecipientCardSnapshot s;
    const CardView v = project_snapshot(s, "mystore", kNow, base_);
    // An absent status becomes "Missing", and an absent update time is not stale.
    EXPECT_EQ(v.status, "Missing");
    EXPECT_EQ(v.data_state, CardDataState::Complete);
    EXPECT_FALSE(v.is_stale);
    EXPECT_EQ(v.contact_line, "No contact info");
    EXPECT_EQ(v.initial, "?");
    // With no ids, email or base folder, none of the optional links, avatar or email is set.
    EXPECT_FALSE(v.shopify_customer_url || v.shopify_order_url || v.avatar_path || v.email);
    EXPECT_EQ(v.unassigned_customer_name, "");
    EXPECT_EQ(v.last_activity_label, "");
    EXPECT_EQ(v.last_activity_date, "");
    EXPECT_TRUE(v.last_activity_product_names.empty());
    EXPECT_EQ(v.card_id, "");

    s.shipment_status = "";  // an empty status stays empty
    s.discord_username = "";
    // A user id without a user name still gives "No contact info"; the line depends only on the
    // name.
    s.discord_user_id = "42";
    s.email = "x@example.com";
    s.recipient_name = "\xC3";  // truncated UTF-8
    const CardView w = project_snapshot(s, "mystore", kNow, base_);
    EXPECT_EQ(w.status, "");
    EXPECT_EQ(w.contact_line, "No contact info");
    EXPECT_EQ(w.initial, "\xEF\xBF\xBD");
}

// An avatar is shown only when an entry named after the id plus ".png" exists inside the avatars
// folder, whatever kind of entry it is. Ids that climb out with ".." are refused even when their
// target exists.
TEST_F(DashboardProjectionAvatar, AvatarOnlyWhenSomethingExistsInsideTheFolder) {
    touch(avatars_ / "present.png");
    fs::create_directories(avatars_ / "folder.png");
    touch(base_ / "Tolvane" / "outside.png");  // reachable only by leaving the folder
    struct Case {
        std::optional<std::string> id;
        bool shown;
    };
    const Case cases[] = {
        {"present", true},
        {"folder", true},  // any kind of entry counts
        {"missing", false},
        {"../outside", false},
        {"..", false},
        {std::nullopt, false},
    };
    for (const Case& c : cases) {
        RecipientCardSnapshot s;
        s.discord_user_id = c.id;
        const CardView v = project_snapshot(s, "mystore", kNow, base_);
        EXPECT_EQ(v.avatar_path.has_value(), c.shown) << support::debug_optional(c.id);
        if (c.shown) {
            // The expected path is the avatars folder joined with the id plus ".png", converted to
            // a string.
            EXPECT_EQ(*v.avatar_path, (avatars_ / (*c.id + ".png")).string());
        }
    }
    RecipientCardSnapshot s;
    s.discord_user_id = "present";
    // Without a base folder there is nowhere to look, so even an id with a file shows no avatar.
    EXPECT_FALSE(project_snapshot(s, "mystore", kNow, std::nullopt).avatar_path.has_value());
}

// Twelve hours is 43200 s. A card is stale only when more than that has passed since its update:
// exactly 43200 s is fresh, and one clock tick more is stale.
TEST(DashboardProjection, StaleStrictlyAfterTwelveHours) {
    struct Case {
        const char* name;
        std::optional<Clock::time_point> updated;
        bool stale;
    };
    const Case cases[] = {
        {"never updated", std::nullopt, false},
        {"updated now", kNow, false},
        {"in the future", kNow + seconds(100'000), false},
        {"exactly 43200 s", kNow - seconds(43'200), false},
        {"one tick more", kNow - seconds(43'200) - Clock::duration(1), true},
        {"43201 s", kNow - seconds(43'201), true},
        {"the clock's first instant", Clock::time_point::min(), true},
    };
    for (const Case& c : cases) {
        RecipientCardSnapshot s;
        s.last_updated_at = c.updated;
        const CardView v = project_snapshot(s, "mystore", kNow, std::nullopt);
        EXPECT_EQ(v.is_stale, c.stale) << c.name;
        // last_updated_at passes through unchanged, whether or not the card is stale.
        EXPECT_EQ(v.last_updated_at, c.updated) << c.name;
    }
    // Near the clock's start nothing is twelve hours old yet.
    RecipientCardSnapshot s;
    s.last_updated_at = Clock::time_point::min();
    // With now only one hour past the clock's minimum, subtracting twelve hours from now would
    // fall below the clock's range. The expected false shows the comparison must not wrap there.
    EXPECT_FALSE(project_snapshot(s, "mystore", Clock::time_point::min() + std::chrono::hours(1), std::nullopt).is_stale);
}

RecipientCardSnapshot activity(std::string status, std::optional<std::string> date,
                               std::vector<std::string> products = {}) {
    RecipientCardSnapshot s;
    s.shipment_status = std::move(status);
    s.shipment_status_date = std::move(date);
    s.product_names = std::move(products);
    return s;
}

// The labelled statuses here are In Transit, Delivered, Returned and Return Underway, shown as
// Shipped, Delivered, Returned and Returning. The five other statuses, including lower-case "in
// transit", give no label even when their date is later.
TEST(DashboardProjection, LastActivityPicksTheLatestLabelledStatus) {
    struct Case {
        const char* name;
        std::vector<RecipientCardSnapshot> snapshots;
        LastActivity want;
    };
    // Dates compare as text, and an absent date counts as empty text. A tie goes to the later
    // snapshot in the list: both dates are 2026-01-01 in the tie case, so Returned wins. For the
    // same reason an absent date followed by "" lets the second snapshot win.
    const Case cases[] = {
        {"empty list", {}, {}},
        {"unlabelled statuses",
         {activity("Not Shipped", "2026-01-01"), activity("Label Created", "2026-01-02"),
          activity("Preparing", "2026-01-03"), activity("Return Created", "2026-01-04"),
          activity("in transit", "2026-01-05")},
         {}},
        {"returned", {activity("Returned", "2026-03-12")}, {"Returned", "2026-03-12", {}}},
        {"in transit is shipped", {activity("In Transit", "2026-03-01", {"Widget"})},
         {"Shipped", "2026-03-01", {"Widget"}}},
        {"delivered", {activity("Delivered", "2026-02-15")}, {"Delivered", "2026-02-15", {}}},
        {"return underway", {activity("Return Underway", "2026-03-10")}, {"Returning", "2026-03-10", {}}},
        {"latest date wins",
         {activity("Delivered", "2026-01-15", {"Old Item"}), activity("In Transit", "2026-03-01", {"New Item"}),
          activity("Preparing", "2026-12-31", {"Ignored"})},
         {"Shipped", "2026-03-01", {"New Item"}}},
        {"product order kept", {activity("Delivered", "2026-01-01", {"Alpha", "Beta"})},
         {"Delivered", "2026-01-01", {"Alpha", "Beta"}}},
        {"tie goes to the later one",
         {activity("Delivered", "2026-01-01", {"First"}), activity("Returned", "2026-01-01", {"Second"})},
         {"Returned", "2026-01-01", {"Second"}}},
        {"absent date is the empty text",
         {activity("Delivered", std::nullopt, {"A"}), activity("Returned", "", {"B"})},
         {"Returned", "", {"B"}}},
        {"absent date loses to any date",
         {activity("Returned", "2020-01-01", {"A"}), activity("Delivered", std::nullopt, {"B"})},
         {"Returned", "2020-01-01", {"A"}}},
    };
    for (const Case& c : cases) {
        const LastActivity got = compute_last_activity(c.snapshots);
        EXPECT_EQ(got, c.want) << c.name << ": got " << support::debug_quote(got.label) << " "
                               << support::debug_quote(got.date);
    }
    RecipientCardSnapshot none;
    // A default snapshot has no status, so it yields the empty result.
    EXPECT_EQ(compute_last_activity(std::span<const RecipientCardSnapshot>(&none, 1)), LastActivity{});
}

TEST(DashboardProjection, CardShowsOnlyItsOwnActivity) {
    // The card's activity comes from its own snapshot alone. Preparing has no label, so the label
    // and products stay empty even though the snapshot lists a product.
    const CardView v =
        project_snapshot(activity("Preparing", "2026-03-01", {"Widget"}), "mystore", kNow, std::nullopt);
    EXPECT_EQ(v.last_activity_label, "");
    EXPECT_TRUE(v.last_activity_product_names.empty());
}

}  // namespace
}  // namespace tolvane::app::dashboard
