#pragma once
// Helpers for the local store's checks: a freshly opened store (alone or with
// two bare cards) and raw SQL for arranging rows the operations themselves
// never write.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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

// Races a second thread, the user's, against the store operations of the
// thread that makes this one: right before the first of its operations that
// `when` picks (by name, and whether it may write), the second thread runs
// `action` to its end while this thread waits for it; a one-shot gate each
// way, no sleeping. The action lands between two store operations, exactly where a
// user's thread can act, and never inside one. The store must be used by no
// other thread while this is made or destroyed.
class RaceBefore {
public:
    using Pick = std::function<bool(std::string_view operation, bool writes)>;

    RaceBefore(SqliteStore& store, Pick when, std::function<void()> action)
        : store_(store), when_(std::move(when)), action_(std::move(action)), user_([this] {
              go_.wait();
              if (!cancelled_) action_();
              done_.open();
          }) {
        store_.set_operation_hook([this, owner = std::this_thread::get_id()](std::string_view operation, bool writes) {
            if (std::this_thread::get_id() != owner || fired_ || !when_(operation, writes)) return;
            fired_ = true;
            go_.open();
            done_.wait();
        });
    }
    ~RaceBefore() {
        store_.set_operation_hook(nullptr);
        if (!fired_) {
            cancelled_ = true;
            go_.open();
        }
        user_.join();
    }
    RaceBefore(const RaceBefore&) = delete;
    RaceBefore& operator=(const RaceBefore&) = delete;

    // Whether the action ran; a check that races must see it run.
    bool fired() const { return fired_; }

    // Picks the first operation that may write.
    static bool first_write(std::string_view, bool writes) { return writes; }

private:
    // Opened once, waited on by the other thread. Not std::latch: its wait
    // goes through libstdc++'s atomic wait, which can miss a wake-up on
    // mingw-w64 (no futex there), and a check then hangs.
    class Gate {
    public:
        void open() {
            {
                std::lock_guard lock(mutex_);
                open_ = true;
            }
            opened_.notify_all();
        }
        void wait() {
            std::unique_lock lock(mutex_);
            opened_.wait(lock, [this] { return open_; });
        }

    private:
        std::mutex mutex_;
        std::condition_variable opened_;
        bool open_ = false;
    };

    SqliteStore& store_;
    Pick when_;
    std::function<void()> action_;
    bool fired_ = false;
    bool cancelled_ = false;
    Gate go_;
    Gate done_;
    std::thread user_;  // last: it starts once everything above is made
};

}  // namespace tolvane::service::db::testing
