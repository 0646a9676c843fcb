#pragma once
// The GitHub side of a card's notes: the worker that posts a saved note as a
// comment (or queues it for the flusher), and the worker that merges the
// issue's note comments into the stored notes. Both run detached and report
// only through the log, the store, the pending-edit queue and the callback.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/dashboard/pending_edit_flusher.hpp"
#include "app/live_client/client.hpp"
#include "integrations/github/gh_issues.hpp"
#include "service/db/sqlite.hpp"

namespace tolvane::app {

// save_note's refusals of a text that GitHub would not keep as it is; the
// note is then neither stored nor posted.
inline constexpr std::string_view kNoteNotUtf8 = "Note not saved: the text is not valid UTF-8";
inline constexpr std::string_view kNoteHoldsNul = "Note not saved: the text contains a NUL character";

// Today's UTC date, YYYY-MM-DD.
std::string today_utc_date();
bool is_leap_year(std::int64_t year);

struct NoteSyncJob {
    std::string card_id;
    std::string content;
    // The row that save_note inserted: the one to mark synced once posted.
    std::int64_t note_rowid = 0;
    // The card's issue as save_note found it with the insert: with one the
    // worker posts the note; without, the card issue sync posts it once it
    // makes the issue, and the worker only queues a copy for the flusher.
    std::optional<std::int64_t> issue_number;
    std::shared_ptr<service::db::SqliteStore> store;
    std::shared_ptr<const integrations::github::GhIssuesClient> issues_client;
    // Outlives the worker (the process-wide one in production).
    dashboard::FlushSignal* flush_signal = nullptr;
};

struct NotesFetchJob {
    std::string card_id;
    std::shared_ptr<service::db::SqliteStore> store;
    std::shared_ptr<NotesInFlight> notes_in_flight;
    // Shared with fetch_notes, which calls it itself if the worker never starts.
    std::shared_ptr<std::move_only_function<void()>> on_complete;
    std::shared_ptr<const integrations::github::GhIssuesClient> issues_client;
};

// Posts the note on the job's issue and marks its row synced; without an
// issue number, or when the comment fails, queues a "SaveNote" edit instead,
// while the note is still unposted.
void note_sync_worker(NoteSyncJob job) noexcept;

// Fetches, logs a failure, takes the card out of the in-flight set and calls
// on_complete, on every path.
void notes_fetch_worker(NotesFetchJob job) noexcept;

// Merges the card's issue comments into its stored notes. Nothing to do
// without a GitHub client or an issue number.
std::expected<void, std::string> fetch_remote_notes(service::db::SqliteStore& store, std::string_view card_id,
                                                    const integrations::github::GhIssuesClient* issues_client);

}  // namespace tolvane::app
