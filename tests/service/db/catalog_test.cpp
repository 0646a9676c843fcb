/*
 * Checks how the SQLite store keeps products, serial units and recipients. Rows go in and out
 * through the store's upsert, get, list, delete and update methods. Raw SQL through testing::rows
 * and testing::exec reads or sets columns that the row types do not show. Each test starts from
 * the two-card fixture, so units may point at cards c1 and c2, while any other card or product id
 * fails the foreign key.
 */
#include <gtest/gtest.h>

#include "service/db/sqlite.hpp"
#include "service/db/store_test_util.hpp"

namespace tolvane::service::db {
namespace {

using testing::rows;

// Adds only row builders; the store and its cards come from StoreWithTwoCards.
class StoreCatalog : public testing::StoreWithTwoCards {
protected:
    // Leaves every other field at its default, so comparing with a stored row also checks that
    // those columns came back empty.
    static ProductRow product(std::string id, std::string name) {
        ProductRow p;
        p.product_id = std::move(id);
        p.name = std::move(name);
        return p;
    }
    // Card, time and issue default to absent, so unit("s1", "p1", "Available") is an unassigned
    // unit.
    static UnitRow unit(std::string serial, std::string product, std::string state,
                        std::optional<std::string> card = std::nullopt, std::optional<std::string> at = std::nullopt,
                        std::optional<std::int64_t> issue = std::nullopt) {
        return UnitRow{std::move(serial), std::move(product), std::move(state), std::move(card), std::move(at), issue};
    }
};

TEST_F(StoreCatalog, ProductsListByNameBytesAndReplaceWhole) {
    ProductRow beta{"p1", "Beta", "https://img/b.png", "https://admin/b", 11};
    ASSERT_TRUE(store->upsert_product(beta));
    ASSERT_TRUE(store->upsert_product(product("p2", "alpha")));
    ASSERT_TRUE(store->upsert_product(product("p3", "Alpha")));
    auto listed = store->list_products();
    ASSERT_TRUE(listed);
    std::vector<std::string> names;
    for (const auto& p : *listed) names.push_back(p.name);
    // Names sort by bytes, not ignoring case: 'A' (0x41) and 'B' (0x42) come before 'a' (0x61), so
    // "alpha" lands last.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Beta", "alpha"}));
    EXPECT_EQ(store->get_product("p1").value(), std::optional<ProductRow>(beta));
    // No ProductRow built here sets this column, yet every row holds 1.
    EXPECT_EQ(rows(*store, "SELECT DISTINCT is_serializable FROM products"), std::vector<std::string>{"1"});

    // Replacing keeps the units and clears what the new row lacks.
    ASSERT_TRUE(store->upsert_unit(unit("s1", "p1", "Available")));
    // Given a value straight in SQL so that the replace below has something to clear.
    testing::exec(*store, "UPDATE products SET github_issue_id = 'I_1' WHERE product_id = 'p1'");
    ASSERT_TRUE(store->upsert_product(product("p1", "Beta 2")));
    EXPECT_EQ(store->get_product("p1").value(), std::optional<ProductRow>(product("p1", "Beta 2")));
    EXPECT_EQ(rows(*store, "SELECT COALESCE(github_issue_id, 'NULL') FROM products WHERE product_id = 'p1'"),
              std::vector<std::string>{"NULL"});
    // The replace did not delete the unit that points at p1.
    EXPECT_TRUE(store->get_unit("s1").value().has_value());
}

TEST_F(StoreCatalog, ProductsWithEqualNamesListInRowOrder) {
    // Inserted as p2, p3, p1: with equal names the listing falls back to row order, not id order.
    for (const char* id : {"p2", "p3", "p1"}) ASSERT_TRUE(store->upsert_product(product(id, "Same")));
    ASSERT_TRUE(store->upsert_product(product("p3", "Same")));  // replaced: a new row
    ASSERT_TRUE(store->upsert_product(product("p0", "Other")));
    auto listed = store->list_products();
    ASSERT_TRUE(listed);
    std::vector<std::string> ids;
    for (const auto& p : *listed) ids.push_back(p.product_id);
    // Traced: "Other" sorts before "Same", so p0 leads; the "Same" rows follow as they now stand,
    // p2 and p1, with p3 last after its replacement.
    EXPECT_EQ(ids, (std::vector<std::string>{"p0", "p2", "p1", "p3"}));
}

TEST_F(StoreCatalog, DeleteProductTakesItsUnitsOnly) {
    ASSERT_TRUE(store->upsert_product(product("p1", "One")));
    ASSERT_TRUE(store->upsert_product(product("p2", "Two")));
    ASSERT_TRUE(store->upsert_unit(unit("s1", "p1", "Assigned", "c1")));
    ASSERT_TRUE(store->upsert_unit(unit("s2", "p1", "Available")));
    // Serial s1 now exists under both p1 and p2, so a unit is told apart by serial and product
    // together.
    ASSERT_TRUE(store->upsert_unit(unit("s1", "p2", "Available")));
    ASSERT_TRUE(store->delete_product("p1"));
    EXPECT_EQ(store->get_product("p1").value(), std::nullopt);
    // Both p1 units go, including the one assigned to c1, while s1 under p2 stays.
    EXPECT_EQ(rows(*store, "SELECT serial_id || '@' || product_id FROM serial_instances"),
              std::vector<std::string>{"s1@p2"});
    // Deleting an absent id still reports success, not a not-found error.
    EXPECT_TRUE(store->delete_product("never")) << "an unknown product changes nothing";
}

TEST_F(StoreCatalog, UnitUpsertKeepsStateAndTheFirstAssignment) {
    ASSERT_TRUE(store->upsert_product(product("p1", "One")));
    ASSERT_TRUE(store->upsert_unit(unit("s1", "p1", "Available", std::nullopt, std::nullopt, 5)));
    ASSERT_TRUE(store->upsert_unit(unit("s1", "p1", "Delivered", "c1", "t1", 9)));
    // The second upsert changed neither the state nor the issue (still 5, not 9); it filled only
    // the card and time, which were empty.
    EXPECT_EQ(store->get_unit("s1").value(), std::optional<UnitRow>(unit("s1", "p1", "Available", "c1", "t1", 5)));
    ASSERT_TRUE(store->upsert_unit(unit("s1", "p1", "Returned", "c2", "t2")));
    // Once card and time are set, later values (c2, t2) are ignored, and an absent issue does not
    // clear 5.
    EXPECT_EQ(store->get_unit("s1").value(), std::optional<UnitRow>(unit("s1", "p1", "Available", "c1", "t1", 5)));
    // Each assignment column fills on its own.
    testing::exec(*store, "UPDATE serial_instances SET assigned_at = NULL");
    ASSERT_TRUE(store->upsert_unit(unit("s1", "p1", "Returned", "c2", "t3")));
    // With only assigned_at emptied, t3 fills it while the card stays c1 rather than becoming c2.
    EXPECT_EQ(store->get_unit("s1").value(), std::optional<UnitRow>(unit("s1", "p1", "Available", "c1", "t3", 5)));
}

TEST_F(StoreCatalog, UnitStateUpdateWritesAllThreeColumnsUnderEveryProduct) {
    ASSERT_TRUE(store->upsert_product(product("p2", "Two")));
    ASSERT_TRUE(store->upsert_product(product("p1", "One")));
    ASSERT_TRUE(store->upsert_unit(unit("s1", "p2", "Assigned", "c1", "t1")));
    ASSERT_TRUE(store->upsert_unit(unit("s1", "p1", "Assigned", "c1", "t1")));
    EXPECT_EQ(store->get_unit("s1").value()->product_id, "p1") << "the lowest product id wins";

    // An absent card and time are written as NULL rather than kept, and the update reaches both
    // rows for s1.
    ASSERT_TRUE(store->update_unit_state("s1", "Return Created", std::nullopt, std::nullopt));
    EXPECT_EQ(rows(*store, "SELECT product_id || ':' || state || ':' || COALESCE(assigned_card_id, 'NULL') || ':' || "
                           "COALESCE(assigned_at, 'NULL') FROM serial_instances ORDER BY product_id"),
              (std::vector<std::string>{"p1:Return Created:NULL:NULL", "p2:Return Created:NULL:NULL"}));
    // An unknown serial matches no row and still reports success.
    EXPECT_TRUE(store->update_unit_state("nope", "Available", std::nullopt, std::nullopt));
}

TEST_F(StoreCatalog, UnitsForACardComeInInsertionOrder) {
    ASSERT_TRUE(store->upsert_product(product("p1", "One")));
    // Inserted as z, a, m, so listing in serial order would differ from insertion order.
    for (const char* s : {"z", "a", "m"}) ASSERT_TRUE(store->upsert_unit(unit(s, "p1", "Assigned", "c1", "t")));
    ASSERT_TRUE(store->upsert_unit(unit("b", "p1", "Assigned", "c2", "t")));
    ASSERT_TRUE(store->update_unit_state("a", "Packing", "c1", "t2"));
    auto units = store->list_units_for_card("c1");
    ASSERT_TRUE(units);
    std::vector<std::string> serials;
    for (const auto& u : *units) serials.push_back(u.serial_id + ":" + u.state);
    // c2's unit b is left out; a shows its new state in its old position.
    EXPECT_EQ(serials, (std::vector<std::string>{"z:Assigned", "a:Packing", "m:Assigned"}));
}

TEST_F(StoreCatalog, ForeignKeyFailuresChangeNothing) {
    ASSERT_TRUE(store->upsert_product(product("p1", "One")));
    ASSERT_TRUE(store->upsert_unit(unit("s1", "p1", "Available")));
    struct Case {
        const char* what;
        DbResult<void> result;
    };
    // Each call runs while the array is built, in this order, before any check; the failed s1
    // update leaves s1 as inserted.
    Case cases[] = {
        {"unit of an unknown product", store->upsert_unit(unit("s2", "nope", "Available"))},
        {"unit assigned to an unknown card", store->upsert_unit(unit("s3", "p1", "Assigned", "nope"))},
        {"state update to an unknown card", store->update_unit_state("s1", "Assigned", "nope", "t")},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.result) << c.what;
        // 787 is SQLite's extended result code for a foreign-key constraint failure.
        EXPECT_EQ(c.result.error().extended_code, 787) << c.what;
    }
    EXPECT_EQ(store->get_unit("s1").value(), std::optional<UnitRow>(unit("s1", "p1", "Available")));
    EXPECT_EQ(rows(*store, "SELECT COUNT(*) FROM serial_instances"), std::vector<std::string>{"1"});
}

TEST_F(StoreCatalog, RecipientUpsertKeepsDiscordIdAndAvatarsWhenAbsent) {
    RecipientUpsert first{"r1",  "item1", "ada",        "111",        "Research", "#ff0000",
                          "-1.5", "-2.0", "Lens,Frame", "u1,u2",      "hash1",    "sha1"};
    ASSERT_TRUE(store->upsert_recipient(first));
    // Only the id and the two product lists are set; every other field is absent.
    RecipientUpsert second;
    second.recipient_id = "r1";
    second.product_names = "";
    second.product_shopify_urls = "u3";
    ASSERT_TRUE(store->upsert_recipient(second));

    auto listed = store->list_recipients();
    ASSERT_TRUE(listed);
    RecipientRow expected;
    expected.recipient_id = "r1";
    // discord_user_id and both avatar fields keep the first upsert's values; every other field the
    // second upsert left out is now empty, and the empty product_names is stored as given.
    expected.discord_user_id = "111";
    expected.product_names = "";
    expected.product_shopify_urls = "u3";
    expected.avatar_hash = "hash1";
    expected.avatar_gh_sha = "sha1";
    EXPECT_EQ(*listed, std::vector<RecipientRow>{expected});

    // Present values do overwrite the kept columns.
    second.discord_user_id = "222";
    second.avatar_gh_sha = "sha2";
    ASSERT_TRUE(store->upsert_recipient(second));
    EXPECT_EQ(store->list_recipients()->front().discord_user_id, "222");
    EXPECT_EQ(store->list_recipients()->front().avatar_gh_sha, "sha2");
    // shopify_customer_id was never set, and version stays 1 after three upserts of r1.
    EXPECT_EQ(rows(*store, "SELECT COALESCE(shopify_customer_id, 'NULL'), version FROM recipients"),
              std::vector<std::string>{"NULL|1"});
}

TEST_F(StoreCatalog, RecipientsListInKeyByteOrder) {
    // Chosen so byte order (A, B, a, a0, b) differs from both insertion order and order that
    // ignores case; a0 follows a because the shorter prefix sorts first.
    for (const char* id : {"b", "B", "a", "A", "a0"}) {
        RecipientUpsert r;
        r.recipient_id = id;
        ASSERT_TRUE(store->upsert_recipient(r));
    }
    std::vector<std::string> ids;
    auto listed = store->list_recipients();
    ASSERT_TRUE(listed);
    for (const auto& r : *listed) ids.push_back(r.recipient_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"A", "B", "a", "a0", "b"}));
}

}  // namespace
}  // namespace tolvane::service::db
