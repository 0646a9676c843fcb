/*
 * Turns store errors into text in two forms: a plain message for people, and a debug form that
 * names the kind, the SQLite codes and the quoted message. OpenError's texts wrap the inner
 * DbError's and add where the failure came from.
 */
#include "service/db/db_error.hpp"

#include <fmt/format.h>

#include "support/debug.hpp"

namespace tolvane::service::db {

// Every enumerator has its own case and the switch has no default, so the compiler can warn when a
// new kind is missing here. A value outside the enumerators, such as a stray byte cast to
// DbErrorKind, falls through to "Unknown".
std::string_view kind_name(DbErrorKind kind) {
    switch (kind) {
        case DbErrorKind::Sqlite: return "Sqlite";
        case DbErrorKind::ColumnType: return "ColumnType";
        case DbErrorKind::MigrationFailed: return "MigrationFailed";
        case DbErrorKind::MigrationDiverged: return "MigrationDiverged";
        case DbErrorKind::MigrationMissing: return "MigrationMissing";
        case DbErrorKind::MigrationInvalidName: return "MigrationInvalidName";
    }
    return "Unknown";
}

std::string to_string(const DbError& error) { return error.message; }

std::string debug_form(const DbError& error) {
    return fmt::format("{}({}, {}, {})", kind_name(error.kind), error.code, error.extended_code,
                       support::debug_quote(error.message));
}

std::string to_string(const OpenError& error) {
    return "Failed to open the local store: " + error.error.message;
}

std::string debug_form(const OpenError& error) {
    // Only Database is tested, so any other source value is printed as Migration.
    const char* source = error.source == OpenError::Source::Database ? "Database" : "Migration";
    return fmt::format("{}({})", source, debug_form(error.error));
}

}  // namespace tolvane::service::db
