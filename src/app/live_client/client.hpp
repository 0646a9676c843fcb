#pragma once
// The live client: the object behind the dashboard's client interface. It owns
// the in-memory store, the item repository, the results of the last sync that
// the store does not keep, and the optional GitHub client of the note workers.
// Every value shared with a worker sits behind a reference-counted handle with
// its own mutex, so workers may outlive a call and the client itself.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.hpp"
#include "app/dashboard/pending_edit_flusher.hpp"
#include "app/live_client/snapshot.hpp"
#include "integrations/github/gh_issues.hpp"
#include "service/db/repository.hpp"
#include "service/db/sqlite.hpp"

namespace tolvane::app {

// A value and the one mutex that guards it.
template <class T>
struct Locked {
    std::mutex mutex;
    T value{};
};

using NotesInFlight = Locked<std::set<std::string>>;

// One unit of background work. It catches everything itself.
using WorkerTask = std::move_only_function<void()>;

// Starts a task on a thread of its own and returns without waiting, or gives
// the reason no thread could be started (the task is then dropped unrun).
using WorkerSpawner = std::function<std::expected<void, std::string>(WorkerTask)>;

// Production: one detached std::thread per task.
WorkerSpawner detached_thread_spawner();

class LiveClient {
public:
    // Opens the store in memory; a store that cannot open is a fatal fault.
    // Checks pass a spawner that runs or joins the workers, and a flush signal
    // of their own; the signal must outlive every worker.
    explicit LiveClient(AppConfig config, WorkerSpawner spawner = detached_thread_spawner(),
                        dashboard::FlushSignal& flush_signal = dashboard::FLUSH_SIGNAL());
    LiveClient(const LiveClient&) = delete;
    LiveClient& operator=(const LiveClient&) = delete;

    const AppConfig& config() const { return config_; }

    // Another handle to the same store, for the sync cycle.
    std::shared_ptr<service::db::SqliteStore> store_handle() const { return store_; }

    // The stored assigned cards in card-id order, then the unassigned cards of
    // the last sync in their order. Read errors give fewer cards, never a failure.
    std::vector<RecipientCardSnapshot> fetch_card_snapshots() const;

    std::expected<std::string, std::string> add_item(std::string_view package_id, std::string_view name,
                                                     std::optional<std::string> first_detail,
                                                     std::optional<std::string> second_detail) const;
    std::expected<void, std::string> remove_item(std::string_view item_id) const;
    std::vector<service::db::ItemSummary> search_item_catalog(std::string_view query) const;

    // Stores the note under today's UTC date and, unless it is blank or there
    // is no GitHub client, starts the note-sync worker. Fails, having done
    // nothing, for a text that is not valid UTF-8 or holds a NUL (the texts
    // are in notes.hpp), and when the note cannot be stored.
    std::expected<void, std::string> save_note(std::string_view card_id, std::string_view content) const;

    // Starts the notes-fetch worker unless one runs for the card already.
    // `on_complete` runs exactly once: on the worker when the fetch has ended,
    // or at once on this thread when the card is in flight.
    void fetch_notes(std::string_view card_id, std::move_only_function<void()> on_complete) const;

    // Safe while workers run: each is read under a lock by the operations
    // that use it, and workers get their own copies.
    void set_note_author(std::optional<std::string> author);
    void set_issues_client(std::shared_ptr<const integrations::github::GhIssuesClient> client);
    void set_unassigned_cards(std::vector<RecipientCardSnapshot> cards);
    void set_recipients(std::vector<RecipientListEntry> recipients);

private:
    std::optional<std::string> note_author() const;
    std::shared_ptr<const integrations::github::GhIssuesClient> issues_client() const;

    AppConfig config_;
    std::shared_ptr<service::db::SqliteStore> store_;
    std::shared_ptr<Locked<service::db::InMemoryRepository>> repository_;
    std::shared_ptr<Locked<std::vector<RecipientCardSnapshot>>> unassigned_cards_;
    std::shared_ptr<Locked<std::vector<RecipientListEntry>>> recipients_;
    std::shared_ptr<NotesInFlight> notes_in_flight_;
    WorkerSpawner spawner_;
    dashboard::FlushSignal* flush_signal_;

    mutable std::mutex settings_mutex_;  // guards the two below
    std::optional<std::string> note_author_;
    std::shared_ptr<const integrations::github::GhIssuesClient> issues_client_;
};

}  // namespace tolvane::app
