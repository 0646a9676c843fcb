#pragma once
// A thin RAII layer over the SQLite C API: a connection, prepared statements
// with positional binding (texts with explicit lengths, so NUL bytes and
// invalid UTF-8 go in and come out byte for byte) and typed column reading.
//
// A connection keeps the statements it prepared once they are dropped, reset
// and unbound, and hands them out again for the same SQL text: the store
// prepares its statements on every call, and compiling them again each time
// cost several times more than running them.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "service/db/db_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tolvane::service::db {

class Statement;
class StatementCache;

class Connection {
public:
    Connection() = default;
    explicit Connection(sqlite3* handle);
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A new private in-memory database, read-write, URI names allowed, without
    // SQLite's own connection mutex (the owner serialises every use).
    static std::expected<Connection, DbError> open_in_memory();

    // A statement for `sql`, ready to bind: a kept one when there is one.
    // Statements must be used and dropped under whatever serialises the use
    // of the connection.
    std::expected<Statement, DbError> prepare(std::string_view sql);
    // Runs a batch of statements separated by semicolons.
    std::expected<void, DbError> execute_batch(const std::string& sql);

    sqlite3* handle() const { return handle_; }

private:
    void close();

    sqlite3* handle_ = nullptr;
    std::shared_ptr<StatementCache> cache_;
};

class Statement {
public:
    Statement() = default;
    // With a cache, the dropped statement goes back to it while it lives.
    Statement(sqlite3_stmt* stmt, sqlite3* db, std::weak_ptr<StatementCache> cache = {})
        : stmt_(stmt), db_(db), cache_(std::move(cache)) {}
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Positions start at 1, as in ?1. Binding errors surface at step().
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, const std::optional<std::string>& text);
    Statement& bind(int index, const std::optional<std::int64_t>& value);
    Statement& bind_null(int index);
    // Keep string literals from decaying to a pointer overload.
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }

    // true: a row is ready; false: done.
    std::expected<bool, DbError> step();
    // Steps to completion, ignoring rows.
    std::expected<void, DbError> run();
    // Ready to step again with new bindings (previous bindings cleared).
    void reset();

    int column_count() const;
    bool is_null(int column) const;
    std::expected<std::string, DbError> text(int column) const;
    std::expected<std::optional<std::string>, DbError> opt_text(int column) const;  // NULL -> none
    std::expected<std::int64_t, DbError> int64(int column) const;
    std::expected<std::optional<std::int64_t>, DbError> opt_int64(int column) const;

    // Read straight into an existing field (no temporaries); false with
    // `error` set when the column does not fit.
    bool read_text(int column, std::string& out, DbError& error) const;
    bool read_opt_text(int column, std::optional<std::string>& out, DbError& error) const;

    sqlite3_stmt* handle() const { return stmt_; }

private:
    DbError type_error(int column, const char* wanted) const;
    std::expected<void, DbError> bind_result() const;
    void release();

    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
    std::weak_ptr<StatementCache> cache_;
    int bind_rc_ = 0;  // first failing bind's result code, reported by step()
};

}  // namespace tolvane::service::db
