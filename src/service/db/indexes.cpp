#include "service/db/indexes.hpp"

#include <string>

#include <fmt/format.h>

namespace tolvane::service::db {

namespace {

constexpr StoreIndex kIndexes[] = {
    // A card's notes: list_notes, the merge of upsert_notes_for_card and the
    // note reconciliation of upsert_card. The row id rides along in the index,
    // so a card's rows still come in insertion order.
    {"idx_notes_card_id", "notes", "card_id"},
    // Replacing a card's product names.
    {"idx_card_product_names_card_id_position", "card_product_names", "card_id, position"},
    // list_units_for_card.
    {"idx_serial_instances_assigned_card_id", "serial_instances", "assigned_card_id"},
    // delete_product, and the foreign-key look-up of a product's units when a
    // products row is replaced or deleted (the primary key leads with serial_id).
    {"idx_serial_instances_product_id", "serial_instances", "product_id"},
    // enqueue_pending_edit replaces by (entity_id, edit_type); has_pending_edit
    // finds an entity's few edits through the same leading column.
    {"idx_pending_edits_entity_id_edit_type", "pending_edits", "entity_id, edit_type"},
};

}  // namespace

std::span<const StoreIndex> store_indexes() { return kIndexes; }

std::expected<void, DbError> create_store_indexes(Connection& connection) {
    if (auto begun = connection.execute_batch("BEGIN;"); !begun) return begun;
    std::string batch;
    for (const StoreIndex& index : kIndexes) {
        batch += fmt::format("CREATE INDEX IF NOT EXISTS {} ON {} ({});", index.name, index.table, index.columns);
    }
    batch += "COMMIT;";
    if (auto created = connection.execute_batch(batch); !created) {
        // The failed statement left the transaction open: take back what it made.
        (void)connection.execute_batch("ROLLBACK;");
        return created;
    }
    return {};
}

}  // namespace tolvane::service::db
