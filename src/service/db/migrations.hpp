#pragma once
// Our own schema migration runner: named, versioned SQL batches applied once
// each in version order, each in its own transaction, and recorded with a
// checksum in a history table inside the same database. A database whose
// recorded migrations diverge from (or are missing in) the given list is
// refused rather than patched.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "service/db/db_error.hpp"
#include "service/db/sqlite_api.hpp"

namespace tolvane::service::db {

struct Migration {
    std::string_view name;  // V###__lower_case_name
    std::string_view sql;   // a batch of statements
};

inline constexpr std::string_view kMigrationHistoryTable = "schema_migrations";

// The twelve migrations of the store, V001__initial_schema to V012__notes_author.
std::span<const Migration> store_migrations();

// Version and name taken from a migration name: "V003__add_avatar_hash" gives
// 3 and "add_avatar_hash". Fails with MigrationInvalidName.
struct ParsedMigrationName {
    std::int64_t version;
    std::string name;
};
std::expected<ParsedMigrationName, DbError> parse_migration_name(std::string_view full_name);

// Checksum recorded for a migration: 64-bit FNV-1a over its full name, a NUL
// and its SQL text, as 16 lower-case hex digits.
std::string migration_checksum(const Migration& migration);

// Creates the history table when absent, checks every recorded migration
// against `migrations` (refusing a diverging or missing one), then applies
// the ones not yet recorded in version order.
std::expected<void, DbError> run_migrations(Connection& connection, std::span<const Migration> migrations);

}  // namespace tolvane::service::db
