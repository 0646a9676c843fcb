#include "app/live_client/notes.hpp"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "integrations/github/issue_body.hpp"
#include "support/civil_time.hpp"
#include "support/diag.hpp"
#include "support/fatal.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace tolvane::app {
namespace {

using integrations::github::GhIssuesClient;
using service::db::NoteEntry;
using service::db::SqliteStore;

std::string exception_text(std::exception_ptr failure) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// Queues the note for the flusher, the flusher woken either way. The card
// issue sync may post and mark the note while this worker runs, and a copy
// queued after that would post it again: it is queued only while its row is
// still unposted, checked in the same store operation. A listing that fails
// queues it all the same. Gives whether it was queued.
bool queue_save_note(SqliteStore& store, const NoteSyncJob& job) {
    support::Json payload = support::Json::object();
    payload["card_id"] = job.card_id;
    payload["content"] = job.content;
    if (job.issue_number) payload["issue_number"] = *job.issue_number;
    const std::string text = support::dump_json(payload);
    bool queued = false;
    (void)store.atomically([&](service::db::LockedStore& locked) -> service::db::DbResult<void> {
        const auto unposted = locked.list_unsynced_notes(job.card_id);
        if (unposted && std::none_of(unposted->begin(), unposted->end(), [&](const service::db::UnsyncedNote& note) {
                return note.rowid == job.note_rowid;
            })) {
            return {};
        }
        auto enqueued = locked.enqueue_pending_edit("card", job.card_id, "SaveNote", text);
        queued = enqueued.has_value();
        return enqueued;
    });
    dashboard::wake_flusher(*job.flush_signal);
    return queued;
}

void sync_note(const NoteSyncJob& job) {
    SqliteStore& store = *job.store;
    if (!job.issue_number) {
        if (queue_save_note(store, job)) {
            support::diag(fmt::format("[note-sync] No issue number for {}, queued SaveNote", job.card_id));
        }
        return;
    }

    const auto posted = job.issues_client->add_comment(static_cast<std::uint64_t>(*job.issue_number),
                                                       integrations::github::format_note_comment(job.content));
    if (!posted) {
        support::diag("[note-sync] GH comment failed, queueing: " + integrations::github::debug_form(posted.error()));
        (void)queue_save_note(store, job);
        return;
    }
    // Exactly the row this save inserted: notes fetched from GitHub or saved
    // at the same time may also be unsynced, and marking one of them instead
    // would post this note again later.
    (void)store.mark_note_synced(job.note_rowid, today_utc_date(), job.card_id, job.content);
    support::diag(fmt::format("[note-sync] Posted comment on issue #{} for {}", *job.issue_number, job.card_id));
}

}  // namespace

std::string today_utc_date() { return support::today_utc_date(); }

bool is_leap_year(std::int64_t year) { return support::is_leap_year(year); }

void note_sync_worker(NoteSyncJob job) noexcept {
    try {
        sync_note(job);
    } catch (const support::FatalFault&) {
        // Its diagnostic is written already.
    } catch (...) {
        support::diag(fmt::format("[note-sync] {}: {}", job.card_id, exception_text(std::current_exception())));
    }
}

std::expected<void, std::string> fetch_remote_notes(SqliteStore& store, std::string_view card_id,
                                                    const GhIssuesClient* issues_client) {
    if (issues_client == nullptr) return {};
    const auto issue_number = store.read_card_issue_number(card_id);
    if (!issue_number) return std::unexpected("read_card_issue_number: " + service::db::debug_form(issue_number.error()));
    if (!*issue_number) return {};

    const auto comments = issues_client->list_issue_comments(static_cast<std::uint64_t>(**issue_number));
    if (!comments) {
        return std::unexpected("list_issue_comments: " + integrations::github::debug_form(comments.error()));
    }
    std::vector<NoteEntry> notes;
    notes.reserve(comments->size());
    for (const auto& comment : *comments) notes.push_back(NoteEntry{comment.created_at, comment.text, comment.author});

    if (const auto merged = store.upsert_notes_for_card(card_id, notes); !merged) {
        return std::unexpected("upsert_notes_for_card: " + service::db::debug_form(merged.error()));
    }
    return {};
}

