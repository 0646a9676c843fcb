#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "service/db/sqlite_api.hpp"

namespace tolvane::service::db {
namespace {

Connection open_with_table() {
    auto conn = Connection::open_in_memory();
    EXPECT_TRUE(conn);
    EXPECT_TRUE(conn->execute_batch("PRAGMA foreign_keys = ON;"
                                    "CREATE TABLE parent (id TEXT PRIMARY KEY);"
                                    "CREATE TABLE child (parent_id TEXT REFERENCES parent(id));"
                                    "INSERT INTO parent VALUES ('a'), ('b');"));
    return std::move(*conn);
}

// A statement handed out again for the same text must behave like a freshly
// prepared one: no bindings, no read left open, the same errors.
TEST(StoreStatements, AKeptStatementComesBackClean) {
    Connection conn = open_with_table();
    const void* first_handle = nullptr;
    {
        auto s = conn.prepare("SELECT ?1, id FROM parent ORDER BY id");
        ASSERT_TRUE(s);
        first_handle = s->handle();
        s->bind(1, "bound before");
        ASSERT_TRUE(s->step().value()) << "dropped while a row is ready";
    }
    auto again = conn.prepare("SELECT ?1, id FROM parent ORDER BY id");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->handle(), first_handle) << "the dropped statement was not kept";
    ASSERT_TRUE(again->step().value());
    EXPECT_EQ(again->opt_text(0).value(), std::nullopt) << "a binding outlived its statement's use";
    EXPECT_EQ(again->text(1).value(), "a") << "the read did not start over";
    again = Statement();

    // A kept statement that stopped at a row must not hold its table: SQLite
    // refuses to drop a table that an unfinished statement reads.
    {
        auto s = conn.prepare("SELECT id FROM parent");
        ASSERT_TRUE(s && s->step().value());
    }
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE scratch (x); INSERT INTO scratch VALUES (1);"));
    {
        auto s = conn.prepare("SELECT x FROM scratch");
        ASSERT_TRUE(s && s->step().value());
    }
    EXPECT_TRUE(conn.execute_batch("DROP TABLE scratch;"));

    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        auto insert = conn.prepare("INSERT INTO child VALUES (?1)");
        ASSERT_TRUE(insert);
        insert->bind(1, "nope");
        auto r = insert->run();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().extended_code, 787);
        EXPECT_EQ(r.error().message, "FOREIGN KEY constraint failed");
    }
    auto insert = conn.prepare("INSERT INTO child VALUES (?1)");
    ASSERT_TRUE(insert);
    insert->bind(1, "a");
    EXPECT_TRUE(insert->run()) << "a failed run spoilt the kept statement";
}

// A statement may outlive its connection: it is finalised when dropped, with
// nothing left to keep it (the sanitizer build sees a use after free).
TEST(StoreStatements, AStatementOutlivingItsConnectionIsFinalised) {
    std::optional<Statement> late;
    {
        Connection conn = open_with_table();
        auto s = conn.prepare("SELECT id FROM parent");
        ASSERT_TRUE(s);
        late = std::move(*s);
        auto kept = conn.prepare("SELECT id FROM parent ORDER BY id DESC");
        ASSERT_TRUE(kept);
    }
    late.reset();
}

}  // namespace
}  // namespace tolvane::service::db
