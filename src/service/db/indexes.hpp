#pragma once
// The store's secondary indexes. They are not migrations: the history holds
// exactly the twelve schema migrations, and the indexes are (re)created after
// them on every open, so every per-card statement finds its rows through an
// index instead of scanning a table that grows with the number of cards.
#include <expected>
#include <span>
#include <string_view>

#include "service/db/db_error.hpp"
#include "service/db/sqlite_api.hpp"

namespace tolvane::service::db {

struct StoreIndex {
    std::string_view name;     // idx_{table}_{columns}
    std::string_view table;
    std::string_view columns;  // as written in CREATE INDEX, e.g. "card_id, position"
};

std::span<const StoreIndex> store_indexes();

// Creates every index of store_indexes() that is missing, all in one
// transaction: on failure none of them is left behind.
std::expected<void, DbError> create_store_indexes(Connection& connection);

}  // namespace tolvane::service::db
