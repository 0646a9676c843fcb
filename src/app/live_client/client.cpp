/*
 * Builds the live client and serves its plain reads and settings, plus the production spawner of
 * detached worker threads. Each shared value is a Locked whose mutex is held only for one call;
 * the note author and the GitHub client share settings_mutex_ instead. fetch_card_snapshots joins
 * the stored cards with the stored recipients and appends the unassigned cards that
 * set_unassigned_cards last stored.
 */
#include "app/live_client/client.hpp"

#include <system_error>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "support/fatal.hpp"

namespace tolvane::app {

using service::db::InMemoryRepository;

WorkerSpawner detached_thread_spawner() {
    return [](WorkerTask task) -> std::expected<void, std::string> {
        try {
            // A thread that cannot be started makes std::thread throw std::system_error, turned
            // here into the error text; once detached the thread is never joined, so the task must
            // own everything it uses.
            std::thread(std::move(task)).detach();
            return {};
        } catch (const std::system_error& e) {
            return std::unexpected(std::string(e.what()));
        }
    };
}

// The shared handles are built before the store is opened, and the flush signal is kept only as a
// pointer.
LiveClient::LiveClient(AppConfig config, WorkerSpawner spawner, dashboard::FlushSignal& flush_signal)
    : config_(std::move(config)),
      repository_(std::make_shared<Locked<InMemoryRepository>>()),
      unassigned_cards_(std::make_shared<Locked<std::vector<RecipientCardSnapshot>>>()),
      recipients_(std::make_shared<Locked<std::vector<RecipientListEntry>>>()),
      notes_in_flight_(std::make_shared<NotesInFlight>()),
      spawner_(std::move(spawner)),
      flush_signal_(&flush_signal) {
    auto store = service::db::SqliteStore::open_in_memory();
    if (!store) {
        // The failure's inner error is what debug_form formats.
        support::fatal_fault("Failed to open in-memory SQLite: " + service::db::debug_form(store.error().error));
    }
    store_ = std::move(*store);
}

std::vector<RecipientCardSnapshot> LiveClient::fetch_card_snapshots() const {
    auto cards = store_->list_cards();
    // A failed listing is dropped rather than reported: no recipients leaves every card without
    // one, no cards leaves only the unassigned ones.
    auto recipients = store_->list_recipients();

    std::unordered_map<std::string, service::db::RecipientRow> by_id;
    if (recipients) {
        for (auto& recipient : *recipients) {
            // The key is copied before the row is moved into the map, since a moved-from
            // recipient_id cannot serve as the key; with duplicate ids emplace keeps the first.
            std::string key = recipient.recipient_id;
            by_id.emplace(std::move(key), std::move(recipient));
        }
    }

    std::vector<RecipientCardSnapshot> snapshots;
    if (cards) {
        for (auto& card : *cards) {
            if (card.is_unassigned) continue;
            // A card's recipient is the row whose recipient_id equals the card's card_id; with no
            // such row the snapshot gets no recipient.
            const auto found = by_id.find(card.card_id);
            std::optional<service::db::RecipientRow> recipient;
            // Copied, because the map keeps its row for any further card with the same id.
            if (found != by_id.end()) recipient = found->second;
            snapshots.push_back(card_row_to_snapshot_with_recipient(std::move(card), recipient));
        }
    }

    // Taken only after the store reads are done, so this mutex is never held while the store is in
    // use.
    std::lock_guard lock(unassigned_cards_->mutex);
    snapshots.insert(snapshots.end(), unassigned_cards_->value.begin(), unassigned_cards_->value.end());
    return snapshots;
}

std::expected<std::string, std::string> LiveClient::add_item(std::string_view package_id, std::string_view name,
                                                             std::optional<std::string> first_detail,
                                                             std::optional<std::string> second_detail) const {
    // The repository's lock is held for the whole catalog call, so catalog operations never
    // interleave.
    std::lock_guard lock(repository_->mutex);
    auto id = service::db::catalog_add_item(repository_->value, package_id, name, std::move(first_detail),
                                            std::move(second_detail));
    if (!id) return std::unexpected(service::db::debug_form(id.error()));
    return std::move(*id);
}

std::expected<void, std::string> LiveClient::remove_item(std::string_view item_id) const {
    std::lock_guard lock(repository_->mutex);
    auto removed = service::db::catalog_remove_item(repository_->value, item_id);
    if (!removed) return std::unexpected(service::db::debug_form(removed.error()));
    return {};
}

std::vector<service::db::ItemSummary> LiveClient::search_item_catalog(std::string_view query) const {
    std::lock_guard lock(repository_->mutex);
    return service::db::catalog_search_items(repository_->value, query);
}

void LiveClient::set_note_author(std::optional<std::string> author) {
    std::lock_guard lock(settings_mutex_);
    note_author_ = std::move(author);
}

void LiveClient::set_issues_client(std::shared_ptr<const integrations::github::GhIssuesClient> client) {
    std::lock_guard lock(settings_mutex_);
    issues_client_ = std::move(client);
}

void LiveClient::set_unassigned_cards(std::vector<RecipientCardSnapshot> cards) {
    std::lock_guard lock(unassigned_cards_->mutex);
    unassigned_cards_->value = std::move(cards);
}

void LiveClient::set_recipients(std::vector<RecipientListEntry> recipients) {
    std::lock_guard lock(recipients_->mutex);
    recipients_->value = std::move(recipients);
}

std::optional<std::string> LiveClient::note_author() const {
    std::lock_guard lock(settings_mutex_);
    // The author is copied out under the lock, so the caller's value is unaffected by a later
    // set_note_author.
    return note_author_;
}

std::shared_ptr<const integrations::github::GhIssuesClient> LiveClient::issues_client() const {
    std::lock_guard lock(settings_mutex_);
    // The returned handle keeps its client alive even if set_issues_client later replaces it.
    return issues_client_;
}

}  // namespace tolvane::app
