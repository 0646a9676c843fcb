#pragma once
// Worker spawners for the live client's checks, so that no check sleeps:
// one keeps the tasks until the check runs them on its own thread (where its
// diagnostics capture sees them), one starts real threads and joins them.
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/live_client/client.hpp"
#include "support/diag.hpp"

namespace tolvane::app::testing {

class ManualSpawner {
public:
    // While set, every start fails with this reason and the task is dropped.
    void fail_with(std::optional<std::string> reason) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(reason);
    }

    WorkerSpawner spawner() {
        return [this](WorkerTask task) -> std::expected<void, std::string> {
            std::lock_guard lock(mutex_);
            if (failure_) return std::unexpected(*failure_);
            tasks_.push_back(std::move(task));
            return {};
        };
    }

    std::size_t pending() {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }

    // Runs the waiting tasks in the order they were started.
    void run_all() {
        for (;;) {
            WorkerTask task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.erase(tasks_.begin());
            }
            task();
        }
    }

private:
    std::mutex mutex_;
    std::vector<WorkerTask> tasks_;
    std::optional<std::string> failure_;
};

// Real threads, joined by join_all (and at the latest by the destructor).
// Their diagnostics are kept off the check's output.
class JoiningSpawner {
public:
    ~JoiningSpawner() { join_all(); }

    WorkerSpawner spawner() {
        return [this](WorkerTask task) -> std::expected<void, std::string> {
            std::lock_guard lock(mutex_);
            threads_.emplace_back([task = std::move(task)]() mutable {
                support::DiagCapture quiet;
                task();
            });
            return {};
        };
    }

    void join_all() {
        for (;;) {
            std::vector<std::thread> threads;
            {
                std::lock_guard lock(mutex_);
                threads.swap(threads_);
            }
            if (threads.empty()) return;
            for (auto& t : threads) t.join();
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

}  // namespace tolvane::app::testing
