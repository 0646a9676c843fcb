/*
 * Checks the SQLite store opened by open_store: the tables, columns, defaults and foreign keys of
 * a fresh store, its empty reads, the isolation between stores and the enforcement of foreign
 * keys. Further tests drive run_migrations directly on an in-memory Connection. They check that
 * old status texts are renamed, that a history diverging from the migration list is refused, that
 * a failing migration rolls back only itself, and how migration names are parsed. The rest pin the
 * debug texts of DbError, OpenError and NoteEntry and the error for a NULL read into a
 * non-optional column.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "service/db/migrations.hpp"
#include "service/db/sqlite.hpp"
#include "service/db/store_test_util.hpp"

namespace tolvane::service::db {
namespace {

using testing::exec;
using testing::open_store;
using testing::rows;

// PRAGMA table_info rows: name|type|notnull|dflt_value|pk.
struct TableShape {
    const char* table;
    std::vector<std::string> columns;
    std::vector<std::string> foreign_keys;  // from|table|to|on_delete
};

// Expected shape of each table after all twelve migrations. A pk above 0 gives the column's place
// in the primary key, so serial_instances is keyed on serial_id then product_id. A default shows
// as its SQL text, such as '[]' or 'Created' with its quotes.
const TableShape kSchema[] = {
    {"recipients",
     {"recipient_id|TEXT|0|NULL|1", "github_item_id|TEXT|0|NULL|0", "shopify_customer_id|TEXT|0|NULL|0",
      "discord_username|TEXT|0|NULL|0", "discord_user_id|TEXT|0|NULL|0", "version|INTEGER|1|1|0",
      "purpose|TEXT|0|NULL|0", "purpose_color|TEXT|0|NULL|0", "vision_rx_od|TEXT|0|NULL|0",
      "vision_rx_os|TEXT|0|NULL|0", "product_names|TEXT|0|NULL|0", "product_shopify_urls|TEXT|0|NULL|0",
      "avatar_hash|TEXT|0|NULL|0", "avatar_gh_sha|TEXT|0|NULL|0"},
     {}},
    {"cards",
     {"card_id|TEXT|0|NULL|1", "recipient_id|TEXT|0|NULL|0", "shopify_order_id|TEXT|0|NULL|0",
      "shopify_customer_id|TEXT|0|NULL|0", "recipient_name|TEXT|0|NULL|0", "email|TEXT|0|NULL|0",
      "shipment_status|TEXT|0|NULL|0", "shipment_status_date|TEXT|0|NULL|0", "partial_data|INTEGER|1|0|0",
      "is_unassigned|INTEGER|1|0|0", "unassigned_customer_name|TEXT|0|NULL|0", "last_updated_at|INTEGER|0|NULL|0",
      "product_refs_json|TEXT|0|'[]'|0", "github_issue_number|INTEGER|0|NULL|0",
      "shopify_order_name|TEXT|0|NULL|0"},
     {"recipient_id|recipients|recipient_id|NO ACTION"}},
    {"card_product_names",
     {"id|INTEGER|0|NULL|1", "card_id|TEXT|1|NULL|0", "position|INTEGER|1|NULL|0", "name|TEXT|1|NULL|0"},
     {"card_id|cards|card_id|CASCADE"}},
    {"notes",
     {"id|INTEGER|0|NULL|1", "card_id|TEXT|1|NULL|0", "note_date|TEXT|1|NULL|0", "content|TEXT|1|NULL|0",
      "synced_at|TEXT|0|NULL|0", "author|TEXT|0|NULL|0"},
     {"card_id|cards|card_id|CASCADE"}},
    {"products",
     {"product_id|TEXT|0|NULL|1", "name|TEXT|1|NULL|0", "image_url|TEXT|0|NULL|0",
      "shopify_product_url|TEXT|0|NULL|0", "is_serializable|INTEGER|1|0|0", "github_issue_id|TEXT|0|NULL|0",
      "github_issue_number|INTEGER|0|NULL|0"},
     {}},
    {"serial_instances",
     {"serial_id|TEXT|1|NULL|1", "product_id|TEXT|1|NULL|2", "state|TEXT|1|'Created'|0",
      "assigned_card_id|TEXT|0|NULL|0", "assigned_at|TEXT|0|NULL|0", "github_issue_number|INTEGER|0|NULL|0"},
     {"assigned_card_id|cards|card_id|NO ACTION", "product_id|products|product_id|NO ACTION"}},
    {"archive_records",
     {"card_id|TEXT|0|NULL|1", "archive_state|INTEGER|1|0|0", "archived_at|TEXT|0|NULL|0"},
     {"card_id|cards|card_id|NO ACTION"}},
    {"pending_edits",
     {"id|INTEGER|0|NULL|1", "entity_type|TEXT|1|NULL|0", "entity_id|TEXT|1|NULL|0", "edit_type|TEXT|1|NULL|0",
      "payload|TEXT|1|NULL|0", "created_at|TEXT|1|NULL|0", "retry_count|INTEGER|1|0|0",
      "last_attempted_at|TEXT|0|NULL|0"},
     {}},
};

TEST(StoreSchema, FreshStoreHasTheTwelveMigrationSchemaAndNoRows) {
    auto store = open_store();
    ASSERT_TRUE(store);
    // Besides the eight tables of kSchema, the list holds schema_migrations, the runner's history,
    // and sqlite_sequence, which SQLite adds itself when a table uses AUTOINCREMENT.
    EXPECT_EQ(rows(*store, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"archive_records", "card_product_names", "cards", "notes", "pending_edits",
                                        "products", "recipients", "schema_migrations", "serial_instances",
                                        "sqlite_sequence"}));
    for (const TableShape& t : kSchema) {
        SCOPED_TRACE(t.table);
        // notnull is quoted as an identifier, and COALESCE turns a missing default into the text
        // NULL so it matches the expected strings.
        EXPECT_EQ(rows(*store, fmt::format("SELECT name, type, \"notnull\", COALESCE(dflt_value, 'NULL'), pk "
                                           "FROM pragma_table_info('{}') ORDER BY cid",
                                           t.table)),
                  t.columns);
        // Foreign keys are sorted by their from column, so serial_instances lists assigned_card_id
        // before product_id.
        EXPECT_EQ(rows(*store, fmt::format("SELECT \"from\", \"table\", \"to\", on_delete "
                                           "FROM pragma_foreign_key_list('{}') ORDER BY \"from\"",
                                           t.table)),
                  t.foreign_keys);
        EXPECT_EQ(rows(*store, fmt::format("SELECT COUNT(*) FROM {}", t.table)), std::vector<std::string>{"0"});
    }
    // The store's connection has foreign key enforcement on.
    EXPECT_EQ(rows(*store, "PRAGMA foreign_keys"), std::vector<std::string>{"1"});
    auto history = rows(*store, "SELECT version || ' ' || name FROM schema_migrations ORDER BY version");
    // One history row per migration, numbered 1 to 12, each holding the name without its V and
    // version prefix.
    ASSERT_EQ(history.size(), 12u);
    EXPECT_EQ(history.front(), "1 initial_schema");
    EXPECT_EQ(history.back(), "12 notes_author");
}

TEST(StoreSchema, FreshStoreListsNothingAndFindsNothing) {
    auto store = open_store();
    ASSERT_TRUE(store);
    // Every read of an empty store is expected to succeed with an empty list, nullopt or false.
    EXPECT_TRUE(store->list_cards()->empty());
    EXPECT_EQ(*store->get_card("c1"), std::nullopt);
    EXPECT_EQ(*store->read_card_issue_number("c1"), std::nullopt);
    EXPECT_TRUE(store->list_notes("c1")->empty());
    EXPECT_TRUE(store->list_unsynced_notes("c1")->empty());
    EXPECT_TRUE(store->list_products()->empty());
    EXPECT_EQ(*store->get_product("p1"), std::nullopt);
    EXPECT_EQ(*store->get_unit("s1"), std::nullopt);
    EXPECT_TRUE(store->list_units_for_card("c1")->empty());
    EXPECT_TRUE(store->list_recipients()->empty());
    EXPECT_FALSE(*store->has_pending_edit("card", "c1"));
}

TEST(StoreSchema, TwoStoresAreIndependent) {
    auto first = open_store();
    auto second = open_store();
    ASSERT_TRUE(first && second);
    // A card written to one store is not seen by the other, so each open_store call gets its own
    // database.
    ASSERT_TRUE(first->upsert_card(CardRow{.card_id = "c1"}));
    EXPECT_TRUE(first->get_card("c1")->has_value());
    EXPECT_EQ(*second->get_card("c1"), std::nullopt);
    EXPECT_TRUE(second->list_cards()->empty());
}

TEST(StoreSchema, ColumnDefaultsApplyToRowsWrittenWithoutThem) {
    auto store = open_store();
    ASSERT_TRUE(store);
    exec(*store,
         "INSERT INTO cards (card_id) VALUES ('c1');"
         "INSERT INTO products (product_id, name) VALUES ('p1', 'P');"
         "INSERT INTO serial_instances (serial_id, product_id) VALUES ('s1', 'p1');");
    // Rows inserted without these columns pick up the schema defaults: '[]', 0 and 0 for cards,
    // and Created for units.
    EXPECT_EQ(rows(*store, "SELECT product_refs_json, partial_data, is_unassigned FROM cards"),
              std::vector<std::string>{"[]|0|0"});
    EXPECT_EQ(rows(*store, "SELECT state FROM serial_instances"), std::vector<std::string>{"Created"});
}

TEST(StoreSchema, ForeignKeysHoldOnRawRows) {
    auto store = open_store();
    ASSERT_TRUE(store);
    exec(*store,
         "INSERT INTO products (product_id, name) VALUES ('p1', 'P');"
         "INSERT INTO serial_instances (serial_id, product_id, state) VALUES ('s1', 'p1', 'Available');");
    // Runs raw SQL on the store's own connection through with_connection and returns its result,
    // so the checks can see either success or the SQLite error.
    auto fails = [&](const char* sql) {
        return store->with_connection([&](Connection& c) { return c.execute_batch(sql); });
    };
    // The product has a unit referring to it, so deleting it breaks the foreign key and fails.
    auto r = fails("DELETE FROM products WHERE product_id = 'p1'");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().extended_code, 787);  // SQLITE_CONSTRAINT_FOREIGNKEY
    EXPECT_EQ(r.error().message, "FOREIGN KEY constraint failed");
    // Replacing the product row keeps its units, which refer to it again.
    ASSERT_TRUE(store->upsert_product(ProductRow{.product_id = "p1", .name = "Q"}));
    // The unit s1 is still present after the product is written again.
    EXPECT_EQ(rows(*store, "SELECT serial_id FROM serial_instances"), std::vector<std::string>{"s1"});
    // Cascade: deleting a card takes its names and notes.
    ASSERT_TRUE(store->upsert_card(CardRow{.card_id = "c1", .product_names = {"A"}, .notes = {{"d", "n", {}}}}));
    // Deleting the card succeeds and the cascading keys remove its product name and note, so the
    // two counts sum to zero.
    EXPECT_TRUE(fails("DELETE FROM cards WHERE card_id = 'c1'"));
    EXPECT_EQ(rows(*store, "SELECT (SELECT COUNT(*) FROM notes) + (SELECT COUNT(*) FROM card_product_names)"),
              std::vector<std::string>{"0"});
}

// Statuses written before the renames end as the current texts; the order of
// migrations 8 and 9 makes a card's "Return Initiated" end as "Return Underway"
// while a unit's ends as "Return Created".
TEST(StoreSchema, DataMigrationsRenameOldStatuses) {
    auto conn = Connection::open_in_memory();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch("PRAGMA foreign_keys = ON;"));
    const auto all = store_migrations();
    // Builds the older schema from the first six migrations and fills it with old status texts.
    // The full run then applies only the remaining ones, as the re-run test shows that applied
    // migrations are skipped.
    ASSERT_TRUE(run_migrations(*conn, all.first(6)));
    ASSERT_TRUE(conn->execute_batch(
        "INSERT INTO products (product_id, name) VALUES ('p', 'P');"
        "INSERT INTO cards (card_id, shipment_status) VALUES "
        "('c1', 'Not Shipped'), ('c2', 'Unfulfilled'), ('c3', 'Label Created'), ('c4', 'Shipped'),"
        "('c5', 'Return Initiated'), ('c6', 'Return In Transit'), ('c7', 'Delivered'), ('c8', 'not shipped');"
        "INSERT INTO serial_instances (serial_id, product_id, state) VALUES "
        "('s1', 'p', 'Created'), ('s2', 'p', 'Return Initiated'), ('s3', 'p', 'Return In Transit'),"
        "('s4', 'p', 'Created ');"));
    ASSERT_TRUE(run_migrations(*conn, all));
    SqliteStore store(std::move(*conn));
    // Matching is exact, so the lowercase not shipped and the unit state with a trailing space are
    // left as they were. Not Shipped and Unfulfilled both become Preparing, and Label Created and
    // Shipped both become Packing.
    EXPECT_EQ(rows(store, "SELECT card_id || ':' || shipment_status FROM cards ORDER BY card_id"),
              (std::vector<std::string>{"c1:Preparing", "c2:Preparing", "c3:Packing", "c4:Packing",
                                        "c5:Return Underway", "c6:Return Underway", "c7:Delivered",
                                        "c8:not shipped"}));
    EXPECT_EQ(rows(store, "SELECT serial_id || ':' || state FROM serial_instances ORDER BY serial_id"),
              (std::vector<std::string>{"s1:Available", "s2:Return Created", "s3:Return Underway", "s4:Created "}));
}

// One way of altering the recorded history, with the error kind the next run must report.
struct RunnerCase {
    const char* name;
    const char* tamper;  // SQL run on the history after a full migration
    DbErrorKind expected;
};

// Lets GoogleTest print a failing parameter as its case name rather than as raw bytes.
void PrintTo(const RunnerCase& c, std::ostream* os) { *os << c.name; }

class StoreMigrationRunner : public ::testing::TestWithParam<RunnerCase> {};

TEST_P(StoreMigrationRunner, RefusesADivergingHistory) {
    auto conn = Connection::open_in_memory();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(run_migrations(*conn, store_migrations()));
    ASSERT_TRUE(conn->execute_batch(GetParam().tamper));
    // Running the same list on the altered history must fail with the case's kind.
    auto again = run_migrations(*conn, store_migrations());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, GetParam().expected) << debug_form(again.error());
}

// A changed checksum or name of an applied version counts as diverged, and a recorded version the
// list lacks counts as missing. The last argument names each instantiation after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreMigrationRunner,
    ::testing::Values(
        RunnerCase{"ChecksumDiffers", "UPDATE schema_migrations SET checksum = '0' WHERE version = 3",
                   DbErrorKind::MigrationDiverged},
        RunnerCase{"NameDiffers", "UPDATE schema_migrations SET name = 'other' WHERE version = 3",
                   DbErrorKind::MigrationDiverged},
        RunnerCase{"RecordedMigrationMissing",
                   "INSERT INTO schema_migrations VALUES (13, 'later', '2026-01-01T00:00:00Z', '0')",
                   DbErrorKind::MigrationMissing}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(StoreMigrationRunnerRun, ReRunAppliesNothingAndChangedSqlIsRefused) {
    auto conn = Connection::open_in_memory();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(run_migrations(*conn, store_migrations()));
    // A second run over a fully migrated store succeeds without applying anything.
    ASSERT_TRUE(run_migrations(*conn, store_migrations())) << "already applied: nothing to do";

    std::vector<Migration> edited(store_migrations().begin(), store_migrations().end());
    // Changing only the SQL of the applied fifth migration makes it diverge from the history, and
    // the message names that migration.
    edited[4].sql = "ALTER TABLE cards ADD COLUMN product_refs_json TEXT DEFAULT '{}';";
    auto r = run_migrations(*conn, edited);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, DbErrorKind::MigrationDiverged);
    EXPECT_NE(r.error().message.find("V005__card_product_refs"), std::string::npos) << r.error().message;
}

TEST(StoreMigrationRunnerRun, FailingMigrationRollsBackOnlyItself) {
    auto conn = Connection::open_in_memory();
    ASSERT_TRUE(conn);
    // The second migration creates b and then fails on a missing table.
    const Migration list[] = {
        {"V001__first", "CREATE TABLE a (x TEXT);"},
        {"V002__broken", "CREATE TABLE b (y TEXT); INSERT INTO nowhere VALUES (1);"},
    };
    auto r = run_migrations(*conn, list);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, DbErrorKind::MigrationFailed);
    EXPECT_EQ(r.error().code, 1);  // SQLITE_ERROR
    // The error keeps SQLite's primary code and message, prefixed with the full migration name.
    EXPECT_EQ(r.error().message, "Failed to apply migration V002__broken: no such table: nowhere");
    SqliteStore store(std::move(*conn));
    // Table a and its history row stay, while b, created inside the failing migration, is rolled
    // back with it.
    EXPECT_EQ(rows(store, "SELECT name FROM sqlite_master WHERE name IN ('a', 'b')"), std::vector<std::string>{"a"});
    EXPECT_EQ(rows(store, "SELECT name FROM schema_migrations"), std::vector<std::string>{"first"});
}

TEST(StoreMigrationRunnerRun, NamesMustBeVersionedAndInOrder) {
    struct Case {
        const char* name;
        bool ok;
    };
    // Accepted names are V, digits giving a nonzero version, two underscores and a lowercase name.
    // The rejected cases are one digit, version zero, a lowercase v, one underscore, an empty
    // name, an uppercase letter and a letter among the digits.
    const Case cases[] = {{"V001__initial_schema", true}, {"V012__notes_author", true}, {"V1__x", false},
                          {"V000__zero", false},          {"v001__x", false},           {"V001_x", false},
                          {"V001__", false},              {"V001__Upper", false},       {"V00a__x", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(parse_migration_name(c.name).has_value(), c.ok) << c.name;
    }
    auto parsed = parse_migration_name("V012__notes_author");
    ASSERT_TRUE(parsed);
    // The version is read from the digits and the name is what follows the two underscores.
    EXPECT_EQ(parsed->version, 12);
    EXPECT_EQ(parsed->name, "notes_author");

    auto conn = Connection::open_in_memory();
    ASSERT_TRUE(conn);
    const Migration out_of_order[] = {{"V002__b", "SELECT 1;"}, {"V001__a", "SELECT 1;"}};
    auto r = run_migrations(*conn, out_of_order);
    ASSERT_FALSE(r);
    // Versions out of order are reported under the same kind as a malformed name.
    EXPECT_EQ(r.error().kind, DbErrorKind::MigrationInvalidName);
}

TEST(StoreErrors, DebugFormsAreStructural) {
    const DbError fk{DbErrorKind::Sqlite, 19, 787, "FOREIGN KEY constraint failed"};
    // The debug text is the kind, both codes and the escaped, quoted message; to_string gives the
    // bare message.
    EXPECT_EQ(debug_form(fk), R"(Sqlite(19, 787, "FOREIGN KEY constraint failed"))");
    EXPECT_EQ(to_string(fk), "FOREIGN KEY constraint failed");
    EXPECT_EQ(debug_form(DbError{DbErrorKind::MigrationMissing, 0, 0, "a \"b\"\n"}),
              R"(MigrationMissing(0, 0, "a \"b\"\n"))");
    // An OpenError wraps its inner error's debug text in the name of its source.
    EXPECT_EQ(debug_form(OpenError{OpenError::Source::Migration, fk}),
              R"(Migration(Sqlite(19, 787, "FOREIGN KEY constraint failed")))");
    // A NoteEntry prints as a struct, with an absent author as None and a present one as Some with
    // its quoted text.
    EXPECT_EQ(debug_form(NoteEntry{"2024-03-01", "say \"hi\"\tnow", std::nullopt}),
              R"(NoteEntry { date: "2024-03-01", content: "say \"hi\"\tnow", author: None })");
    EXPECT_EQ(debug_form(NoteEntry{"d", "c", std::string("octo")}),
              R"(NoteEntry { date: "d", content: "c", author: Some("octo") })");
}

// SQLite lets a TEXT primary key hold NULL; reading such a row into the
// non-optional card id is a type error, not a crash or an empty id.
TEST(StoreErrors, NullInANonOptionalColumnIsATypeError) {
    auto store = open_store();
    ASSERT_TRUE(store);
    // Raw SQL puts a NULL into the card_id key, which the typed read then refuses.
    exec(*store, "INSERT INTO cards (card_id) VALUES (NULL)");
    auto r = store->list_cards();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, DbErrorKind::ColumnType);
    // The message gives the found type, column index, column name and expected type.
    EXPECT_EQ(r.error().message, "Invalid column type Null at index 0, name card_id, expected Text");
    EXPECT_EQ(debug_form(r.error()),
              R"(ColumnType(20, 20, "Invalid column type Null at index 0, name card_id, expected Text"))");
}

}  // namespace
}  // namespace tolvane::service::db
