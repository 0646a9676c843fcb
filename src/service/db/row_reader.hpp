#pragma once
// Reads one result row field by field into a record; the first column that
// does not fit its field is kept as the row's error and the rest is skipped.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "service/db/db_error.hpp"
#include "service/db/sqlite_api.hpp"

namespace tolvane::service::db {

class RowReader {
public:
    explicit RowReader(const Statement& stmt) : stmt_(stmt) {}

    void text(int column, std::string& out) {
        if (error_) return;
        DbError e;
        if (!stmt_.read_text(column, out, e)) error_ = std::move(e);
    }
    void opt_text(int column, std::optional<std::string>& out) {
        if (error_) return;
        DbError e;
        if (!stmt_.read_opt_text(column, out, e)) error_ = std::move(e);
    }
    void int64(int column, std::int64_t& out) {
        if (error_) return;
        auto v = stmt_.int64(column);
        if (v) out = *v; else error_ = std::move(v.error());
    }
    void opt_int64(int column, std::optional<std::int64_t>& out) {
        if (error_) return;
        auto v = stmt_.opt_int64(column);
        if (v) out = *v; else error_ = std::move(v.error());
    }
    // Stored as 0 or 1; anything but 0 reads as true.
    void boolean(int column, bool& out) {
        std::int64_t v = 0;
        int64(column, v);
        out = v != 0;
    }

    bool ok() const { return !error_; }
    DbError take_error() { return std::move(*error_); }

private:
    const Statement& stmt_;
    std::optional<DbError> error_;
};

// Steps `s` to its end, reading every row with `read(s)` (an expected Row);
// the first failing step or row ends it with that error.
template <class Row, class Read>
std::expected<std::vector<Row>, DbError> read_all(Statement& s, Read read) {
    std::vector<Row> rows;
    for (;;) {
        auto row = s.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto value = read(s);
        if (!value) return std::unexpected(value.error());
        rows.push_back(std::move(*value));
    }
    return rows;
}

// The first row of `s` read with `read(s)`, or none when there is no row.
template <class Row, class Read>
std::expected<std::optional<Row>, DbError> read_first(Statement& s, Read read) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<Row>();
    auto value = read(s);
    if (!value) return std::unexpected(value.error());
    return std::optional<Row>(std::move(*value));
}

}  // namespace tolvane::service::db