void notes_fetch_worker(NotesFetchJob job) noexcept {
    try {
        const auto fetched = fetch_remote_notes(*job.store, job.card_id, job.issues_client.get());
        if (!fetched) support::diag(fmt::format("[notes-fetch] {}: {}", job.card_id, fetched.error()));
    } catch (const support::FatalFault&) {
        // Its diagnostic is written already.
    } catch (...) {
        support::diag(fmt::format("[notes-fetch] {}: {}", job.card_id, exception_text(std::current_exception())));
    }
    try {
        {
            std::lock_guard lock(job.notes_in_flight->mutex);
            job.notes_in_flight->value.erase(job.card_id);
        }
        (*job.on_complete)();
    } catch (...) {
        support::diag(fmt::format("[notes-fetch] {}: {}", job.card_id, exception_text(std::current_exception())));
    }
}

std::expected<void, std::string> LiveClient::save_note(std::string_view card_id, std::string_view content) const {
    // GitHub keeps a comment as UTF-8 text without NUL, and the queued copy's
    // JSON would replace such bytes: a note stored as given could then never
    // be paired with what was posted, and would be posted again.
    if (!support::is_valid_utf8(content)) return std::unexpected(std::string(kNoteNotUtf8));
    if (content.find('\0') != std::string_view::npos) return std::unexpected(std::string(kNoteHoldsNul));
    // The note and the card's issue number are read in one operation, which
    // fixes the note's poster: this worker when the card has its issue, else
    // the card issue sync, which stores a number and lists the unposted notes
    // in one operation of its own.
    struct Saved {
        std::int64_t rowid = 0;
        std::optional<std::int64_t> issue_number;
    };
    // Made before the store's lock is taken: the author is read under the
    // client's own lock, and locks are never nested.
    const NoteEntry note{today_utc_date(), std::string(content), note_author()};
    const auto saved = store_->atomically([&](service::db::LockedStore& locked) -> service::db::DbResult<Saved> {
        auto rowid = locked.add_note(card_id, note);
        if (!rowid) return std::unexpected(rowid.error());
        auto issue_number = locked.read_card_issue_number(card_id);
        if (!issue_number) return std::unexpected(issue_number.error());
        return Saved{*rowid, *issue_number};
    });
    if (!saved) return std::unexpected("SQLite note write error: " + service::db::debug_form(saved.error()));
    if (support::trim(content).empty()) return {};
    auto client = issues_client();
    if (!client) return {};

    NoteSyncJob job{std::string(card_id), std::string(content), saved->rowid, saved->issue_number,
                    store_,             std::move(client),    flush_signal_};
    auto started = spawner_([job = std::move(job)]() mutable { note_sync_worker(std::move(job)); });
    if (!started) support::fatal_fault("Failed to start the note-sync worker: " + started.error());
    return {};
}

void LiveClient::fetch_notes(std::string_view card_id, std::move_only_function<void()> on_complete) const {
    {
        std::unique_lock lock(notes_in_flight_->mutex);
        if (!notes_in_flight_->value.emplace(card_id).second) {
            lock.unlock();
            on_complete();
            return;
        }
    }
    auto done = std::make_shared<std::move_only_function<void()>>(std::move(on_complete));
    NotesFetchJob job{std::string(card_id), store_, notes_in_flight_, done, issues_client()};
    auto started = spawner_([job = std::move(job)]() mutable { notes_fetch_worker(std::move(job)); });
    if (!started) {
        // Free the card and answer the caller before the fault, or the card
        // could never be fetched again in this process.
        {
            std::lock_guard lock(notes_in_flight_->mutex);
            notes_in_flight_->value.erase(std::string(card_id));
        }
        (*done)();
        support::fatal_fault("Failed to start the notes-fetch worker: " + started.error());
    }
}

}  // namespace tolvane::app
