/*
 * Wraps the SQLite C API. Connection owns one database handle and a shared StatementCache; prepare
 * hands out Statements that hold only a weak reference to that cache, and a Statement's release
 * returns its handle to the cache for reuse by the same SQL text, or finalises it when the cache
 * is gone or full. Bind calls keep only the first failing code, which step reports before it runs
 * anything. Column readers require the exact stored type and otherwise build a ColumnType error
 * naming the column and the type found.
 */
#include "service/db/sqlite_api.hpp"

#include <sqlite3.h>

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tolvane::service::db {

// The idle statements of one connection by SQL text, each reset and unbound.
// The store's own texts are a few dozen fixed ones; past kMaxKept a dropped
// statement is finalised instead, so ad-hoc texts cannot make it grow.
class StatementCache {
public:
    StatementCache() = default;
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    // Only idle statements are finalised here; statements out on loan hold a weak reference and
    // finalise themselves once this cache is gone.
    ~StatementCache() {
        for (auto& [sql, statements] : idle_) {
            for (sqlite3_stmt* s : statements) sqlite3_finalize(s);
        }
    }

    // Returns the most recently given-back statement for exactly this text, or null so the caller
    // prepares a new one; the transparent comparator lets a string_view look up without building a
    // string.
    sqlite3_stmt* take(std::string_view sql) {
        const auto it = idle_.find(sql);
        if (it == idle_.end() || it->second.empty()) return nullptr;
        sqlite3_stmt* s = it->second.back();
        it->second.pop_back();
        --kept_;
        return s;
    }

    void give_back(sqlite3_stmt* s) {
        // Reset ends a read left open by a statement not stepped to its end.
        sqlite3_reset(s);
        // Clearing bindings sets every parameter back to NULL, so a reused statement never carries
        // values from its previous use.
        sqlite3_clear_bindings(s);
        // The cap counts statements over all texts together: with 64 kept, the next give-back is
        // finalised even when its text has no idle entry yet.
        if (kept_ >= kMaxKept) {
            sqlite3_finalize(s);
            return;
        }
        // The key is SQLite's copy of the text, which prepare caches only when it equals the whole
        // input, so it matches the next lookup by that input.
        const std::string_view sql = sqlite3_sql(s);
        auto it = idle_.find(sql);
        if (it == idle_.end()) it = idle_.emplace(std::string(sql), std::vector<sqlite3_stmt*>{}).first;
        it->second.push_back(s);
        ++kept_;
    }

private:
    static constexpr std::size_t kMaxKept = 64;
    std::map<std::string, std::vector<sqlite3_stmt*>, std::less<>> idle_;
    // Total of all vectors in idle_, kept equal to their sum by take and give_back.
    std::size_t kept_ = 0;
};

namespace {

// Splits an extended result code into its primary code (low byte) and the extended one; for
// example SQLITE_CONSTRAINT_UNIQUE, 2067, gives code 2067 & 0xff = 19.
DbError error_of(sqlite3* db, int rc) {
    DbError e;
    e.kind = DbErrorKind::Sqlite;
    e.code = rc & 0xff;
    e.extended_code = rc;
    // The connection's message belongs to its most recent failing call; when
    // it does not match this result code (a bind failure, say), use SQLite's
    // generic text for the code.
    if (db != nullptr && sqlite3_extended_errcode(db) == rc) {
        e.message = sqlite3_errmsg(db);
    } else {
        e.message = sqlite3_errstr(rc);
    }
    return e;
}

// Names the storage class for type_error's message; any value not listed, NULL included, reads as
// Null.
const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

}  // namespace

// ---- Connection

Connection::Connection(sqlite3* handle) : handle_(handle) {
    // A connection built on a null handle gets no cache.
    if (handle_ != nullptr) cache_ = std::make_shared<StatementCache>();
}

Connection::~Connection() { close(); }

// The moved-from connection keeps no handle and no cache, so its destructor's close does nothing.
Connection::Connection(Connection&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // The current handle and cache are closed before the other's are taken over.
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

void Connection::close() {
    // Kept statements go first; a statement still held elsewhere finalises
    // itself later, and sqlite3_close_v2 waits for it.
    cache_.reset();
    if (handle_ != nullptr) sqlite3_close_v2(handle_);
    // Nulling the handle makes a second call, such as the destructor's after an explicit close, do
    // nothing.
    handle_ = nullptr;
}

// Each call opens a separate database; NOMUTEX leaves serialising calls to the owner (the store's
// mutex), and PRIVATECACHE keeps it from sharing a cache with other connections.
std::expected<Connection, DbError> Connection::open_in_memory() {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
    const int rc = sqlite3_open_v2(":memory:", &db, flags, nullptr);
    Connection conn(db);  // closes the handle on failure too
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 leaves db null only when it could not allocate one, so there is no
        // connection to ask for a message.
        if (db == nullptr) return std::unexpected(error_of(nullptr, rc));
        sqlite3_extended_result_codes(db, 1);
        return std::unexpected(error_of(db, sqlite3_extended_errcode(db)));
    }
    // With extended result codes on, later calls report extended codes, which error_of then
    // splits.
    sqlite3_extended_result_codes(db, 1);
    return conn;
}

// A cached statement comes out already reset and unbound, so callers bind from scratch either way.
std::expected<Statement, DbError> Connection::prepare(std::string_view sql) {
    if (cache_) {
        if (sqlite3_stmt* kept = cache_->take(sql)) return Statement(kept, handle_, cache_);
    }
    sqlite3_stmt* stmt = nullptr;
    // The length is passed so sql need not be null-terminated; PERSISTENT tells SQLite the
    // statement may be kept for long.
    const int rc = sqlite3_prepare_v3(handle_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                      &stmt, nullptr);
    if (rc != SQLITE_OK) {
        // On failure stmt may be null or a partial statement; finalising null does nothing.
        sqlite3_finalize(stmt);
        return std::unexpected(error_of(handle_, rc));
    }
    // Kept only when its text is the whole of `sql` (no second statement
    // after it), so that the same text finds it again.
    if (stmt != nullptr && cache_ && std::string_view(sqlite3_sql(stmt)) == sql) {
        return Statement(stmt, handle_, cache_);
    }
    // A statement from a text with more after its first statement is not tied to the cache and is
    // finalised on release.
    return Statement(stmt, handle_);
}

// Runs every statement in the text in turn and never uses the cache.
std::expected<void, DbError> Connection::execute_batch(const std::string& sql) {
    const int rc = sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, nullptr);
    // The connection's extended code is read rather than rc, so code and message describe the same
    // failure.
    if (rc != SQLITE_OK) return std::unexpected(error_of(handle_, sqlite3_extended_errcode(handle_)));
    return {};
}

