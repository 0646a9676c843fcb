/*
 * Exercises the in-memory catalog repository and the catalog functions built on it. Each save
 * checks an expected version against the stored one, kept per record kind, and returns the new
 * version or a VersionConflict. catalog_add_item creates an active item under a random UUID, and
 * catalog_search_items returns summaries of active items matching a query. catalog_remove_item
 * deactivates an item or reports NotFound as a ServiceError with a structural debug text.
 */
#include <gtest/gtest.h>

#include <set>

#include "service/db/repository.hpp"

namespace tolvane::service::db {
namespace {

// Compares by name set so the checks ignore the order in which search returns its summaries.
std::set<std::string> names_of(const std::vector<ItemSummary>& found) {
    std::set<std::string> out;
    for (const auto& s : found) out.insert(s.name);
    return out;
}

TEST(CatalogRepository, SaveCountsVersionsAndRefusesAStaleOne) {
    InMemoryRepository repo;
    // The first save ignores the expected version and whatever the record carries.
    ItemRecord item{.id = "i1", .package_id = "p", .name = "first", .version = 42};
    // The first save returns 1 although 7 was expected and the record says 42; the second,
    // expecting 1, matches and returns 2.
    ASSERT_EQ(repo.save_item(item, 7), 1);
    item.name = "second";
    ASSERT_EQ(repo.save_item(item, 1), 2);
    item.name = "stale";
    // Expecting 1 when 2 is stored fails, and the stored record below keeps the second name and
    // version 2.
    const auto conflict = repo.save_item(item, 1);
    ASSERT_FALSE(conflict.has_value());
    EXPECT_EQ(conflict.error(), (VersionConflict{.expected = 1, .actual = 2}));
    const auto stored = repo.get_item("i1");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->name, "second");
    EXPECT_EQ(stored->version, 2);
}

TEST(CatalogRepository, EachRecordKindKeepsItsOwnVersions) {
    InMemoryRepository repo;
    // The same id in the three maps never collides.
    EXPECT_EQ(repo.save_recipient(RecipientRecord{.id = "x"}, 0), 1);
    EXPECT_EQ(repo.save_package(PackageRecord{.id = "x", .recipient_id = "x"}, 0), 1);
    EXPECT_EQ(repo.save_package(PackageRecord{.id = "x", .recipient_id = "x"}, 1), 2);
    EXPECT_EQ(repo.save_item(ItemRecord{.id = "x"}, 0), 1);
    // Recipient x sits at version 1 and package x at 2, so these conflicts report each kind's own
    // count.
    EXPECT_EQ(repo.save_recipient(RecipientRecord{.id = "x"}, 2).error(),
              (VersionConflict{.expected = 2, .actual = 1}));
    EXPECT_EQ(repo.save_package(PackageRecord{.id = "x"}, 1).error(),
              (VersionConflict{.expected = 1, .actual = 2}));
}

TEST(CatalogItems, AddedItemIsActiveWithVersionOneUnderAUuidV4) {
    InMemoryRepository repo;
    const auto id = catalog_add_item(repo, "pkg-r3", "New Widget", std::nullopt, std::nullopt);
    ASSERT_TRUE(id.has_value());
    // Checks the textual UUID layout: 36 characters, dashes at offsets 8, 13, 18 and 23, and
    // lowercase hex elsewhere. The version digit 4 sits at offset 14 and a variant digit of 8, 9,
    // a or b at offset 19.
    ASSERT_EQ(id->size(), 36u);
    for (std::size_t i = 0; i < id->size(); ++i) {
        const char c = (*id)[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(c, '-') << *id;
        } else {
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << *id;
        }
    }
    EXPECT_EQ((*id)[14], '4') << "version nibble of " << *id;
    EXPECT_NE(std::string("89ab").find((*id)[19]), std::string::npos) << "variant of " << *id;

    const auto item = repo.get_item(*id);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(*item, (ItemRecord{.id = *id, .package_id = "pkg-r3", .name = "New Widget",
                                 .version = 1, .is_active = true}));

    // A second item with the same package and name gets a new id, so adding does not deduplicate.
    const auto other = catalog_add_item(repo, "pkg-r3", "New Widget", "a", "b");
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(*other, *id);
}

TEST(CatalogItems, SearchMatchesLowerCasedSubstringsOfActiveItems) {
    InMemoryRepository repo;
    const auto widget = catalog_add_item(repo, "p", "Widget", "blue", std::nullopt).value();
    catalog_add_item(repo, "p", "Gadget", std::nullopt, "v2").value();
    catalog_add_item(repo, "p", "éclair", std::nullopt, std::nullopt).value();
    const auto gone = catalog_add_item(repo, "p", "Widget Pro", std::nullopt, std::nullopt).value();
    ASSERT_TRUE(catalog_remove_item(repo, gone).has_value());

    struct Case {
        std::string query;
        std::set<std::string> names;
    };
    // Matching ignores case for non-ASCII letters too, as ÉCLAIR finds éclair. The empty query
    // returns every active item, and pro finds nothing because Widget Pro was removed.
    const Case cases[] = {
        {"widget", {"Widget"}},
        {"WIDGET", {"Widget"}},
        {"idg", {"Widget"}},
        {"dget", {"Widget", "Gadget"}},
        {"", {"Widget", "Gadget", "éclair"}},
        {"ÉCLAIR", {"éclair"}},
        {"pro", {}},
        {"x", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(names_of(catalog_search_items(repo, c.query)), c.names) << "query " << c.query;
    }

    const auto found = catalog_search_items(repo, "WIDG");
    ASSERT_EQ(found.size(), 1u);
    // The summary's first_detail comes from the fourth argument given to catalog_add_item.
    EXPECT_EQ(found[0], (ItemSummary{.id = widget, .name = "Widget", .first_detail = "blue"}));
}

TEST(CatalogItems, RemovalDeactivatesButKeepsTheRecord) {
    InMemoryRepository repo;
    const auto id = catalog_add_item(repo, "p", "Widget", std::nullopt, std::nullopt).value();
    ASSERT_TRUE(catalog_remove_item(repo, id).has_value());
    const auto item = repo.get_item(id);
    ASSERT_TRUE(item.has_value());
    EXPECT_FALSE(item->is_active);
    // Deactivation leaves the version at 1 and drops the item from list_active_items.
    EXPECT_EQ(item->version, 1);
    EXPECT_TRUE(repo.list_active_items().empty());
    // Removing it again still finds the record.
    EXPECT_TRUE(catalog_remove_item(repo, id).has_value());
}

TEST(CatalogItems, RemovalOfAnUnknownIdIsNotFoundWithItsDebugText) {
    InMemoryRepository repo;
    catalog_add_item(repo, "p", "Widget", std::nullopt, std::nullopt).value();
    struct Case {
        std::string id, message, debug;
    };
    // The message is item, the id and not found; the debug text wraps it in NotFound with quotes,
    // backslashes and newlines escaped.
    const Case cases[] = {
        {"missing-id", "item missing-id not found", R"(NotFound("item missing-id not found"))"},
        {"a\"b", "item a\"b not found", R"(NotFound("item a\"b not found"))"},
        {"back\\slash\n", "item back\\slash\n not found", R"(NotFound("item back\\slash\n not found"))"},
    };
    for (const Case& c : cases) {
        const auto result = catalog_remove_item(repo, c.id);
        ASSERT_FALSE(result.has_value()) << c.id;
        EXPECT_EQ(result.error(), (ServiceError{ServiceError::Kind::NotFound, c.message}));
        EXPECT_EQ(debug_form(result.error()), c.debug);
    }
    // The repository call reports an unknown id as false, and the failed removals left the one
    // added item active.
    EXPECT_FALSE(repo.deactivate_item("missing-id"));
    EXPECT_EQ(repo.list_active_items().size(), 1u);
}

TEST(CatalogItems, ServiceErrorDebugFormNamesEachVariant) {
    // Each kind prints as its name around the quoted message, even an empty one.
    EXPECT_EQ(debug_form(ServiceError{ServiceError::Kind::Conflict, "c"}), R"(Conflict("c"))");
    EXPECT_EQ(debug_form(ServiceError{ServiceError::Kind::Unavailable, ""}), R"(Unavailable(""))");
}

}  // namespace
}  // namespace tolvane::service::db
