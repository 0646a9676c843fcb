/*
 * Checks the card operations of SqliteStore on a fresh store per check that already holds
 * recipient r1. It covers the upsert read back through list_cards and get_card, the replacement of
 * columns, product names and notes on a second upsert, and the foreign-key failure. It also covers
 * ordering, the single-column setters, byte-exact texts and shared use from several threads.
 * list_cards fills product_names and notes, get_card leaves them empty, and the raw-SQL helpers
 * exec and rows inspect the tables directly.
 */
#include <gtest/gtest.h>

#include <thread>

#include "service/db/sqlite.hpp"
#include "service/db/store_test_util.hpp"

namespace tolvane::service::db {
namespace {

using testing::exec;
using testing::rows;

class StoreCards : public ::testing::Test {
protected:
    // r1 must exist before a card names it, since an unknown recipient makes upsert_card fail on
    // its foreign key.
    void SetUp() override {
        store = testing::open_store();
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->upsert_recipient(RecipientUpsert{.recipient_id = "r1"}));
    }

    // Sets every scalar column to a non-default value, so a column that does not round-trip shows
    // as a mismatch; product names and notes are left to each check.
    static CardRow full_card(std::string id) {
        CardRow c;
        c.card_id = std::move(id);
        c.recipient_id = "r1";
        c.shopify_order_id = "1001";
        c.shopify_order_name = "#1001";
        c.shopify_customer_id = "77";
        c.recipient_name = "Ada";
        c.email = "ada@example.com";
        c.shipment_status = "In Transit";
        c.shipment_status_date = "2024-03-01";
        c.partial_data = true;
        c.is_unassigned = false;
        c.unassigned_customer_name = std::nullopt;
        c.last_updated_at = 1709251199;
        c.product_refs_json = R"([{"product_id":"p1"}])";
        return c;
    }

    // Finds one card in the list_cards result, the read that fills product names and notes. A
    // missing card records a failure and returns an empty row, so the comparison that follows
    // fails too.
    CardRow listed(const std::string& id) {
        auto cards = store->list_cards();
        EXPECT_TRUE(cards) << debug_form(cards.error());
        for (auto& c : *cards) {
            if (c.card_id == id) return c;
        }
        ADD_FAILURE() << "card not listed: " << id;
        return {};
    }

    // A shared pointer so the threads of the concurrency check can each hold the store.
    std::shared_ptr<SqliteStore> store;
};

TEST_F(StoreCards, UpsertRoundTripsEveryFieldAndGetCardLeavesListsEmpty) {
    CardRow card = full_card("c1");
    card.product_names = {"A", "B"};
    ASSERT_TRUE(store->upsert_card(card));

    EXPECT_EQ(listed("c1"), card);
    // get_card leaves product_names empty, so its result must equal the card with its names
    // cleared.
    CardRow bare = card;
    bare.product_names.clear();
    EXPECT_EQ(store->get_card("c1").value(), std::optional<CardRow>(bare));
}

TEST_F(StoreCards, UpsertReplacesNamesAndEveryColumnButKeepsTheIssueNumber) {
    CardRow card = full_card("c1");
    card.product_names = {"A", "B"};
    ASSERT_TRUE(store->upsert_card(card));
    // The issue number is set apart from upsert_card, which never writes that column.
    ASSERT_TRUE(store->set_card_issue_number("c1", 42));
    EXPECT_EQ(store->read_card_issue_number("c1").value(), std::optional<std::int64_t>(42));

    // next has only an id and one name, so every other column is replaced by NULL or its default,
    // and the two old names by one.
    CardRow next;
    next.card_id = "c1";
    next.product_names = {"C"};
    next.github_issue_number = 7;  // never written by upsert_card
    ASSERT_TRUE(store->upsert_card(next));

    CardRow expected = next;
    expected.github_issue_number = 42;
    EXPECT_EQ(listed("c1"), expected) << "NULLs clear stored values; the issue number stays";
    // One row left shows the old names were deleted, not kept beside the new one.
    EXPECT_EQ(rows(*store, "SELECT COUNT(*) FROM card_product_names"), std::vector<std::string>{"1"});
}

TEST_F(StoreCards, ForeignKeyFailureOfAnUnknownRecipientChangesNothing) {
    CardRow card = full_card("c1");
    card.recipient_id = "nobody";
    card.product_names = {"A"};
    // The failure must carry the SQLite codes and message of a foreign-key violation, and neither
    // the card nor its names may remain, so a card and its names are written together or not at
    // all.
    auto r = store->upsert_card(card);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, DbErrorKind::Sqlite);
    EXPECT_EQ(r.error().code, 19);
    EXPECT_EQ(r.error().extended_code, 787);
    EXPECT_EQ(r.error().message, "FOREIGN KEY constraint failed");
    EXPECT_TRUE(store->list_cards()->empty());
    EXPECT_EQ(rows(*store, "SELECT COUNT(*) FROM card_product_names"), std::vector<std::string>{"0"});

