#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "service/db/indexes.hpp"
#include "service/db/migrations.hpp"
#include "service/db/sqlite.hpp"
#include "service/db/store_test_util.hpp"

namespace tolvane::service::db {
namespace {

using testing::open_store;
using testing::rows;

// The released history, checksums included: a changed text, a new entry or a
// different order would make a store file written by an older build diverge.
TEST(StoreHistory, HoldsExactlyTheTwelveReleasedMigrations) {
    const std::vector<std::string> released = {
        "1|initial_schema|b8cd08e526cdf618",          "2|add_recipient_columns|c1ebde2789b51026",
        "3|add_avatar_hash|298b02344e12b90a",         "4|products_schema_fix|66baca85709bc5d8",
        "5|card_product_refs|e41b47236ab7e4cb",       "6|card_issue_and_note_sync|383c008135c1a513",
        "7|serial_state_rename|b268e8432363c1ba",     "8|shipment_status_rename|8247c08f0f78564b",
        "9|return_underway_rename|99ba41fb36571b6f",  "10|return_created_rename|52534661eaa61a06",
        "11|add_shopify_order_name|4237c035ab230d07", "12|notes_author|77297a9aaa603f3a",
    };
    std::vector<std::string> built_in;
    for (const Migration& m : store_migrations()) {
        auto parsed = parse_migration_name(m.name);
        ASSERT_TRUE(parsed) << m.name;
        built_in.push_back(fmt::format("{}|{}|{}", parsed->version, parsed->name, migration_checksum(m)));
    }
    EXPECT_EQ(built_in, released);

    auto store = open_store();
    ASSERT_TRUE(store);
    EXPECT_EQ(rows(*store, "SELECT version || '|' || name || '|' || checksum FROM schema_migrations ORDER BY version"),
              released);
}

// Every secondary index is named idx_{table}_{columns} after what it covers.
TEST(StoreIndexes, OpenCreatesEveryIndexUnderItsConventionalName) {
    auto store = open_store();
    ASSERT_TRUE(store);
    const auto described = rows(*store,
                                "SELECT m.name, m.tbl_name, group_concat(i.name, '_') FROM sqlite_master m, "
                                "pragma_index_info(m.name) i WHERE m.type = 'index' AND m.sql IS NOT NULL "
                                "GROUP BY m.name ORDER BY m.name");
    std::vector<std::string> names;
    for (const std::string& row : described) {
        const auto first = row.find('|');
        const auto second = row.find('|', first + 1);
        const std::string name = row.substr(0, first);
        EXPECT_EQ(name, fmt::format("idx_{}_{}", row.substr(first + 1, second - first - 1), row.substr(second + 1)));
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"idx_card_product_names_card_id_position", "idx_notes_card_id",
                                               "idx_pending_edits_entity_id_edit_type",
                                               "idx_serial_instances_assigned_card_id",
                                               "idx_serial_instances_product_id"}));
    // Creating them again on an open store is a no-op, not an error.
    EXPECT_TRUE(store->with_connection([](Connection& c) { return create_store_indexes(c); }));
}

// A failure part way leaves no index behind and no transaction open.
TEST(StoreIndexes, FailedCreationTakesBackTheIndexesItMade) {
    auto conn = Connection::open_in_memory();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE notes (card_id TEXT);"
                                    "CREATE TABLE card_product_names (card_id TEXT, position INTEGER);"));
    auto created = create_store_indexes(*conn);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind, DbErrorKind::Sqlite);
    EXPECT_EQ(created.error().message, "no such table: main.serial_instances");
    SqliteStore store(std::move(*conn));
    EXPECT_TRUE(rows(store, "SELECT name FROM sqlite_master WHERE type = 'index'").empty());
    EXPECT_TRUE(store.with_connection([](Connection& c) { return c.execute_batch("BEGIN; COMMIT;"); }))
        << "the failed creation left its transaction open";
}

