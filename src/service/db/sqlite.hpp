#pragma once
// The local store: one in-memory SQLite database with the system's working set
// (recipients, cards with product names and notes, products with serial units,
// pending edits), one connection behind a mutex.
//
// Every operation takes the lock for its whole run, runs its statements one by
// one in autocommit mode and returns the first failing statement's error
// unchanged; statements that ran before it stay applied. Code that must read
// and then write on what it read runs its steps through `atomically`: one
// hold of the lock, one transaction.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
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

// The store's operations on its connection, for code that already holds the
// store's lock: SqliteStore runs each one under its lock, and
// SqliteStore::atomically hands one to a caller's steps so that a read and
// the write it decides share a single hold of the lock.
class LockedStore {
public:
    explicit LockedStore(Connection& connection) : db_(connection) {}

    // Cards and their product names.
    DbResult<void> upsert_card(const CardRow& card);
    // The card row and its product names as upsert_card writes them; the
    // stored notes stay exactly as they are and `card.notes` is not read.
    DbResult<void> upsert_card_keeping_notes(const CardRow& card);
    DbResult<std::vector<CardRow>> list_cards();
    DbResult<std::optional<CardRow>> get_card(std::string_view card_id);
    DbResult<void> set_card_issue_number(std::string_view card_id, std::int64_t issue_number);
    DbResult<std::optional<std::int64_t>> read_card_issue_number(std::string_view card_id);
    DbResult<void> set_card_shipment_status(std::string_view card_id, std::string_view status);

    // Notes.
    DbResult<std::int64_t> add_note(std::string_view card_id, const NoteEntry& note);
    DbResult<std::vector<NoteEntry>> list_notes(std::string_view card_id);
    DbResult<std::vector<UnsyncedNote>> list_unsynced_notes(std::string_view card_id);
    DbResult<void> mark_note_synced(std::int64_t rowid, std::string_view synced_at);
    DbResult<void> mark_note_synced(std::int64_t rowid, std::string_view synced_at, std::string_view card_id,
                                    std::string_view content);
    DbResult<void> upsert_notes_for_card(std::string_view card_id, std::span<const NoteEntry> notes,
                                         std::string_view synced_at);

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

    // Runs `steps(*this)` in one transaction (a savepoint, so it nests): a
    // failed result rolls back every statement of the steps, a successful one
    // commits them together. `steps` returns a DbResult.
    template <class F>
    std::invoke_result_t<F, LockedStore&> in_transaction(F&& steps) {
        if (auto begun = run_sql("SAVEPOINT tolvane_steps"); !begun) return std::unexpected(begun.error());
        try {
            auto result = std::forward<F>(steps)(*this);
            if (!result) {
                roll_back();
                return result;
            }
            if (auto committed = run_sql("RELEASE tolvane_steps"); !committed) {
                roll_back();
                return std::unexpected(committed.error());
            }
            return result;
        } catch (...) {
            roll_back();
            throw;
        }
    }

private:
    DbResult<void> run_sql(std::string_view sql);
    // Undoes the steps and ends the savepoint; SQLite may have rolled back
    // already, so its errors tell nothing more.
    void roll_back();

