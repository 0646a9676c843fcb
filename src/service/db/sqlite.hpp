#pragma once
// The local store: one in-memory SQLite database with the system's working set
// (recipients, cards with product names and notes, products with serial units,
// pending edits), one connection behind a mutex.
//
// Every operation takes the lock for its whole run, runs its statements one by
// one in autocommit mode and returns the first failing statement's error
// unchanged; statements that ran before it stay applied.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/db/db_error.hpp"
#include "service/db/sqlite_api.hpp"

namespace tolvane::service::db {

// One note of a card. `date` is YYYY-MM-DD for local notes and the comment's
// timestamp text for notes read from GitHub; an absent or empty author is the
// local user.
struct NoteEntry {
    std::string date{};
    std::string content{};
    std::optional<std::string> author{};
    friend bool operator==(const NoteEntry&, const NoteEntry&) = default;
};
// NoteEntry { date: "...", content: "...", author: None | Some("...") }
std::string debug_form(const NoteEntry& note);

// A note that has not been posted as a comment yet.
struct UnsyncedNote {
    std::int64_t rowid = 0;
    std::string note_date{};
    std::string content{};
    std::optional<std::string> author{};
    friend bool operator==(const UnsyncedNote&, const UnsyncedNote&) = default;
};

// A card with its ordered product names and its notes (newest row first when
// read by list_cards).
struct CardRow {
    std::string card_id{};
    std::optional<std::string> recipient_id{};
    std::optional<std::string> shopify_order_id{};
    std::optional<std::string> shopify_order_name{};
    std::optional<std::string> shopify_customer_id{};
    std::optional<std::string> recipient_name{};
    std::optional<std::string> email{};
    std::optional<std::string> shipment_status{};
    std::optional<std::string> shipment_status_date{};
    bool partial_data = false;
    bool is_unassigned = false;
    std::optional<std::string> unassigned_customer_name{};
    std::optional<std::int64_t> last_updated_at{};
    std::string product_refs_json = "[]";
    // Read by the store, never written by upsert_card.
    std::optional<std::int64_t> github_issue_number{};
    std::vector<std::string> product_names{};
    std::vector<NoteEntry> notes{};
    friend bool operator==(const CardRow&, const CardRow&) = default;
};

struct ProductRow {
    std::string product_id{};
    std::string name{};
    std::optional<std::string> image_url{};
    std::optional<std::string> shopify_product_url{};
    std::optional<std::int64_t> github_issue_number{};
    friend bool operator==(const ProductRow&, const ProductRow&) = default;
};

// One serial unit; keyed by (serial_id, product_id).
struct UnitRow {
    std::string serial_id{};
    std::string product_id{};
    std::string state{};
    std::optional<std::string> assigned_card_id{};
    std::optional<std::string> assigned_at{};
    std::optional<std::int64_t> github_issue_number{};
    friend bool operator==(const UnitRow&, const UnitRow&) = default;
};

// A recipients row as read.
struct RecipientRow {
    std::string recipient_id{};
    std::optional<std::string> github_item_id{};
    std::optional<std::string> discord_username{};
    std::optional<std::string> discord_user_id{};
    std::optional<std::string> purpose{};
    std::optional<std::string> purpose_color{};
    std::optional<std::string> vision_rx_od{};
    std::optional<std::string> vision_rx_os{};
    std::optional<std::string> product_names{};
    std::optional<std::string> product_shopify_urls{};
    std::optional<std::string> avatar_hash{};
    std::optional<std::string> avatar_gh_sha{};
    friend bool operator==(const RecipientRow&, const RecipientRow&) = default;
};

// Input of upsert_recipient. The two product lists are always written (the
// sync cycle joins them with ","); an absent Discord user id or avatar hash
// keeps the stored value.
struct RecipientUpsert {
    std::string recipient_id{};
    std::optional<std::string> github_item_id{};
    std::optional<std::string> discord_username{};
    std::optional<std::string> discord_user_id{};
    std::optional<std::string> purpose{};
    std::optional<std::string> purpose_color{};
    std::optional<std::string> vision_rx_od{};
    std::optional<std::string> vision_rx_os{};
    std::string product_names{};
    std::string product_shopify_urls{};
    std::optional<std::string> avatar_hash{};
    std::optional<std::string> avatar_gh_sha{};
    friend bool operator==(const RecipientUpsert&, const RecipientUpsert&) = default;
};

// A queued write-back as stored in pending_edits. The store only writes these;
// the flusher reads them.
struct PendingEdit {
    std::int64_t id = 0;
    std::string entity_type{};
    std::string entity_id{};
    std::string edit_type{};
    std::string payload{};
    std::string created_at{};  // YYYY-MM-DDTHH:MM:SSZ
    std::int32_t retry_count = 0;
    std::optional<std::string> last_attempted_at{};  // decimal Unix seconds
    friend bool operator==(const PendingEdit&, const PendingEdit&) = default;
};

template <class T>
using DbResult = std::expected<T, DbError>;

class SqliteStore {
public:
    // A new private in-memory database with foreign keys on, all twelve
    // migrations applied and the secondary indexes created; a failure in any
    // step makes no store. Callers that cannot go on without a store turn the
    // error into a fatal fault themselves.
    static std::expected<std::shared_ptr<SqliteStore>, OpenError> open_in_memory();

