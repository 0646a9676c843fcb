#include "service/db/sqlite_api.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

namespace tolvane::service::db {

namespace {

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

Connection::~Connection() {
    if (handle_ != nullptr) sqlite3_close_v2(handle_);
}

Connection::Connection(Connection&& other) noexcept : handle_(other.handle_) {
    other.handle_ = nullptr;
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) sqlite3_close_v2(handle_);
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

std::expected<Connection, DbError> Connection::open_in_memory() {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
    const int rc = sqlite3_open_v2(":memory:", &db, flags, nullptr);
    Connection conn(db);  // closes the handle on failure too
    if (rc != SQLITE_OK) {
        if (db == nullptr) return std::unexpected(error_of(nullptr, rc));
        sqlite3_extended_result_codes(db, 1);
        return std::unexpected(error_of(db, sqlite3_extended_errcode(db)));
    }
    sqlite3_extended_result_codes(db, 1);
    return conn;
}

std::expected<Statement, DbError> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(error_of(handle_, rc));
    }
    return Statement(stmt, handle_);
}

std::expected<void, DbError> Connection::execute_batch(const std::string& sql) {
    const int rc = sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(error_of(handle_, sqlite3_extended_errcode(handle_)));
    return {};
}

// ---- Statement

Statement::~Statement() {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : stmt_(other.stmt_), db_(other.db_), bind_rc_(other.bind_rc_) {
    other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_ != nullptr) sqlite3_finalize(stmt_);
        stmt_ = other.stmt_;
        db_ = other.db_;
        bind_rc_ = other.bind_rc_;
        other.stmt_ = nullptr;
    }
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT: the caller's buffer need not outlive the call. An
    // empty view may carry a null pointer, which SQLite would read as NULL.
    const char* data = text.data() != nullptr ? text.data() : "";
    const int rc = sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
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

std::expected<bool, DbError> Statement::step() {
    if (auto b = bind_result(); !b) return std::unexpected(b.error());
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(error_of(db_, sqlite3_extended_errcode(db_)));
}

std::expected<void, DbError> Statement::run() {
    for (;;) {
        auto r = step();
        if (!r) return std::unexpected(r.error());
        if (!*r) return {};
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    bind_rc_ = SQLITE_OK;
}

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

bool Statement::read_text(int column, std::string& out, DbError& error) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) {
        error = type_error(column, "Text");
        return false;
    }
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int n = sqlite3_column_bytes(stmt_, column);
    if (p == nullptr) {
        out.clear();
    } else {
        out.assign(p, static_cast<std::size_t>(n));
    }
    return true;
}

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

std::expected<std::int64_t, DbError> Statement::int64(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return std::unexpected(type_error(column, "Integer"));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

std::expected<std::optional<std::int64_t>, DbError> Statement::opt_int64(int column) const {
    if (is_null(column)) return std::optional<std::int64_t>();
    auto v = int64(column);
    if (!v) return std::unexpected(v.error());
    return std::optional<std::int64_t>(*v);
}

}  // namespace tolvane::service::db