// ---- Statement

Statement::~Statement() { release(); }

// The pending bind code moves with the statement, so a failed bind still surfaces on the next
// step.
Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(other.db_), cache_(std::move(other.cache_)),
      bind_rc_(other.bind_rc_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        stmt_ = std::exchange(other.stmt_, nullptr);
        db_ = other.db_;
        cache_ = std::move(other.cache_);
        bind_rc_ = other.bind_rc_;
    }
    return *this;
}

// When the connection's cache has expired the statement is finalised; otherwise the cache decides
// whether to keep it.
void Statement::release() {
    if (stmt_ == nullptr) return;
    if (auto cache = cache_.lock()) {
        cache->give_back(stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
}

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT: the caller's buffer need not outlive the call. An
    // empty view may carry a null pointer, which SQLite would read as NULL.
    const char* data = text.data() != nullptr ? text.data() : "";
    const int rc = sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    // Only the first failing bind is kept; later binds still run, and step returns that error
    // before executing.
    if (rc != SQLITE_OK && bind_rc_ == SQLITE_OK) bind_rc_ = rc;
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    const int rc = sqlite3_bind_int64(stmt_, index, static_cast<sqlite3_int64>(value));
    if (rc != SQLITE_OK && bind_rc_ == SQLITE_OK) bind_rc_ = rc;
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
    return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& value) {
    return value ? bind(index, *value) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
    const int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK && bind_rc_ == SQLITE_OK) bind_rc_ = rc;
    return *this;
}