    Connection& db_;
};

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
    DbResult<void> upsert_card(const CardRow& card) {
        return run("upsert_card", true, [&](LockedStore& s) { return s.upsert_card(card); });
    }
    DbResult<std::vector<CardRow>> list_cards() {
        return run("list_cards", false, [&](LockedStore& s) { return s.list_cards(); });
    }
    // The card row alone: product_names and notes are always empty.
    DbResult<std::optional<CardRow>> get_card(std::string_view card_id) {
        return run("get_card", false, [&](LockedStore& s) { return s.get_card(card_id); });
    }
    DbResult<void> set_card_issue_number(std::string_view card_id, std::int64_t issue_number) {
        return run("set_card_issue_number", true,
                   [&](LockedStore& s) { return s.set_card_issue_number(card_id, issue_number); });
    }
    DbResult<std::optional<std::int64_t>> read_card_issue_number(std::string_view card_id) {
        return run("read_card_issue_number", false, [&](LockedStore& s) { return s.read_card_issue_number(card_id); });
    }
    DbResult<void> set_card_shipment_status(std::string_view card_id, std::string_view status) {
        return run("set_card_shipment_status", true,
                   [&](LockedStore& s) { return s.set_card_shipment_status(card_id, status); });
    }

    // Notes.
    // The new note's row id, for marking exactly this note synced later.
    DbResult<std::int64_t> add_note(std::string_view card_id, const NoteEntry& note) {
        return run("add_note", true, [&](LockedStore& s) { return s.add_note(card_id, note); });
    }
    DbResult<std::vector<NoteEntry>> list_notes(std::string_view card_id) {
        return run("list_notes", false, [&](LockedStore& s) { return s.list_notes(card_id); });
    }
    DbResult<std::vector<UnsyncedNote>> list_unsynced_notes(std::string_view card_id) {
        return run("list_unsynced_notes", false, [&](LockedStore& s) { return s.list_unsynced_notes(card_id); });
    }
    // Marks the note as known to be on GitHub.
    DbResult<void> mark_note_synced(std::int64_t rowid, std::string_view synced_at) {
        return run("mark_note_synced", true, [&](LockedStore& s) { return s.mark_note_synced(rowid, synced_at); });
    }
    // The marking for whoever has just posted the note: it also drops, in the
    // same operation, a queued "SaveNote" of the card that carries the content
    // posted, a copy that would post the note a second time.
    DbResult<void> mark_note_synced(std::int64_t rowid, std::string_view synced_at, std::string_view card_id,
                                    std::string_view content) {
        return run("mark_note_synced", true,
                   [&](LockedStore& s) { return s.mark_note_synced(rowid, synced_at, card_id, content); });
    }
    // Merges the card's note comments as read from GitHub; the notes it
    // inserts or matches carry today's UTC date as their sync mark.
    DbResult<void> upsert_notes_for_card(std::string_view card_id, std::span<const NoteEntry> notes);

    // Products and serial units.
    DbResult<void> upsert_product(const ProductRow& product) {
        return run("upsert_product", true, [&](LockedStore& s) { return s.upsert_product(product); });
    }
    DbResult<std::vector<ProductRow>> list_products() {
        return run("list_products", false, [&](LockedStore& s) { return s.list_products(); });
    }
    DbResult<std::optional<ProductRow>> get_product(std::string_view product_id) {
        return run("get_product", false, [&](LockedStore& s) { return s.get_product(product_id); });
    }
    DbResult<void> delete_product(std::string_view product_id) {
        return run("delete_product", true, [&](LockedStore& s) { return s.delete_product(product_id); });
    }
    DbResult<void> upsert_unit(const UnitRow& unit) {
        return run("upsert_unit", true, [&](LockedStore& s) { return s.upsert_unit(unit); });
    }
    DbResult<std::optional<UnitRow>> get_unit(std::string_view serial_id) {
        return run("get_unit", false, [&](LockedStore& s) { return s.get_unit(serial_id); });
    }
    DbResult<std::vector<UnitRow>> list_units_for_card(std::string_view card_id) {
        return run("list_units_for_card", false, [&](LockedStore& s) { return s.list_units_for_card(card_id); });
    }
    DbResult<void> update_unit_state(std::string_view serial_id, std::string_view state,
                                     const std::optional<std::string>& assigned_card_id,
                                     const std::optional<std::string>& assigned_at) {
        return run("update_unit_state", true, [&](LockedStore& s) {
            return s.update_unit_state(serial_id, state, assigned_card_id, assigned_at);
        });
    }

    // Recipients.
    DbResult<void> upsert_recipient(const RecipientUpsert& recipient) {
        return run("upsert_recipient", true, [&](LockedStore& s) { return s.upsert_recipient(recipient); });
    }
    DbResult<std::vector<RecipientRow>> list_recipients() {
        return run("list_recipients", false, [&](LockedStore& s) { return s.list_recipients(); });
    }

    // Pending edits.
    DbResult<void> enqueue_pending_edit(std::string_view entity_type, std::string_view entity_id,
                                        std::string_view edit_type, std::string_view payload) {
        return run("enqueue_pending_edit", true, [&](LockedStore& s) {
            return s.enqueue_pending_edit(entity_type, entity_id, edit_type, payload);
        });
    }
    DbResult<bool> has_pending_edit(std::string_view entity_type, std::string_view entity_id) {
        return run("has_pending_edit", false,
                   [&](LockedStore& s) { return s.has_pending_edit(entity_type, entity_id); });
    }

    // One store operation made of the caller's steps: `steps(LockedStore&)`
    // runs under a single hold of the lock, in one transaction, so no
    // operation of another thread lands between a read and the write that it
    // decides. A failed result (steps return a DbResult) rolls the steps
    // back. The steps must not wait on anything but the store.
    template <class F>
    std::invoke_result_t<F, LockedStore&> atomically(F&& steps) {
        return run("atomically", true, [&](LockedStore& s) { return s.in_transaction(std::forward<F>(steps)); });
    }

    // Runs `f(Connection&)` under the store's lock: the way in for code that
    // works on the tables directly (the flusher, checks).
    template <class F>
    decltype(auto) with_connection(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(connection_);
    }

    // For checks that race a second thread against an operation: called on
    // the calling thread before each operation takes the lock, with the
    // operation's name and whether it may write. Set it while no other thread
    // uses the store.
    using OperationHook = std::function<void(std::string_view operation, bool writes)>;
    void set_operation_hook(OperationHook hook) { hook_ = std::move(hook); }

private:
    template <class F>
    std::invoke_result_t<F, LockedStore&> run(std::string_view operation, bool writes, F&& f) {
        if (hook_) hook_(operation, writes);
        std::lock_guard lock(mutex_);
        LockedStore store(connection_);
        return std::forward<F>(f)(store);
    }

    std::mutex mutex_;
    Connection connection_;
    OperationHook hook_;
};

}  // namespace tolvane::service::db
