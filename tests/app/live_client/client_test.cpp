/*
 * Checks how LiveClient builds card snapshots from its own SQLite store plus the unassigned cards
 * last handed to set_unassigned_cards, and how its item catalog adds, searches and removes items.
 * The snapshot fixture writes through store_handle, the same store fetch_card_snapshots reads, so
 * rows written and tables renamed there shape what the client returns. Each item test builds its
 * own client and checks the returned ids and the text of the errors.
 */
#include "app/live_client/client.hpp"

#include <gtest/gtest.h>

#include "service/db/store_test_util.hpp"

namespace tolvane::app {
namespace {

using service::db::CardRow;
using service::db::testing::exec;

// Sets only the id and the unassigned flag; every other field keeps its default, so the card has
// no recipient unless one is added.
CardRow card(const std::string& id, bool unassigned = false) {
    CardRow row;
    row.card_id = id;
    row.is_unassigned = unassigned;
    return row;
}

// The tests compare whole snapshots with ==, so every field left default here must also come back
// default from the client.
RecipientCardSnapshot unassigned_snapshot(const std::string& id, const std::string& customer) {
    RecipientCardSnapshot s;
    s.recipient_id = id;
    s.is_unassigned = true;
    s.unassigned_customer_name = customer;
    return s;
}

class LiveClientSnapshots : public ::testing::Test {
protected:
    // An assigned card and its recipient row, which holds the Discord name.
    void store_with_recipient(const std::string& id, const std::string& discord_username) {
        service::db::RecipientUpsert recipient;
        recipient.recipient_id = id;
        recipient.discord_username = discord_username;
        // The recipient goes in first, so the card's recipient_id already names a stored recipient
        // when the card is written.
        ASSERT_TRUE(store->upsert_recipient(recipient));
        CardRow row = card(id);
        row.recipient_id = id;
        ASSERT_TRUE(store->upsert_card(row));
    }

    LiveClient client{AppConfig{}};
    // The client's own store, shared rather than a second database.
    std::shared_ptr<service::db::SqliteStore> store = client.store_handle();
};

TEST_F(LiveClientSnapshots, EmptyStoreAndNoSyncGiveNothing) { EXPECT_TRUE(client.fetch_card_snapshots().empty()); }

// Stored assigned cards come first in card-id order, joined with their
// recipient when there is one; stored unassigned cards are never shown, only
// those of the last sync, in their order.
TEST_F(LiveClientSnapshots, StoredAssignedCardsThenTheSyncsUnassignedOnes) {
    store_with_recipient("r2", "octo");
    CardRow r1 = card("r1");
    r1.recipient_name = "User_r1";
    ASSERT_TRUE(store->upsert_card(r1));
    // A stored unassigned card; the expected count of four shows it is left out.
    ASSERT_TRUE(store->upsert_card(card("unassigned:order:OLD", true)));
    // Given as ORD-2 then ORD-1; the snapshots keep this order instead of sorting by id.
    client.set_unassigned_cards({unassigned_snapshot("unassigned:order:ORD-2", "Zed"),
                                 unassigned_snapshot("unassigned:order:ORD-1", "Ann")});

    const auto snapshots = client.fetch_card_snapshots();
    ASSERT_EQ(snapshots.size(), 4u);
    EXPECT_EQ(snapshots[0].recipient_id, "r1");
    EXPECT_EQ(snapshots[0].recipient_name, "User_r1");
    EXPECT_FALSE(snapshots[0].is_unassigned);
    EXPECT_EQ(snapshots[0].discord_username, std::nullopt);
    EXPECT_EQ(snapshots[1].recipient_id, "r2");
    EXPECT_EQ(snapshots[1].discord_username, "octo");
    EXPECT_EQ(snapshots[2], unassigned_snapshot("unassigned:order:ORD-2", "Zed"));
    EXPECT_EQ(snapshots[3], unassigned_snapshot("unassigned:order:ORD-1", "Ann"));
}

TEST_F(LiveClientSnapshots, ReadErrorsGiveFewerCardsNeverAFailure) {
    store_with_recipient("r1", "octo");
    client.set_unassigned_cards({unassigned_snapshot("unassigned:order:ORD-99", "Guest")});

    // With the recipients table gone, cards still read: r1 stays but loses its Discord name, and
    // the sync's card follows.
    exec(*store, "PRAGMA foreign_keys = OFF; ALTER TABLE recipients RENAME TO recipients_gone;");
    auto snapshots = client.fetch_card_snapshots();
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[0].recipient_id, "r1");
    EXPECT_EQ(snapshots[0].discord_username, std::nullopt);

    // With cards unreadable too, only the snapshot from the last set_unassigned_cards is left.
    exec(*store, "ALTER TABLE cards RENAME TO cards_gone;");
    snapshots = client.fetch_card_snapshots();
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0], unassigned_snapshot("unassigned:order:ORD-99", "Guest"));
}

TEST(LiveClientItems, AddSearchAndRemove) {
    const LiveClient client{AppConfig{}};
    // On success the result holds the new item's id; on failure the assertion prints its error.
    const auto widget = client.add_item("pkg-r3", "Widget", std::nullopt, std::nullopt);
    ASSERT_TRUE(widget) << widget.error();
    ASSERT_TRUE(client.add_item("pkg-r3", "Gadget", "blue", std::nullopt));

    const auto found = client.search_item_catalog("Widget");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, *widget);
    EXPECT_EQ(found[0].name, "Widget");

    EXPECT_TRUE(client.remove_item(*widget));
    EXPECT_TRUE(client.search_item_catalog("Widget").empty());
    // An empty query matches every remaining item, and only Gadget is left.
    EXPECT_EQ(client.search_item_catalog("").size(), 1u);
}

TEST(LiveClientItems, RemovingAnUnknownItemNamesItInTheErrorsDebugForm) {
    const LiveClient client{AppConfig{}};
    // Quotes and backslashes in the id come back escaped inside the quoted message, as a
    // debug-printed string shows them.
    const struct {
        const char* id;
        const char* error;
    } cases[] = {{"nope", R"(NotFound("item nope not found"))"},
                 {R"(say "hi")", R"(NotFound("item say \"hi\" not found"))"},
                 {R"(C:\items)", R"(NotFound("item C:\\items not found"))"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto removed = client.remove_item(c.id);
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error(), c.error);
    }
}

}  // namespace
}  // namespace tolvane::app