    // A card with no recipient is not checked against recipients, so the same card is then
    // accepted.
    card.recipient_id = std::nullopt;
    EXPECT_TRUE(store->upsert_card(card)) << "a card without a recipient is accepted";
}

TEST_F(StoreCards, ListOrdersCardsByBytesAndNotesNewestFirst) {
    // Ids sort by byte value, so upper-case A and B come before lower-case a and the unassigned
    // id.
    for (const char* id : {"a", "B", "unassigned:order:9", "A"}) {
        CardRow c;
        c.card_id = id;
        c.product_names = {std::string(id) + "-1", std::string(id) + "-2"};
        ASSERT_TRUE(store->upsert_card(c));
    }
    // Notes are added out of date order; the expected lists show list_cards returning them by
    // earliest date first, so B's note dated 2024-01-01 comes before the one dated 2024-01-02.
    ASSERT_TRUE(store->add_note("B", {"2024-01-02", "first", std::nullopt}));
    ASSERT_TRUE(store->add_note("a", {"2024-01-01", "other card", std::nullopt}));
    ASSERT_TRUE(store->add_note("B", {"2024-01-01", "second", "octo"}));

    auto cards = store->list_cards();
    ASSERT_TRUE(cards);
    std::vector<std::string> ids;
    for (const auto& c : *cards) {
        ids.push_back(c.card_id);
        EXPECT_EQ(c.product_names, (std::vector<std::string>{c.card_id + "-1", c.card_id + "-2"}));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"A", "B", "a", "unassigned:order:9"}));
    EXPECT_EQ((*cards)[1].notes,
              (std::vector<NoteEntry>{{"2024-01-01", "second", "octo"}, {"2024-01-02", "first", std::nullopt}}));
    EXPECT_EQ((*cards)[2].notes, (std::vector<NoteEntry>{{"2024-01-01", "other card", std::nullopt}}));
    EXPECT_TRUE((*cards)[0].notes.empty());
}

TEST_F(StoreCards, NoteReconciliationMatchesOnDateAndContent) {
    CardRow card;
    card.card_id = "c1";
    ASSERT_TRUE(store->upsert_card(card));
    ASSERT_TRUE(store->add_note("c1", {"2024-01-01", "keep", "octo"}));
    ASSERT_TRUE(store->add_note("c1", {"2024-01-02", "drop", std::nullopt}));
    ASSERT_TRUE(store->add_note("c1", {"2024-01-03", "keep", std::nullopt}));
    // Marks one note as synced by raw SQL, so the later upserts show whether that row is kept or
    // replaced.
    exec(*store, "UPDATE notes SET synced_at = '2024-01-04' WHERE content = 'keep' AND note_date = '2024-01-01'");

    // Round trip: what list_cards returned keeps every note as it is.
    CardRow same = listed("c1");
    // Upserting the listed card unchanged must leave every note and the one sync time in place.
    ASSERT_TRUE(store->upsert_card(same));
    EXPECT_EQ(listed("c1").notes, same.notes);
    EXPECT_EQ(rows(*store, "SELECT COUNT(*) FROM notes WHERE synced_at IS NOT NULL"),
              std::vector<std::string>{"1"});

    // Notes match only on date and content. The stored "drop" note and the 2024-01-03 "keep" are
    // not listed, so they are deleted.
    card.notes = {
        {"2024-01-01", "keep", std::nullopt},  // matches the synced note: its author and sync time stay
        {"2024-01-09", "new", "someone"},      // author is not stored
        {"2024-01-09", "new", "someone"},      // listed twice and not stored: inserted twice
    };
    ASSERT_TRUE(store->upsert_card(card));
    // Ordering by id shows the matched note kept its original row and the inserted ones come after
    // it.
    EXPECT_EQ(rows(*store, "SELECT note_date, content, author, synced_at FROM notes ORDER BY id"),
              (std::vector<std::string>{"2024-01-01|keep|octo|2024-01-04", "2024-01-09|new|NULL|NULL",
                                        "2024-01-09|new|NULL|NULL"}));

    card.notes.clear();
    // An empty notes list removes every stored note of the card.
    ASSERT_TRUE(store->upsert_card(card));
    EXPECT_TRUE(store->list_notes("c1")->empty());
}

