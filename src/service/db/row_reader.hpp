#pragma once
// Reads one result row field by field into a record; the first column that
// does not fit its field is kept as the row's error and the rest is skipped.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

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

}  // namespace tolvane::service::db
