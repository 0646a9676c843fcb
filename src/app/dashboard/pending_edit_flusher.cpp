/*
 * Decides when a queued edit may be retried, and queues a unit's state change as a pending edit.
 * backoff_secs and should_skip_for_backoff_at compare an edit's stored attempt time against a
 * clock. queue_unit_state_edit reads the unit and inserts the edit inside one store operation.
 * report_unit_state_edit runs afterwards and either logs the outcome or wakes the flusher through
 * the shared FlushSignal. That order keeps the log lines and the wake-up outside the store's lock.
 */
#include "app/dashboard/pending_edit_flusher.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "integrations/github/issue_body.hpp"
#include "support/civil_time.hpp"
#include "support/diag.hpp"
#include "support/json.hpp"

namespace tolvane::app::dashboard {
namespace {

using service::db::PendingEdit;
using support::Json;

// A decimal 64-bit signed integer: an optional sign, then digits only.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // This rejects an empty text, a bare sign and any non-digit, so "12a", " 12" and "-" all give
    // none.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    // The digits are parsed as an unsigned magnitude so that the magnitude of the most negative
    // value, one more than the maximum, still fits. A magnitude too large for 64 bits makes
    // from_chars report an error.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        if (magnitude > max) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > max + 1) return std::nullopt;
    // The minimum cannot be reached by negating a positive signed value, so it is returned
    // directly.
    if (magnitude == max + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
}

}  // namespace

// Retry 0 gives 60, 1 gives 120, 2 gives 240 and 3 gives 480. At 4 or more, 960 is capped to 900.
// The clamp also keeps the shift small.
std::uint64_t backoff_secs(std::int32_t retry_count) {
    const std::int32_t doublings = std::clamp(retry_count, 0, 4);
    return std::min<std::uint64_t>(60ULL << doublings, 900);
}

bool should_skip_for_backoff(const PendingEdit& edit) {
    // unix_seconds_now already counts a clock before 1970 as 0, and whole
    // seconds since 1970 fit a signed count for billions of years.
    return should_skip_for_backoff_at(edit, static_cast<std::int64_t>(support::unix_seconds_now()));
}

bool should_skip_for_backoff_at(const PendingEdit& edit, std::int64_t now_secs) {
    // An edit that has never failed is always tried.
    if (edit.retry_count == 0) return false;
    // At the limit the edit is skipped on every pass, whatever its time.
    if (edit.retry_count >= PENDING_EDIT_RETRY_LIMIT) return true;
    if (!edit.last_attempted_at) return false;
    // With retry 2 the delay is 240. If the last attempt was at 1000 and now is 1200, then 1000 >
    // 960 and the edit is skipped. At 1300, 1000 > 1060 is false and the edit is tried.
    const auto delay = static_cast<std::int64_t>(backoff_secs(edit.retry_count));
    const auto last = parse_decimal_i64(*edit.last_attempted_at);
    // A missing or unreadable attempt time never holds an edit back.
    if (!last) return false;
    // now - last < delay, rearranged so that no stored time can overflow it:
    // now and delay are small and non-negative, so now - delay always fits.
    return *last > now_secs - delay;
}

FlushSignal& FLUSH_SIGNAL() {
    // Never destroyed: a detached worker still running while the process
    // exits may wake it after static destructors have run.
    static FlushSignal* const signal = new FlushSignal();
    return *signal;
}

void wake_flusher(FlushSignal& signal) {
    // The flag is set under the mutex, so a waiter that checks the flag under the same mutex
    // before waiting cannot miss this wake-up.
    std::lock_guard lock(signal.mutex);
    signal.flag = true;
    signal.wake.notify_one();
}

UnitEditQueueing queue_unit_state_edit(service::db::LockedStore& store, std::string_view serial_id,
                                       std::string_view new_state,
                                       const std::optional<std::string>& assigned_card_id) {
    using Outcome = UnitEditQueueing::Outcome;
    auto unit = store.get_unit(serial_id);
    // The unit read returns a result wrapping an optional: an error here, and an absent unit
    // below.
    if (!unit) return {Outcome::ReadFailed, std::move(unit.error())};
    if (!*unit) return {Outcome::NotFound};
    // Without a sub-issue number there is nothing to write back, so nothing is queued.
    if (!(*unit)->github_issue_number) return {Outcome::NoIssueNumber};

    Json body = Json::object();
    body["assigned_card_id"] = assigned_card_id ? Json(*assigned_card_id) : Json(nullptr);
    body["product_id"] = (*unit)->product_id;
    body["schema_version"] = 1;
    body["serial_id"] = std::string(serial_id);
    body["state"] = std::string(new_state);
    Json payload = Json::object();
    // The issue number travels in the payload next to the fenced body text.
    payload["body"] = integrations::github::fence_json(body);
    payload["issue_number"] = *(*unit)->github_issue_number;

    // The edit is keyed by the unit's serial id and typed "UpdateUnitState".
    auto queued =
        store.enqueue_pending_edit("serial_instance", serial_id, "UpdateUnitState", support::dump_json(payload));
    if (!queued) return {Outcome::InsertFailed, std::move(queued.error())};
    return {Outcome::Queued};
}

void report_unit_state_edit(std::string_view serial_id, const UnitEditQueueing& queueing, FlushSignal& signal) {
    using Outcome = UnitEditQueueing::Outcome;
    // The cause text is built only for outcomes that carry an error; otherwise it stays empty.
    const std::string cause = queueing.error ? service::db::to_string(*queueing.error) : std::string();
    switch (queueing.outcome) {
        // Queued is the only outcome that wakes the flusher; every other outcome only writes a
        // line.
        case Outcome::Queued: wake_flusher(signal); return;
        case Outcome::ReadFailed:
            support::diag(fmt::format("[queue_unit_state_edit] DB error reading unit {}: {}", serial_id, cause));
            return;
        case Outcome::NotFound:
            support::diag(fmt::format("[queue_unit_state_edit] Unit {} not found", serial_id));
            return;
        case Outcome::NoIssueNumber:
            support::diag(fmt::format(
                "[queue_unit_state_edit] Unit {} has no github_issue_number \u2014 skipping GH write-back", serial_id));
            return;
        case Outcome::InsertFailed:
            support::diag(
                fmt::format("[queue_unit_state_edit] Failed to insert pending edit for {}: {}", serial_id, cause));
            return;
    }
}

void queue_unit_state_edit(service::db::SqliteStore& store, std::string_view serial_id, std::string_view new_state,
                           const std::optional<std::string>& assigned_card_id, FlushSignal& signal) {
    // The read and the insert are one operation: the edit describes the row
    // as it is when queued.
    const auto queueing = store.atomically(
        [&](service::db::LockedStore& locked) -> service::db::DbResult<UnitEditQueueing> {
            return queue_unit_state_edit(locked, serial_id, new_state, assigned_card_id);
        });
    // This runs after atomically has returned, so outside the store's lock. If the store operation
    // itself fails, its error is reported as a read failure, and no wake-up follows.
    report_unit_state_edit(serial_id,
                           queueing ? *queueing
                                    : UnitEditQueueing{UnitEditQueueing::Outcome::ReadFailed, queueing.error()},
                           signal);
}

}  // namespace tolvane::app::dashboard
