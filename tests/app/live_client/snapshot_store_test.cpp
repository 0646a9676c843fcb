/*
 * Checks that card snapshots survive the real store. Each snapshot is turned into a row by
 * snapshot_to_card_row, written with upsert_card, then read back with list_cards and turned back
 * into a snapshot. An assigned card is rejoined with its recipient from list_recipients. The
 * recipient must be stored before any assigned card that names it.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "app/live_client/live_client.hpp"
#include "service/db/sqlite.hpp"
#include "service/db/store_test_util.hpp"

namespace tolvane::app {
namespace {

using service::db::NoteEntry;
using service::db::RecipientUpsert;
using namespace std::chrono_literals;

// Snapshots written through the real store come back as they went in, joined
// again with the recipient row the store keeps.
TEST(CardsSnapshotStore, SurvivesTheStoreAndRejoinsItsRecipient) {
    const auto store = service::db::testing::open_store();
    ASSERT_TRUE(store);
    RecipientUpsert recipient;
    recipient.recipient_id = "octocat";
    recipient.discord_username = "octo";
    recipient.purpose = "Research";
    recipient.purpose_color = "#4a7cff";
    // This comma-separated list comes back split, as recipient_product_names {"Headset", "Case"}
    // below.
    recipient.product_names = "Headset, Case";
    recipient.product_shopify_urls = "";
    ASSERT_TRUE(store->upsert_recipient(recipient).has_value());

    RecipientCardSnapshot assigned;
    assigned.recipient_id = "octocat";
    assigned.recipient_name = "Octo";
    assigned.shipment_status = "Delivered";
    assigned.product_names = {"Headset"};
    assigned.product_refs = {{"p1", "SN-01", std::nullopt}, {"p2", std::nullopt, "Case"}};
    assigned.notes = {NoteEntry{"2026-02-01", "left at door", std::nullopt}};
    assigned.last_updated_at = std::chrono::system_clock::time_point{1'700'000'000s + 250ms};

    RecipientCardSnapshot unassigned;
    unassigned.recipient_id = "unassigned:order:9";
    unassigned.is_unassigned = true;
    unassigned.unassigned_customer_name = "Guest";
    unassigned.shopify_order_id = "9";

    ASSERT_TRUE(store->upsert_card(snapshot_to_card_row(assigned)).has_value());
    ASSERT_TRUE(store->upsert_card(snapshot_to_card_row(unassigned)).has_value());

    auto rows = store->list_cards();
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 2u);
    auto recipients = store->list_recipients();
    ASSERT_TRUE(recipients.has_value());
    ASSERT_EQ(recipients->size(), 1u);

    RecipientCardSnapshot expected = assigned;
    // Only whole seconds come back: 1'700'000'000s + 250ms reads back as 1'700'000'000s.
    expected.last_updated_at = std::chrono::system_clock::time_point{1'700'000'000s};
    // These fields come only from the recipient row, through the join.
    expected.discord_username = "octo";
    expected.purpose = "Research";
    expected.purpose_color = "#4a7cff";
    expected.recipient_product_names = {"Headset", "Case"};
    // The checks expect the assigned card as the first row listed and the unassigned one as the
    // second.
    EXPECT_EQ(card_row_to_snapshot_with_recipient((*rows)[0], (*recipients)[0]), expected);
    // An unassigned card is read back without a recipient and matches the snapshot exactly, since
    // it carries no timestamp to lose precision.
    EXPECT_EQ(card_row_to_snapshot((*rows)[1]), unassigned);
}

// A card naming a recipient the store does not know is refused whole.
TEST(CardsSnapshotStore, AssignedCardNeedsItsRecipientStored) {
    const auto store = service::db::testing::open_store();
    ASSERT_TRUE(store);
    RecipientCardSnapshot snapshot;
    snapshot.recipient_id = "nobody";
    EXPECT_FALSE(store->upsert_card(snapshot_to_card_row(snapshot)).has_value());
    // The same card is accepted once marked unassigned, so the recipient check binds only assigned
    // cards.
    snapshot.is_unassigned = true;
    EXPECT_TRUE(store->upsert_card(snapshot_to_card_row(snapshot)).has_value());
}

}  // namespace
}  // namespace tolvane::app