std::expected<void, DbError> Statement::bind_result() const {
    if (bind_rc_ == SQLITE_OK) return {};
    return std::unexpected(error_of(db_, bind_rc_));
}

// True while a row is ready, false when done; any other code becomes an error read from the
// connection.
std::expected<bool, DbError> Statement::step() {
    if (auto b = bind_result(); !b) return std::unexpected(b.error());
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(error_of(db_, sqlite3_extended_errcode(db_)));
}

// Steps to the end and discards any rows, for statements whose result is not read.
std::expected<void, DbError> Statement::run() {
    for (;;) {
        auto r = step();
        if (!r) return std::unexpected(r.error());
        if (!*r) return {};
    }
}

// Unlike release, keeps the statement on this object for another run and also forgets an earlier
// bind failure.
void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    bind_rc_ = SQLITE_OK;
}

// Builds a message such as "Invalid column type Null at index 2, name email, expected Text"; a
// missing column name prints as ?.
DbError Statement::type_error(int column, const char* wanted) const {
    DbError e;
    e.kind = DbErrorKind::ColumnType;
    e.code = SQLITE_MISMATCH;
    e.extended_code = SQLITE_MISMATCH;
    const char* name = sqlite3_column_name(stmt_, column);
    e.message = fmt::format("Invalid column type {} at index {}, name {}, expected {}",
                            type_name(sqlite3_column_type(stmt_, column)), column,
                            name != nullptr ? name : "?", wanted);
    return e;
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::expected<std::string, DbError> Statement::text(int column) const {
    std::string out;
    DbError error;
    if (!read_text(column, out, error)) return std::unexpected(std::move(error));
    return out;
}

// The stored type must be TEXT exactly: NULL or an integer is an error, not converted. Text is
// fetched before its byte count so the count refers to that text form.
bool Statement::read_text(int column, std::string& out, DbError& error) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) {
        error = type_error(column, "Text");
        return false;
    }
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int n = sqlite3_column_bytes(stmt_, column);
    // A null pointer gives an empty string instead of being read.
    if (p == nullptr) {
        out.clear();
    } else {
        out.assign(p, static_cast<std::size_t>(n));
    }
    return true;
}

// NULL reads as absent; otherwise a string already in out is reused, keeping its buffer across
// repeated reads.
bool Statement::read_opt_text(int column, std::optional<std::string>& out, DbError& error) const {
    if (is_null(column)) {
        out.reset();
        return true;
    }
    if (!out) out.emplace();
    return read_text(column, *out, error);
}

std::expected<std::optional<std::string>, DbError> Statement::opt_text(int column) const {
    std::optional<std::string> out;
    DbError error;
    if (!read_opt_text(column, out, error)) return std::unexpected(std::move(error));
    return out;
}

// Only INTEGER storage is accepted; a REAL or a TEXT holding digits is a type error rather than
// converted.
std::expected<std::int64_t, DbError> Statement::int64(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return std::unexpected(type_error(column, "Integer"));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

// NULL reads as absent; any other non-integer value is still a type error.
std::expected<std::optional<std::int64_t>, DbError> Statement::opt_int64(int column) const {
    if (is_null(column)) return std::optional<std::int64_t>();
    auto v = int64(column);
    if (!v) return std::unexpected(v.error());
    return std::optional<std::int64_t>(*v);
}

}  // namespace tolvane::service::db