    explicit SqliteStore(Connection connection) : connection_(std::move(connection)) {}
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    // Cards and their product names.
    DbResult<void> upsert_card(const CardRow& card);
    DbResult<std::vector<CardRow>> list_cards();
    // The card row alone: product_names and notes are always empty.
    DbResult<std::optional<CardRow>> get_card(std::string_view card_id);
    DbResult<void> set_card_issue_number(std::string_view card_id, std::int64_t issue_number);
    DbResult<std::optional<std::int64_t>> read_card_issue_number(std::string_view card_id);
    DbResult<void> set_card_shipment_status(std::string_view card_id, std::string_view status);

    // Notes.
    // The new note's row id, for marking exactly this note synced later.
    DbResult<std::int64_t> add_note(std::string_view card_id, const NoteEntry& note);
    DbResult<std::vector<NoteEntry>> list_notes(std::string_view card_id);
    DbResult<std::vector<UnsyncedNote>> list_unsynced_notes(std::string_view card_id);
    DbResult<void> mark_note_synced(std::int64_t rowid, std::string_view synced_at);
    DbResult<void> upsert_notes_for_card(std::string_view card_id, std::span<const NoteEntry> notes);

    // Products and serial units.
    DbResult<void> upsert_product(const ProductRow& product);
    DbResult<std::vector<ProductRow>> list_products();
    DbResult<std::optional<ProductRow>> get_product(std::string_view product_id);
    DbResult<void> delete_product(std::string_view product_id);
    DbResult<void> upsert_unit(const UnitRow& unit);
    DbResult<std::optional<UnitRow>> get_unit(std::string_view serial_id);
    DbResult<std::vector<UnitRow>> list_units_for_card(std::string_view card_id);
    DbResult<void> update_unit_state(std::string_view serial_id, std::string_view state,
                                     const std::optional<std::string>& assigned_card_id,
                                     const std::optional<std::string>& assigned_at);

    // Recipients.
    DbResult<void> upsert_recipient(const RecipientUpsert& recipient);
    DbResult<std::vector<RecipientRow>> list_recipients();

    // Pending edits.
    DbResult<void> enqueue_pending_edit(std::string_view entity_type, std::string_view entity_id,
                                        std::string_view edit_type, std::string_view payload);
    DbResult<bool> has_pending_edit(std::string_view entity_type, std::string_view entity_id);

    // Runs `f(Connection&)` under the store's lock: the way in for code that
    // works on the tables directly (the flusher, checks).
    template <class F>
    decltype(auto) with_connection(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(connection_);
    }

private:
    std::mutex mutex_;
    Connection connection_;
};

}  // namespace tolvane::service::db
