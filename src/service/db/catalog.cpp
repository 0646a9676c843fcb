// Products, their serial units, and recipients.
#include "service/db/row_reader.hpp"
#include "service/db/sqlite.hpp"

namespace tolvane::service::db {

namespace {

// Holds the whole SELECT ... FROM prefix, so callers add only WHERE or ORDER BY. The column order
// matches read_product's indices.
constexpr std::string_view kProductColumns =
    "SELECT product_id, name, image_url, shopify_product_url, github_issue_number FROM products";
// The same kind of prefix for units, in read_unit's column order.
constexpr std::string_view kUnitColumns =
    "SELECT serial_id, product_id, state, assigned_card_id, assigned_at, github_issue_number FROM serial_instances";

// Only product_id and name are required; the other three columns may be NULL.
DbResult<ProductRow> read_product(const Statement& s) {
    ProductRow p;
    RowReader r(s);
    r.text(0, p.product_id);
    r.text(1, p.name);
    r.opt_text(2, p.image_url);
    r.opt_text(3, p.shopify_product_url);
    r.opt_int64(4, p.github_issue_number);
    if (!r.ok()) return std::unexpected(r.take_error());
    return p;
}

// serial_id, product_id and state are required; the assignment and the issue number may be NULL.
DbResult<UnitRow> read_unit(const Statement& s) {
    UnitRow u;
    RowReader r(s);
    r.text(0, u.serial_id);
    r.text(1, u.product_id);
    r.text(2, u.state);
    r.opt_text(3, u.assigned_card_id);
    r.opt_text(4, u.assigned_at);
    r.opt_int64(5, u.github_issue_number);
    if (!r.ok()) return std::unexpected(r.take_error());
    return u;
}

// The indices follow the SELECT in list_recipients. Only recipient_id is required.
DbResult<RecipientRow> read_recipient(const Statement& s) {
    RecipientRow x;
    RowReader r(s);
    r.text(0, x.recipient_id);
    r.opt_text(1, x.github_item_id);
    r.opt_text(2, x.discord_username);
    r.opt_text(3, x.discord_user_id);
    r.opt_text(4, x.purpose);
    r.opt_text(5, x.purpose_color);
    r.opt_text(6, x.vision_rx_od);
    r.opt_text(7, x.vision_rx_os);
    r.opt_text(8, x.product_names);
    r.opt_text(9, x.product_shopify_urls);
    r.opt_text(10, x.avatar_hash);
    r.opt_text(11, x.avatar_gh_sha);
    if (!r.ok()) return std::unexpected(r.take_error());
    return x;
}

}  // namespace

// INSERT OR REPLACE removes a conflicting row and inserts a new one with a fresh rowid, which is
// why list_products sorts on rowid. Every column is taken from the argument, so an empty
// github_issue_number clears a stored one, and is_serializable is always written as 1.
DbResult<void> LockedStore::upsert_product(const ProductRow& product) {
    auto stmt = db_.prepare(
        "INSERT OR REPLACE INTO products "
        "(product_id, name, image_url, shopify_product_url, is_serializable, github_issue_number) "
        "VALUES (?1, ?2, ?3, ?4, 1, ?5)");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, product.product_id)
        .bind(2, product.name)
        .bind(3, product.image_url)
        .bind(4, product.shopify_product_url)
        .bind(5, product.github_issue_number);
    return stmt->run();
}

// rowid breaks ties between equal names.
DbResult<std::vector<ProductRow>> LockedStore::list_products() {
    // Equal names keep the order of their rows (a replaced product counts as
    // new), so the result does not depend on SQLite's sorter.
    auto stmt = db_.prepare(std::string(kProductColumns) + " ORDER BY name, rowid");
    if (!stmt) return std::unexpected(stmt.error());
    return read_all<ProductRow>(*stmt, read_product);
}

DbResult<std::optional<ProductRow>> LockedStore::get_product(std::string_view product_id) {
    auto stmt = db_.prepare(std::string(kProductColumns) + " WHERE product_id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, product_id);
    return read_first<ProductRow>(*stmt, read_product);
}

// Deleting the product first would leave its units pointing at a missing row.
DbResult<void> LockedStore::delete_product(std::string_view product_id) {
    // Units first: they refer to the product row.
    auto units = db_.prepare("DELETE FROM serial_instances WHERE product_id = ?1");
    if (!units) return std::unexpected(units.error());
    units->bind(1, product_id);
    if (auto r = units->run(); !r) return r;
    auto product = db_.prepare("DELETE FROM products WHERE product_id = ?1");
    if (!product) return std::unexpected(product.error());
    product->bind(1, product_id);
    return product->run();
}

// A conflict on (serial_id, product_id) updates only the assignment. In COALESCE the stored value
// comes first: stored NULL with incoming "c1" gives "c1", while stored "c0" with incoming "c1"
// stays "c0". The incoming state and issue number are used only when a new row is inserted.
DbResult<void> LockedStore::upsert_unit(const UnitRow& unit) {
    // An existing unit keeps its state and issue number; a stored assignment
    // wins and the new one only fills a missing one.
    auto stmt = db_.prepare(
        "INSERT INTO serial_instances "
        "(serial_id, product_id, state, assigned_card_id, assigned_at, github_issue_number) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
        "ON CONFLICT(serial_id, product_id) DO UPDATE SET "
        "assigned_card_id = COALESCE(serial_instances.assigned_card_id, excluded.assigned_card_id), "
        "assigned_at = COALESCE(serial_instances.assigned_at, excluded.assigned_at)");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, unit.serial_id)
        .bind(2, unit.product_id)
        .bind(3, unit.state)
        .bind(4, unit.assigned_card_id)
        .bind(5, unit.assigned_at)
        .bind(6, unit.github_issue_number);
    return stmt->run();
}

