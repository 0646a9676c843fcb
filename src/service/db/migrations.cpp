/*
 * Holds the store's twelve migration batches and the runner that applies them. run_migrations
 * first parses every name and checks that versions strictly rise, all before touching the
 * database. It then ensures the history table exists, reads the recorded rows, and refuses any
 * recorded version that is absent from the list or whose name or checksum differs. Only then does
 * it apply each unrecorded migration together with its history row in one BEGIN/COMMIT.
 * parse_migration_name and migration_checksum serve both the check and the recording, so a stored
 * row must match what these functions produce for the same entry.
 */
#include "service/db/migrations.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "support/civil_time.hpp"

namespace tolvane::service::db {

namespace {

// Entries stay in ascending version order, which run_migrations enforces. Changing the name or SQL
// of an entry already applied to a database changes its checksum, and that database is then
// refused as diverged. Later batches depend on earlier output: a card at 'Return Initiated'
// becomes 'Return In Transit' in V008 and 'Return Underway' in V009.
constexpr Migration kMigrations[] = {
    {"V001__initial_schema", R"sql(
CREATE TABLE IF NOT EXISTS recipients (
    recipient_id TEXT PRIMARY KEY,
    github_item_id TEXT,
    shopify_customer_id TEXT,
    discord_username TEXT,
    discord_user_id TEXT,
    version INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS cards (
    card_id TEXT PRIMARY KEY,
    recipient_id TEXT REFERENCES recipients(recipient_id),
    shopify_order_id TEXT,
    shopify_customer_id TEXT,
    recipient_name TEXT,
    email TEXT,
    shipment_status TEXT,
    shipment_status_date TEXT,
    partial_data INTEGER NOT NULL DEFAULT 0,
    is_unassigned INTEGER NOT NULL DEFAULT 0,
    unassigned_customer_name TEXT,
    last_updated_at INTEGER
);
CREATE TABLE IF NOT EXISTS card_product_names (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    card_id TEXT NOT NULL REFERENCES cards(card_id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    name TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS notes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    card_id TEXT NOT NULL REFERENCES cards(card_id) ON DELETE CASCADE,
    note_date TEXT NOT NULL,
    content TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS products (
    product_id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    image_url TEXT,
    shopify_product_url TEXT,
    is_serializable INTEGER NOT NULL DEFAULT 0,
    github_issue_id TEXT
);
CREATE TABLE IF NOT EXISTS serial_instances (
    serial_id TEXT NOT NULL,
    product_id TEXT NOT NULL REFERENCES products(product_id),
    state TEXT NOT NULL DEFAULT 'Created',
    assigned_card_id TEXT REFERENCES cards(card_id),
    assigned_at TEXT,
    PRIMARY KEY (serial_id, product_id)
);
CREATE TABLE IF NOT EXISTS archive_records (
    card_id TEXT PRIMARY KEY REFERENCES cards(card_id),
    archive_state INTEGER NOT NULL DEFAULT 0,
    archived_at TEXT
);
CREATE TABLE IF NOT EXISTS pending_edits (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    entity_type TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    edit_type TEXT NOT NULL,
    payload TEXT NOT NULL,
    created_at TEXT NOT NULL
);
)sql"},
    {"V002__add_recipient_columns", R"sql(
ALTER TABLE recipients ADD COLUMN purpose TEXT;
ALTER TABLE recipients ADD COLUMN purpose_color TEXT;
ALTER TABLE recipients ADD COLUMN vision_rx_od TEXT;
ALTER TABLE recipients ADD COLUMN vision_rx_os TEXT;
ALTER TABLE recipients ADD COLUMN product_names TEXT;
ALTER TABLE recipients ADD COLUMN product_shopify_urls TEXT;
)sql"},
    {"V003__add_avatar_hash", R"sql(
ALTER TABLE recipients ADD COLUMN avatar_hash TEXT;
ALTER TABLE recipients ADD COLUMN avatar_gh_sha TEXT;
)sql"},
    {"V004__products_schema_fix", R"sql(
ALTER TABLE products ADD COLUMN github_issue_number INTEGER;
ALTER TABLE serial_instances ADD COLUMN github_issue_number INTEGER;
)sql"},
    {"V005__card_product_refs", R"sql(
ALTER TABLE cards ADD COLUMN product_refs_json TEXT DEFAULT '[]';
)sql"},
    {"V006__card_issue_and_note_sync", R"sql(
ALTER TABLE cards ADD COLUMN github_issue_number INTEGER;
ALTER TABLE notes ADD COLUMN synced_at TEXT;
ALTER TABLE pending_edits ADD COLUMN retry_count INTEGER NOT NULL DEFAULT 0;
ALTER TABLE pending_edits ADD COLUMN last_attempted_at TEXT;
)sql"},
    {"V007__serial_state_rename", R"sql(
UPDATE serial_instances SET state = 'Available' WHERE state = 'Created';
)sql"},
    {"V008__shipment_status_rename", R"sql(
UPDATE cards SET shipment_status = 'Preparing' WHERE shipment_status = 'Not Shipped';
UPDATE cards SET shipment_status = 'Preparing' WHERE shipment_status = 'Unfulfilled';
UPDATE cards SET shipment_status = 'Packing' WHERE shipment_status = 'Label Created';
UPDATE cards SET shipment_status = 'Packing' WHERE shipment_status = 'Shipped';
UPDATE cards SET shipment_status = 'Return In Transit' WHERE shipment_status = 'Return Initiated';
)sql"},
    {"V009__return_underway_rename", R"sql(
UPDATE cards SET shipment_status = 'Return Underway' WHERE shipment_status = 'Return In Transit';
UPDATE serial_instances SET state = 'Return Underway' WHERE state = 'Return In Transit';
)sql"},
    {"V010__return_created_rename", R"sql(
UPDATE cards SET shipment_status = 'Return Created' WHERE shipment_status = 'Return Initiated';
UPDATE serial_instances SET state = 'Return Created' WHERE state = 'Return Initiated';
)sql"},
    {"V011__add_shopify_order_name", R"sql(
ALTER TABLE cards ADD COLUMN shopify_order_name TEXT;
)sql"},
    {"V012__notes_author", R"sql(
ALTER TABLE notes ADD COLUMN author TEXT;
)sql"},
};

// Sets only kind and message; every other DbError field keeps its default-constructed value.
DbError runner_error(DbErrorKind kind, std::string message) {
    DbError e;
    e.kind = kind;
    e.message = std::move(message);
    return e;
}

// Accepts only lower-case ASCII letters, digits and underscore, so a name part with an upper-case
// letter or a hyphen is invalid.
bool is_lower_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// One row of the history table, keyed by version in the map that run_migrations builds.
struct Recorded {
    std::string name;
    std::string checksum;
};

}  // namespace

// Returns a view over the static array, so the entries outlive every caller.
std::span<const Migration> store_migrations() { return kMigrations; }

std::expected<ParsedMigrationName, DbError> parse_migration_name(std::string_view full_name) {
    const auto invalid = [&] {
        return std::unexpected(runner_error(DbErrorKind::MigrationInvalidName,
                                            fmt::format("Invalid migration name: {}", full_name)));
    };
    // The length check comes first so that substr(4, 2) stays in range; 7 is the shortest valid
    // form: 'V', three digits, "__" and one name character. "V1000__x" fails here because
    // characters 4 and 5 are "0_".
    if (full_name.size() < 7 || full_name[0] != 'V' || full_name.substr(4, 2) != "__") return invalid();
    std::int64_t version = 0;
    // Exactly three digits are read, so versions run from 1 to 999; for "V003__…" the digits 0, 0,
    // 3 give 3.
    for (const char c : full_name.substr(1, 3)) {
        if (c < '0' || c > '9') return invalid();
        version = version * 10 + (c - '0');
    }
    const std::string_view name = full_name.substr(6);
    // Version 0 is rejected, which keeps it below every valid version and lets run_migrations
    // start its order check from 0.
    if (version == 0 || name.empty() || !std::all_of(name.begin(), name.end(), is_lower_name_char)) {
        return invalid();
    }
    return ParsedMigrationName{version, std::string(name)};
}

std::string migration_checksum(const Migration& migration) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    // Each byte is XORed in and then multiplied by the prime, so the digest depends on the order
    // of the bytes as well as their values.
    const auto feed = [&h](std::string_view bytes) {
        for (const char c : bytes) {
            // The cast to unsigned char keeps bytes above 0x7F in the range 128 to 255 instead of
            // sign-extending them into the high bits.
            h ^= static_cast<unsigned char>(c);
            h *= 0x100000001b3ULL;
        }
    };
    feed(migration.name);
    // The explicit length is needed: a plain "\0" literal would convert to an empty view and add
    // nothing. With the separator, name "ab" with SQL "c" hashes differently from name "a" with
    // SQL "bc".
    feed(std::string_view("\0", 1));
    feed(migration.sql);
    // Checksums are compared as strings, so this fixed zero-padded format must match what was
    // stored when the migration was recorded.
    return fmt::format("{:016x}", h);
}

std::expected<void, DbError> run_migrations(Connection& connection, std::span<const Migration> migrations) {
    // Parse and order-check the whole list before touching the database.
    struct Known {
        const Migration* migration;
        std::string name;  // without the V###__ prefix, as recorded
    };
    // Keys strictly increase while the list is read, so emplace never meets an existing key.
    std::map<std::int64_t, Known> by_version;
    std::int64_t previous = 0;
    for (const Migration& m : migrations) {
        auto parsed = parse_migration_name(m.name);
        if (!parsed) return std::unexpected(parsed.error());
        // previous starts at 0 and every parsed version is at least 1. A duplicate such as V002
        // followed by V002, or an unsorted list, fails before any SQL runs.
        if (parsed->version <= previous) {
            return std::unexpected(runner_error(
                DbErrorKind::MigrationInvalidName,
                fmt::format("Migration {} is out of version order", m.name)));
        }
        previous = parsed->version;
        by_version.emplace(parsed->version, Known{&m, std::move(parsed->name)});
    }

    // IF NOT EXISTS makes this a no-op on every open after the first; it runs outside any
    // migration transaction.
    auto created = connection.execute_batch(fmt::format(
        "CREATE TABLE IF NOT EXISTS {} ("
        "version INTEGER PRIMARY KEY, name TEXT NOT NULL, applied_at TEXT NOT NULL, checksum TEXT NOT NULL);",
        kMigrationHistoryTable));
    if (!created) return std::unexpected(created.error());

    std::map<std::int64_t, Recorded> recorded;
    {
        // The read statement lives in its own scope, so it is gone before the apply loop begins
        // writing.
        auto stmt = connection.prepare(
            fmt::format("SELECT version, name, checksum FROM {} ORDER BY version", kMigrationHistoryTable));
        if (!stmt) return std::unexpected(stmt.error());
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            // A false step result means the rows are exhausted; an error result has already
            // returned above.
            if (!*row) break;
            auto version = stmt->int64(0);
            if (!version) return std::unexpected(version.error());
            auto name = stmt->text(1);
            if (!name) return std::unexpected(name.error());
            auto checksum = stmt->text(2);
            if (!checksum) return std::unexpected(checksum.error());
            recorded.emplace(*version, Recorded{std::move(*name), std::move(*checksum)});
        }
    }

    // Every recorded row is verified before anything is applied, so one bad row leaves the
    // database untouched. For example, editing V004's SQL after it was applied makes the checksums
    // differ and returns MigrationDiverged.
    for (const auto& [version, rec] : recorded) {
        const auto it = by_version.find(version);
        if (it == by_version.end()) {
            return std::unexpected(runner_error(
                DbErrorKind::MigrationMissing,
                fmt::format("Applied migration V{:03}__{} is missing from the known migrations", version,
                            rec.name)));
        }
        const Migration& known = *it->second.migration;
        // The recorded name is compared with the part after the V###__ prefix, which is the form
        // written at the insert below.
        if (rec.name != it->second.name || rec.checksum != migration_checksum(known)) {
            return std::unexpected(runner_error(
                DbErrorKind::MigrationDiverged,
                fmt::format("Applied migration V{:03}__{} (checksum {}) differs from known migration {} "
                            "(checksum {})",
                            version, rec.name, rec.checksum, known.name, migration_checksum(known))));
        }
    }

    // The map iterates in ascending version order, so pending migrations apply oldest first.
    for (const auto& [version, entry] : by_version) {
        if (recorded.contains(version)) continue;
        const Migration* migration = entry.migration;
        // Keeps the cause's other fields but switches the kind to MigrationFailed and prefixes the
        // message. The ROLLBACK result is ignored so that the original error is what the caller
        // sees.
        const auto failed = [&](const DbError& cause) {
            DbError e = cause;
            e.kind = DbErrorKind::MigrationFailed;
            e.message = fmt::format("Failed to apply migration {}: {}", migration->name, cause.message);
            (void)connection.execute_batch("ROLLBACK;");
            return std::unexpected(std::move(e));
        };
        // Each migration commits on its own. If V007 fails, V001 to V006 stay applied and
        // recorded, and the next run resumes at V007.
        if (auto begun = connection.execute_batch("BEGIN;"); !begun) return failed(begun.error());
        if (auto applied = connection.execute_batch(std::string(migration->sql)); !applied) {
            return failed(applied.error());
        }
        auto insert = connection.prepare(fmt::format(
            "INSERT INTO {} (version, name, applied_at, checksum) VALUES (?1, ?2, ?3, ?4)", kMigrationHistoryTable));
        if (!insert) return failed(insert.error());
        // Version and stripped name are stored alongside the checksum of the full name and SQL,
        // which are the three values the check above compares.
        insert->bind(1, version)
            .bind(2, entry.name)
            .bind(3, support::format_utc_timestamp(support::unix_seconds_now()))
            .bind(4, migration_checksum(*migration));
        if (auto done = insert->run(); !done) return failed(done.error());
        // The history row is committed together with the schema change, so a migration cannot be
        // applied without also being recorded.
        if (auto committed = connection.execute_batch("COMMIT;"); !committed) return failed(committed.error());
    }
    // Success also covers the case where every migration was already recorded.
    return {};
}

}  // namespace tolvane::service::db
