#pragma once
// Errors of the local store: SQLite's own failures (primary and extended
// result codes with its message), column type mismatches, and the migration
// runner's refusals.
#include <cstdint>
#include <string>

namespace tolvane::service::db {

enum class DbErrorKind : std::uint8_t {
    // A statement failed; code and extended_code are SQLite's.
    Sqlite,
    // A column held NULL or another type than the field it was read into.
    ColumnType,
    // A migration's SQL failed; the codes are SQLite's, the message names the migration.
    MigrationFailed,
    // A migration recorded in the history table differs from the built-in one
    // of the same version (name or checksum).
    MigrationDiverged,
    // A migration recorded in the history table is not in the built-in list.
    MigrationMissing,
    // A migration name is not of the form V###__lower_case_name.
    MigrationInvalidName,
};

struct DbError {
    DbErrorKind kind = DbErrorKind::Sqlite;
    int code = 0;           // SQLite primary result code; 0 when SQLite reported nothing
    int extended_code = 0;  // SQLite extended result code
    std::string message;
    friend bool operator==(const DbError&, const DbError&) = default;
};

std::string_view kind_name(DbErrorKind kind);

// The plain message, for "{}" in diagnostics and error texts.
std::string to_string(const DbError& error);

// Kind(code, extended_code, "message"), e.g.
// Sqlite(19, 787, "FOREIGN KEY constraint failed").
std::string debug_form(const DbError& error);

// Why open_in_memory made no store: the database layer failed (open, pragma)
// or the migration runner did.
struct OpenError {
    enum class Source : std::uint8_t { Database, Migration };
    Source source = Source::Database;
    DbError error;
    friend bool operator==(const OpenError&, const OpenError&) = default;
};

// "Failed to open the local store: <message>"
std::string to_string(const OpenError& error);
// Database(<debug form of the error>) or Migration(<...>)
std::string debug_form(const OpenError& error);

}  // namespace tolvane::service::db