DbResult<std::optional<UnitRow>> LockedStore::get_unit(std::string_view serial_id) {
    // A serial id may exist under several products: take the lowest product id.
    auto stmt = db_.prepare(std::string(kUnitColumns) + " WHERE serial_id = ?1 ORDER BY product_id LIMIT 1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, serial_id);
    return read_first<UnitRow>(*stmt, read_unit);
}

DbResult<std::vector<UnitRow>> LockedStore::list_units_for_card(std::string_view card_id) {
    // rowid order is insertion order. A DO UPDATE upsert keeps a row's rowid, so a unit keeps its
    // place.
    auto stmt = db_.prepare(std::string(kUnitColumns) + " WHERE assigned_card_id = ?1 ORDER BY rowid");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, card_id);
    return read_all<UnitRow>(*stmt, read_unit);
}

// Matches on serial_id alone, so every product's unit with that serial is updated, unlike
// get_unit's single pick. All three columns are overwritten as given, with no COALESCE keeping a
// stored assignment.
DbResult<void> LockedStore::update_unit_state(std::string_view serial_id, std::string_view state,
                                              const std::optional<std::string>& assigned_card_id,
                                              const std::optional<std::string>& assigned_at) {
    auto stmt = db_.prepare(
        "UPDATE serial_instances SET state = ?1, assigned_card_id = ?2, assigned_at = ?3 WHERE serial_id = ?4");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, state).bind(2, assigned_card_id).bind(3, assigned_at).bind(4, serial_id);
    return stmt->run();
}

// Here COALESCE puts the incoming value first: a present value replaces the stored one, and only
// an absent one keeps it. That applies to discord_user_id, avatar_hash and avatar_gh_sha. Every
// other column, even an absent one, overwrites.
DbResult<void> LockedStore::upsert_recipient(const RecipientUpsert& recipient) {
    // An absent Discord user id or avatar hash never clears a stored one.
    auto stmt = db_.prepare(
        "INSERT INTO recipients (recipient_id, github_item_id, discord_username, discord_user_id, purpose, "
        "purpose_color, vision_rx_od, vision_rx_os, product_names, product_shopify_urls, avatar_hash, "
        "avatar_gh_sha) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
        "ON CONFLICT(recipient_id) DO UPDATE SET "
        "github_item_id = excluded.github_item_id, discord_username = excluded.discord_username, "
        "discord_user_id = COALESCE(excluded.discord_user_id, recipients.discord_user_id), "
        "purpose = excluded.purpose, purpose_color = excluded.purpose_color, "
        "vision_rx_od = excluded.vision_rx_od, vision_rx_os = excluded.vision_rx_os, "
        "product_names = excluded.product_names, product_shopify_urls = excluded.product_shopify_urls, "
        "avatar_hash = COALESCE(excluded.avatar_hash, recipients.avatar_hash), "
        "avatar_gh_sha = COALESCE(excluded.avatar_gh_sha, recipients.avatar_gh_sha)");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, recipient.recipient_id)
        .bind(2, recipient.github_item_id)
        .bind(3, recipient.discord_username)
        .bind(4, recipient.discord_user_id)
        .bind(5, recipient.purpose)
        .bind(6, recipient.purpose_color)
        .bind(7, recipient.vision_rx_od)
        .bind(8, recipient.vision_rx_os)
        .bind(9, recipient.product_names)
        .bind(10, recipient.product_shopify_urls)
        .bind(11, recipient.avatar_hash)
        .bind(12, recipient.avatar_gh_sha);
    return stmt->run();
}

DbResult<std::vector<RecipientRow>> LockedStore::list_recipients() {
    // The column order must stay in step with read_recipient's indices.
    auto stmt = db_.prepare(
        "SELECT recipient_id, github_item_id, discord_username, discord_user_id, purpose, purpose_color, "
        "vision_rx_od, vision_rx_os, product_names, product_shopify_urls, avatar_hash, avatar_gh_sha "
        "FROM recipients ORDER BY recipient_id");
    if (!stmt) return std::unexpected(stmt.error());
    return read_all<RecipientRow>(*stmt, read_recipient);
}

}  // namespace tolvane::service::db
