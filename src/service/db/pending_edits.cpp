// The queue of write-backs that a flusher sends to GitHub later.
#include "service/db/sqlite.hpp"
#include "support/civil_time.hpp"

namespace tolvane::service::db {

DbResult<void> LockedStore::enqueue_pending_edit(std::string_view entity_type, std::string_view entity_id,
                                                 std::string_view edit_type, std::string_view payload) {
    const std::string created_at = support::format_utc_timestamp(support::unix_seconds_now());

    // One edit per entity id and edit type, whatever the entity type: the newer
    // one replaces the older, its retry count included.
    auto remove = db_.prepare("DELETE FROM pending_edits WHERE entity_id = ?1 AND edit_type = ?2");
    if (!remove) return std::unexpected(remove.error());
    remove->bind(1, entity_id).bind(2, edit_type);
    if (auto r = remove->run(); !r) return r;

    auto insert = db_.prepare(
        "INSERT INTO pending_edits (entity_type, entity_id, edit_type, payload, created_at, retry_count) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 0)");
    if (!insert) return std::unexpected(insert.error());
    insert->bind(1, entity_type).bind(2, entity_id).bind(3, edit_type).bind(4, payload).bind(5, created_at);
    return insert->run();
}

DbResult<bool> LockedStore::has_pending_edit(std::string_view entity_type, std::string_view entity_id) {
    // 15 attempts is the retry limit: such an edit is given up and no longer
    // shields its row from the sync.
    auto count = db_.prepare(
        "SELECT COUNT(*) FROM pending_edits WHERE entity_type = ?1 AND entity_id = ?2 AND retry_count < 15");
    if (!count) return std::unexpected(count.error());
    count->bind(1, entity_type).bind(2, entity_id);
    auto row = count->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return false;
    auto n = count->int64(0);
    if (!n) return std::unexpected(n.error());
    return *n > 0;
}

}  // namespace tolvane::service::db