// Collects the text of every statement that the connection runs while set.
class StatementRecorder {
public:
    explicit StatementRecorder(sqlite3* db) : db_(db) { sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &record, this); }
    ~StatementRecorder() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    StatementRecorder(const StatementRecorder&) = delete;
    StatementRecorder& operator=(const StatementRecorder&) = delete;

    std::vector<std::string> take() { return std::exchange(seen_, {}); }

private:
    static int record(unsigned, void* self, void* stmt, void*) {
        static_cast<StatementRecorder*>(self)->seen_.emplace_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
        return 0;
    }
    sqlite3* db_;
    std::vector<std::string> seen_;
};

// The plan lines of `sql` that read a whole stored table, or build a
// temporary index by reading one: a table-valued function (json_each) and a
// constant row are no stored tables.
std::vector<std::string> scans_in_plan(SqliteStore& store, const std::string& sql) {
    std::vector<std::string> found;
    for (const std::string& line : rows(store, "EXPLAIN QUERY PLAN " + sql)) {
        const std::string detail = line.substr(line.rfind('|') + 1);
        const bool scan = detail.starts_with("SCAN ") && detail.find("VIRTUAL TABLE") == std::string::npos &&
                          detail != "SCAN CONSTANT ROW";
        if (scan || detail.find("AUTOMATIC") != std::string::npos) found.push_back(detail);
    }
    return found;
}

struct Operation {
    const char* name;
    std::function<void(SqliteStore&)> run;
};

void ok(const auto& result) { ASSERT_TRUE(result.has_value()) << debug_form(result.error()); }

// Every operation that works on one card, note, product, unit, recipient or
// entity, driven through each of its statements (the conditional ones
// included). The whole-table listings read every row anyway and are not here.
const std::vector<Operation>& keyed_operations() {
    static const std::vector<Operation> ops = {
        {"upsert_card",
         [](SqliteStore& s) {
             ok(s.upsert_card(CardRow{.card_id = "c3", .recipient_id = "r1", .product_names = {"A", "B"},
                                      .notes = {{"d1", "kept", {}}, {"d1", "dropped", {}}}}));
             ok(s.upsert_card(CardRow{.card_id = "c3", .recipient_id = "r1", .product_names = {"C"},
                                      .notes = {{"d1", "kept", {}}, {"d2", "new", {}}}}));
         }},
        {"get_card", [](SqliteStore& s) { ok(s.get_card("c1")); }},
        {"set_card_issue_number", [](SqliteStore& s) { ok(s.set_card_issue_number("c1", 7)); }},
        {"read_card_issue_number", [](SqliteStore& s) { ok(s.read_card_issue_number("c1")); }},
        {"set_card_shipment_status", [](SqliteStore& s) { ok(s.set_card_shipment_status("c1", "Delivered")); }},
        {"add_note", [](SqliteStore& s) { ok(s.add_note("c1", {"d1", "local", {}})); }},
        {"list_notes", [](SqliteStore& s) { ok(s.list_notes("c1")); }},
        {"list_unsynced_notes", [](SqliteStore& s) { ok(s.list_unsynced_notes("c1")); }},
        {"mark_note_synced", [](SqliteStore& s) { ok(s.mark_note_synced(1, "2024-01-01")); }},
        {"upsert_notes_for_card",
         [](SqliteStore& s) {
             const std::vector<NoteEntry> entries = {{"d2", "local", {}}, {"d2", "fetched", "octo"}};
             ok(s.upsert_notes_for_card("c1", entries));
             ok(s.upsert_notes_for_card("c2", {}));
         }},
        {"upsert_product",
         [](SqliteStore& s) {
             ok(s.upsert_product(ProductRow{.product_id = "p2", .name = "New"}));
             ok(s.upsert_product(ProductRow{.product_id = "p1", .name = "Replaced"}));
         }},
        {"get_product", [](SqliteStore& s) { ok(s.get_product("p1")); }},
        {"delete_product", [](SqliteStore& s) { ok(s.delete_product("p2")); }},
        {"upsert_unit",
         [](SqliteStore& s) {
             ok(s.upsert_unit(UnitRow{.serial_id = "s2", .product_id = "p1", .state = "Available"}));
             ok(s.upsert_unit(UnitRow{.serial_id = "s2", .product_id = "p1", .state = "Available",
                                      .assigned_card_id = "c2"}));
         }},
        {"get_unit", [](SqliteStore& s) { ok(s.get_unit("s1")); }},
        {"list_units_for_card", [](SqliteStore& s) { ok(s.list_units_for_card("c1")); }},
        {"update_unit_state", [](SqliteStore& s) { ok(s.update_unit_state("s1", "Delivered", "c2", "t")); }},
        {"upsert_recipient",
         [](SqliteStore& s) {
             ok(s.upsert_recipient(RecipientUpsert{.recipient_id = "r2"}));
             ok(s.upsert_recipient(RecipientUpsert{.recipient_id = "r1", .purpose = "Research"}));
         }},
        {"enqueue_pending_edit",
         [](SqliteStore& s) {
             ok(s.enqueue_pending_edit("card", "c1", "SaveNote", "{}"));
             ok(s.enqueue_pending_edit("card", "c1", "SaveNote", "{\"n\":1}"));
         }},
        {"has_pending_edit", [](SqliteStore& s) { ok(s.has_pending_edit("card", "c1")); }},
    };
    return ops;
}

