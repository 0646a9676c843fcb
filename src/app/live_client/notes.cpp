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

// Queues the note for the flusher; the queueing result is not looked at, the
// flusher is woken either way. The card issue sync may post and mark the note
// while this worker runs, and a copy queued after that would post it again:
// it is queued only while its row is still unposted, checked in the same
// store operation. A listing that fails queues it all the same.
void queue_save_note(SqliteStore& store, const NoteSyncJob& job, std::optional<std::int64_t> issue_number) {
    support::Json payload = support::Json::object();
    payload["card_id"] = job.card_id;
    payload["content"] = job.content;
    if (issue_number) payload["issue_number"] = *issue_number;
    const std::string text = support::dump_json(payload);
    (void)store.atomically([&](service::db::LockedStore& locked) -> service::db::DbResult<void> {
        const auto unposted = locked.list_unsynced_notes(job.card_id);
        if (unposted && std::none_of(unposted->begin(), unposted->end(), [&](const service::db::UnsyncedNote& note) {
                return note.rowid == job.note_rowid;
            })) {
            return {};
        }
        return locked.enqueue_pending_edit("card", job.card_id, "SaveNote", text);
    });
    dashboard::wake_flusher(*job.flush_signal);
}

void sync_note(const NoteSyncJob& job) {
    SqliteStore& store = *job.store;
    const auto cards = store.list_cards();
    if (!cards) {
        support::diag("[note-sync] Failed to read cards: " + service::db::debug_form(cards.error()));
        return;
    }
    std::optional<std::int64_t> issue_number;
    for (const auto& card : *cards) {
        if (card.card_id == job.card_id) {
            issue_number = card.github_issue_number;
            break;
        }
    }

    if (!issue_number) {
        queue_save_note(store, job, std::nullopt);
        support::diag(fmt::format("[note-sync] No issue number for {}, queued SaveNote", job.card_id));
        return;
    }

    const auto posted = job.issues_client->add_comment(static_cast<std::uint64_t>(*issue_number),
                                                       integrations::github::format_note_comment(job.content));
    if (!posted) {
        support::diag("[note-sync] GH comment failed, queueing: " + integrations::github::debug_form(posted.error()));
        queue_save_note(store, job, issue_number);
        return;
    }
    // Exactly the row this save inserted: notes fetched from GitHub or saved
    // at the same time may also be unsynced, and marking one of them instead
    // would post this note again later.
    (void)store.mark_note_synced(job.note_rowid, today_utc_date());
    support::diag(fmt::format("[note-sync] Posted comment on issue #{} for {}", *issue_number, job.card_id));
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
    const auto rowid = store_->add_note(card_id, NoteEntry{today_utc_date(), std::string(content), note_author()});
    if (!rowid) return std::unexpected("SQLite note write error: " + service::db::debug_form(rowid.error()));
    if (support::trim(content).empty()) return {};
    auto client = issues_client();
    if (!client) return {};

    NoteSyncJob job{std::string(card_id), std::string(content), *rowid, store_, std::move(client), flush_signal_};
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
