#pragma once
// Helpers for the local store's checks: a freshly opened store (alone or with
// two bare cards) and raw SQL for arranging rows the operations themselves
// never write.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "service/db/sqlite.hpp"

namespace tolvane::service::db::testing {

inline std::shared_ptr<SqliteStore> open_store() {
    auto store = SqliteStore::open_in_memory();
    if (!store) {
        ADD_FAILURE() << debug_form(store.error());
        return nullptr;
    }
    return *store;
}

// A fresh store holding two bare cards, "c1" and "c2", for rows that must
// name an existing card.
class StoreWithTwoCards : public ::testing::Test {
protected:
    void SetUp() override {
        store = open_store();
        ASSERT_TRUE(store);
        for (const char* id : {"c1", "c2"}) {
            CardRow c;
            c.card_id = id;
            ASSERT_TRUE(store->upsert_card(c));
        }
    }
    std::shared_ptr<SqliteStore> store;
};

// Runs a batch of statements; fails the check on error.
inline void exec(SqliteStore& store, const std::string& sql) {
    auto r = store.with_connection([&](Connection& c) { return c.execute_batch(sql); });
    ASSERT_TRUE(r.has_value()) << debug_form(r.error()) << "\n" << sql;
}

// Every row of a query, each as its columns joined with "|" (NULL as "NULL").
inline std::vector<std::string> rows(SqliteStore& store, const std::string& sql) {
    return store.with_connection([&](Connection& c) {
        std::vector<std::string> out;
        auto stmt = c.prepare(sql);
        if (!stmt) {
            ADD_FAILURE() << debug_form(stmt.error()) << "\n" << sql;
            return out;
        }
        const int n = stmt->column_count();
        for (;;) {
            auto row = stmt->step();
            if (!row) {
                ADD_FAILURE() << debug_form(row.error());
                break;
            }
            if (!*row) break;
            std::string line;
            for (int i = 0; i < n; ++i) {
                if (i > 0) line += '|';
                if (stmt->is_null(i)) {
                    line += "NULL";
                } else if (auto t = stmt->text(i)) {
                    line += *t;
                } else if (auto v = stmt->int64(i)) {
                    line += std::to_string(*v);
                } else {
                    line += "?";
                }
            }
            out.push_back(line);
        }
        return out;
    });
}

}  // namespace tolvane::service::db::testing