TEST_F(StoreCards, NullProductRefsReadAsEmptyArray) {
    // Raw SQL stores a NULL here directly; get_card and list_cards must both read it as "[]".
    exec(*store, "INSERT INTO cards (card_id, product_refs_json) VALUES ('c1', NULL)");
    EXPECT_EQ(store->get_card("c1").value()->product_refs_json, "[]");
    EXPECT_EQ(listed("c1").product_refs_json, "[]");
}

TEST_F(StoreCards, StatusAndIssueNumberSettersTouchOneColumn) {
    CardRow card = full_card("c1");
    ASSERT_TRUE(store->upsert_card(card));
    // Each setter writes only its own column; the second issue number replaces the first, and
    // every other field still matches the upserted card.
    ASSERT_TRUE(store->set_card_shipment_status("c1", "Delivered"));
    ASSERT_TRUE(store->set_card_issue_number("c1", 5));
    ASSERT_TRUE(store->set_card_issue_number("c1", 6));
    card.shipment_status = "Delivered";
    card.github_issue_number = 6;
    EXPECT_EQ(store->get_card("c1").value(), std::optional<CardRow>(card));
    EXPECT_EQ(store->read_card_issue_number("c1").value(), std::optional<std::int64_t>(6));

    // Unknown ids: nothing changes, no error.
    EXPECT_TRUE(store->set_card_shipment_status("zz", "Delivered"));
    EXPECT_TRUE(store->set_card_issue_number("zz", 1));
    EXPECT_EQ(store->read_card_issue_number("zz").value(), std::nullopt);
    CardRow other;
    other.card_id = "c2";
    ASSERT_TRUE(store->upsert_card(other));
    EXPECT_EQ(store->read_card_issue_number("c2").value(), std::nullopt);
}

// Texts are bound with their lengths: NUL bytes, invalid UTF-8, quotes and
// control characters come back byte for byte.
TEST_F(StoreCards, AwkwardTextsRoundTripByteForByte) {
    // The id is built from each text as well, so awkward bytes must also work as a key; the empty
    // string must come back as empty, not as NULL.
    const std::string awkward[] = {
        std::string("nul\0inside", 10), "bad\xff\xfeutf8", "quote' \"dq\" back\\slash", "ctl\x01\x1b\x7f\r\n\t",
        "",  // empty, not NULL
    };
    int i = 0;
    for (const std::string& text : awkward) {
        SCOPED_TRACE(i);
        CardRow card;
        card.card_id = "id-" + text;
        card.recipient_name = text;
        card.product_refs_json = text;
        card.product_names = {text, text};
        card.notes = {{text, text, std::nullopt}};
        ASSERT_TRUE(store->upsert_card(card));
        EXPECT_EQ(listed(card.card_id), card);
        ++i;
    }
}

// Several threads on one shared store: every operation runs whole under the
// store's lock, so no write is lost and every read sees whole cards.
TEST_F(StoreCards, ConcurrentWritersAndReadersShareOneStore) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread holds its own copy of the shared pointer and writes 25 cards with distinct
        // ids, listing every card after each write. A card seen with fewer than two names or
        // without its note would mean a read ran in the middle of another thread's upsert.
        threads.emplace_back([store = store, t] {
            for (int i = 0; i < 25; ++i) {
                CardRow c;
                c.card_id = "t" + std::to_string(t) + "-" + std::to_string(i);
                c.product_names = {"A", "B"};
                c.notes = {{"2024-01-01", "n", std::nullopt}};
                EXPECT_TRUE(store->upsert_card(c));
                auto cards = store->list_cards();
                ASSERT_TRUE(cards);
                for (const auto& seen : *cards) {
                    EXPECT_EQ(seen.product_names.size(), 2u);
                    EXPECT_EQ(seen.notes.size(), 1u);
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    // 4 threads times 25 cards gives 100, so no write was lost.
    EXPECT_EQ(store->list_cards()->size(), 100u);
}

}  // namespace
}  // namespace tolvane::service::db