// A table scan in one of these makes every per-card write cost grow with the
// number of cards. The plans include the foreign-key look-ups of each write.
TEST(StoreIndexes, NoKeyedStatementScansATable) {
    auto store = open_store();
    ASSERT_TRUE(store);
    testing::exec(*store,
                  "INSERT INTO recipients (recipient_id) VALUES ('r1');"
                  "INSERT INTO cards (card_id, recipient_id) VALUES ('c1', 'r1'), ('c2', NULL);"
                  "INSERT INTO products (product_id, name) VALUES ('p1', 'P');"
                  "INSERT INTO serial_instances (serial_id, product_id, state, assigned_card_id) "
                  "VALUES ('s1', 'p1', 'Available', 'c1');");
    sqlite3* db = store->with_connection([](Connection& c) { return c.handle(); });

    std::map<std::string, std::string> statements;  // text -> the operation that ran it
    {
        StatementRecorder recorder(db);
        for (const Operation& op : keyed_operations()) {
            SCOPED_TRACE(op.name);
            op.run(*store);
            const auto ran = recorder.take();
            EXPECT_FALSE(ran.empty()) << "no statement recorded";
            for (const std::string& sql : ran) statements.emplace(sql, op.name);
        }
    }
    for (const auto& [sql, op] : statements) {
        EXPECT_EQ(scans_in_plan(*store, sql), std::vector<std::string>{}) << op << ": " << sql;
    }
}

// The check above relies on the plan naming a scan; a statement that can only
// scan must be told apart from one that searches an index.
TEST(StoreIndexes, PlanReaderTellsScansFromSearches) {
    auto store = open_store();
    ASSERT_TRUE(store);
    EXPECT_EQ(scans_in_plan(*store, "SELECT 1 FROM notes WHERE content = ?1"), std::vector<std::string>{"SCAN notes"});
    EXPECT_EQ(scans_in_plan(*store, "SELECT 1 FROM notes n WHERE n.content = ?1"), std::vector<std::string>{"SCAN n"});
    EXPECT_TRUE(scans_in_plan(*store, "SELECT 1 FROM notes WHERE card_id = ?1").empty());
    EXPECT_TRUE(scans_in_plan(*store, "SELECT 1 FROM notes n, json_each(?2) j WHERE n.card_id = ?1").empty());
}

}  // namespace
}  // namespace tolvane::service::db
