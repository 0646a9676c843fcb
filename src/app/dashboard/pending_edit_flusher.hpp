#pragma once
// What the pending-edit flusher shares with the code that queues edits: the
// retry delay and skip rules, the queueing of a unit's state change for its
// GitHub sub-issue, and the wake-up signal. The flusher's loop itself lives
// with the window layer.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "service/db/sqlite.hpp"

namespace tolvane::app::dashboard {

// From this many failed attempts on, an edit is given up.
inline constexpr std::int32_t PENDING_EDIT_RETRY_LIMIT = 15;

// Seconds to wait before the next attempt: 60 doubled per attempt made,
// capped at 900. A negative count (never stored) is treated as none.
std::uint64_t backoff_secs(std::int32_t retry_count);

// True when the flusher must leave the edit alone in this pass. Reads the
// system clock; the second form takes "now" as Unix seconds instead.
bool should_skip_for_backoff(const service::db::PendingEdit& edit);
bool should_skip_for_backoff_at(const service::db::PendingEdit& edit, std::int64_t now_secs);

// How queueing code tells the flusher that work is waiting: `flag` (guarded by
// `mutex`) goes true and one waiter on `wake` is notified. Only the flusher
// clears the flag.
struct FlushSignal {
    std::mutex mutex;
    bool flag = false;
    std::condition_variable wake;
};

// The process-wide signal the flusher waits on, made on first use.
FlushSignal& FLUSH_SIGNAL();

// Raises the flag and wakes one waiter. Never fails.
void wake_flusher(FlushSignal& signal = FLUSH_SIGNAL());

// What queueing a unit's edit inside a store operation found, for the caller
// to report once the operation is over (its lines and the wake-up wait for
// the store's lock to be released).
struct UnitEditQueueing {
    enum class Outcome { Queued, ReadFailed, NotFound, NoIssueNumber, InsertFailed };
    Outcome outcome = Outcome::Queued;
    // The database error of ReadFailed and InsertFailed.
    std::optional<service::db::DbError> error{};
};

// Queues an "UpdateUnitState" edit carrying the unit's new sub-issue body,
// inside the caller's store operation, so that the queue holds the edit for
// the row the same operation wrote. Writes no line and wakes nobody.
UnitEditQueueing queue_unit_state_edit(service::db::LockedStore& store, std::string_view serial_id,
                                       std::string_view new_state,
                                       const std::optional<std::string>& assigned_card_id);

// Writes the line that a queueing outcome calls for, and wakes the flusher
// when the edit was queued.
void report_unit_state_edit(std::string_view serial_id, const UnitEditQueueing& queueing, FlushSignal& signal);

// Queues an "UpdateUnitState" edit carrying the unit's new sub-issue body and
// wakes the flusher. The caller has already stored the state; every failure
// (unreadable or missing unit, no sub-issue, failed insert) is logged and
// swallowed, and then nothing wakes the flusher.
void queue_unit_state_edit(service::db::SqliteStore& store, std::string_view serial_id, std::string_view new_state,
                           const std::optional<std::string>& assigned_card_id,
                           FlushSignal& signal = FLUSH_SIGNAL());

}  // namespace tolvane::app::dashboard
