#include "service/db/sqlite.hpp"

#include <fmt/format.h>

#include "service/db/indexes.hpp"
#include "service/db/migrations.hpp"
#include "support/debug.hpp"

namespace tolvane::service::db {

std::string debug_form(const NoteEntry& note) {
    return fmt::format("NoteEntry {{ date: {}, content: {}, author: {} }}", support::debug_quote(note.date),
                       support::debug_quote(note.content), support::debug_optional(note.author));
}

// Goes through prepare, so the fixed savepoint texts reuse a cached statement on every
// transaction; run steps it until done.
DbResult<void> LockedStore::run_sql(std::string_view sql) {
    auto statement = db_.prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    return statement->run();
}

void LockedStore::roll_back() {
    (void)run_sql("ROLLBACK TO tolvane_steps");
    (void)run_sql("RELEASE tolvane_steps");
}

std::expected<std::shared_ptr<SqliteStore>, OpenError> SqliteStore::open_in_memory() {
    auto connection = Connection::open_in_memory();
    if (!connection) return std::unexpected(OpenError{OpenError::Source::Database, connection.error()});
    if (auto pragma = connection->execute_batch("PRAGMA foreign_keys = ON;"); !pragma) {
        return std::unexpected(OpenError{OpenError::Source::Database, pragma.error()});
    }
    if (auto migrated = run_migrations(*connection, store_migrations()); !migrated) {
        return std::unexpected(OpenError{OpenError::Source::Migration, migrated.error()});
    }
    if (auto indexed = create_store_indexes(*connection); !indexed) {
        return std::unexpected(OpenError{OpenError::Source::Database, indexed.error()});
    }
    // The connection moves into the store; on any earlier failure it is closed by its own
    // destructor on return.
    return std::make_shared<SqliteStore>(std::move(*connection));
}

}  // namespace tolvane::service::db
