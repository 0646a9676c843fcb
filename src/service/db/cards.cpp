// Card rows with their ordered product names and their notes.
#include <algorithm>

#include "service/db/row_reader.hpp"
#include "service/db/sqlite.hpp"

namespace tolvane::service::db {

namespace {

// list_cards and get_card share this column list, and its order fixes the indices read_card uses,
// so adding or moving a column means changing read_card too. github_issue_number is read here but
// never written by the card upsert.
constexpr std::string_view kCardColumns =
    "card_id, recipient_id, shopify_order_id, shopify_order_name, shopify_customer_id, recipient_name, email, "
    "shipment_status, shipment_status_date, partial_data, is_unassigned, unassigned_customer_name, "
    "last_updated_at, product_refs_json, github_issue_number";

// The 15 card columns of kCardColumns into `c`, filled in place; a NULL
// product_refs_json reads as "[]".
DbResult<void> read_card(const Statement& s, CardRow& c) {
    // The reads are not checked one by one: RowReader keeps the outcome, and the single ok() check
    // at the end turns the first problem into this function's error.
    RowReader r(s);
    r.text(0, c.card_id);
    r.opt_text(1, c.recipient_id);
    r.opt_text(2, c.shopify_order_id);
    r.opt_text(3, c.shopify_order_name);
    r.opt_text(4, c.shopify_customer_id);
    r.opt_text(5, c.recipient_name);
    r.opt_text(6, c.email);
    r.opt_text(7, c.shipment_status);
    r.opt_text(8, c.shipment_status_date);
    r.boolean(9, c.partial_data);
    r.boolean(10, c.is_unassigned);
    r.opt_text(11, c.unassigned_customer_name);
    r.opt_int64(12, c.last_updated_at);
    // The NULL test has to come before the text read, because reading NULL as text is a ColumnType
    // error. With the test, a missing list reads as an empty JSON array.
    if (s.is_null(13)) {
        c.product_refs_json = "[]";
    } else {
        r.text(13, c.product_refs_json);
    }
    r.opt_int64(14, c.github_issue_number);
    if (!r.ok()) return std::unexpected(r.take_error());
    return {};
}

// The match needs both date and content to be equal. This is a linear scan, so reconciling notes
// takes stored × incoming comparisons.
bool has_note(const std::vector<NoteEntry>& notes, const std::string& date, const std::string& content) {
    return std::any_of(notes.begin(), notes.end(),
                       [&](const NoteEntry& n) { return n.date == date && n.content == content; });
}

}  // namespace

// Writes the card row and replaces its product names, but leaves the notes table alone. The update
// list leaves out github_issue_number, so an upsert never changes a stored issue number. The
// upsert, the delete and the inserts are separate statements, and no transaction is begun here, so
// a failure partway leaves the earlier steps applied.
DbResult<void> LockedStore::upsert_card_keeping_notes(const CardRow& card) {
    auto upsert = db_.prepare(
        "INSERT INTO cards (card_id, recipient_id, shopify_order_id, shopify_order_name, shopify_customer_id, "
        "recipient_name, email, shipment_status, shipment_status_date, partial_data, is_unassigned, "
        "unassigned_customer_name, last_updated_at, product_refs_json) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) "
        "ON CONFLICT(card_id) DO UPDATE SET "
        "recipient_id = excluded.recipient_id, shopify_order_id = excluded.shopify_order_id, "
        "shopify_order_name = excluded.shopify_order_name, shopify_customer_id = excluded.shopify_customer_id, "
        "recipient_name = excluded.recipient_name, email = excluded.email, "
        "shipment_status = excluded.shipment_status, shipment_status_date = excluded.shipment_status_date, "
        "partial_data = excluded.partial_data, is_unassigned = excluded.is_unassigned, "
        "unassigned_customer_name = excluded.unassigned_customer_name, "
        "last_updated_at = excluded.last_updated_at, product_refs_json = excluded.product_refs_json");
    if (!upsert) return std::unexpected(upsert.error());
    upsert->bind(1, card.card_id)
        .bind(2, card.recipient_id)
        .bind(3, card.shopify_order_id)
        .bind(4, card.shopify_order_name)
        .bind(5, card.shopify_customer_id)
        .bind(6, card.recipient_name)
        .bind(7, card.email)
        .bind(8, card.shipment_status)
        .bind(9, card.shipment_status_date)
        .bind(10, std::int64_t{card.partial_data ? 1 : 0})
        .bind(11, std::int64_t{card.is_unassigned ? 1 : 0})
        .bind(12, card.unassigned_customer_name)
        .bind(13, card.last_updated_at)
        .bind(14, card.product_refs_json);
    // An upsert failure is returned as is, before the names are touched.
    if (auto r = upsert->run(); !r) return r;

    // Every stored name is removed before the new ones go in, so positions start again at 0. A
    // card that shrank from three names to one keeps no stale rows at positions 1 and 2.
    auto clear_names = db_.prepare("DELETE FROM card_product_names WHERE card_id = ?1");
    if (!clear_names) return std::unexpected(clear_names.error());
    clear_names->bind(1, card.card_id);
    if (auto r = clear_names->run(); !r) return r;

    // With no names, the insert statement is never prepared.
    if (!card.product_names.empty()) {
        auto insert_name =
            db_.prepare("INSERT INTO card_product_names (card_id, position, name) VALUES (?1, ?2, ?3)");
        if (!insert_name) return std::unexpected(insert_name.error());
        for (std::size_t i = 0; i < card.product_names.size(); ++i) {
            // reset rewinds the statement after the previous run so it can run again with new
            // bindings.
            insert_name->reset();
            // The position is the vector index: names {"A","B"} give rows (id,0,"A") and
            // (id,1,"B"), and list_cards reads them back ordered by position.
            insert_name->bind(1, card.card_id).bind(2, static_cast<std::int64_t>(i)).bind(3, card.product_names[i]);
            if (auto r = insert_name->run(); !r) return r;
        }
    }
    return {};
}

// Notes are matched on the exact (date, content) pair. Example: stored {(d1,"a"),(d2,"b")} and
// incoming {(d2,"b"),(d3,"c")} delete (d1,"a"), insert (d3,"c") and leave (d2,"b") untouched.
DbResult<void> LockedStore::upsert_card(const CardRow& card) {
    if (auto written = upsert_card_keeping_notes(card); !written) return written;

    // Reconcile notes on (date, content): stored notes that match an entry
    // keep their row, author and sync time.
    std::vector<std::pair<std::string, std::string>> stored;
    {
        // Every stored pair is read into memory before anything is deleted. The block ends the
        // select's lifetime before any delete runs, and the same list serves the insert pass
        // below.
        auto select = db_.prepare("SELECT note_date, content FROM notes WHERE card_id = ?1");
        if (!select) return std::unexpected(select.error());
        select->bind(1, card.card_id);
        for (;;) {
            auto row = select->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            auto date = select->text(0);
            if (!date) return std::unexpected(date.error());
            auto content = select->text(1);
            if (!content) return std::unexpected(content.error());
            stored.emplace_back(std::move(*date), std::move(*content));
        }
    }

    // The statement is prepared only when the first delete is needed, so a card whose notes all
    // match prepares nothing.
    std::optional<Statement> remove;
    for (const auto& [date, content] : stored) {
        if (has_note(card.notes, date, content)) continue;
        if (!remove) {
            // The delete matches on date and content, so stored duplicates of one pair all go in
            // the first run. A second entry for the same pair then deletes zero rows.
            auto prepared = db_.prepare("DELETE FROM notes WHERE card_id = ?1 AND note_date = ?2 AND content = ?3");
            if (!prepared) return std::unexpected(prepared.error());
            remove = std::move(*prepared);
        }
        remove->reset();
        remove->bind(1, card.card_id).bind(2, date).bind(3, content);
        if (auto r = remove->run(); !r) return r;
    }

    std::optional<Statement> insert;
    for (const NoteEntry& note : card.notes) {
        // The check uses the snapshot taken before deletion. That gives the same answer, because
        // only pairs absent from card.notes were deleted. An incoming pair repeated twice and not
        // stored is inserted twice.
        const bool known = std::any_of(stored.begin(), stored.end(), [&](const auto& p) {
            return p.first == note.date && p.second == note.content;
        });
        if (known) continue;
        if (!insert) {
            // author is not written, so a new note gets whatever the column holds by default.
            auto prepared = db_.prepare("INSERT INTO notes (card_id, note_date, content) VALUES (?1, ?2, ?3)");
            if (!prepared) return std::unexpected(prepared.error());
            insert = std::move(*prepared);
        }
        insert->reset();
        insert->bind(1, card.card_id).bind(2, note.date).bind(3, note.content);
        if (auto r = insert->run(); !r) return r;
    }
    return {};
}

// Runs three queries, each sorted by card_id: the cards themselves, then their product names and
// notes, which are attached in a single forward pass.
DbResult<std::vector<CardRow>> LockedStore::list_cards() {
    std::vector<CardRow> cards;

    auto select_cards = db_.prepare(std::string("SELECT ") + std::string(kCardColumns) + " FROM cards ORDER BY card_id");
    if (!select_cards) return std::unexpected(select_cards.error());
    for (;;) {
        auto row = select_cards->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        // The row is filled in place inside the vector. On a read failure the whole list is
        // dropped and the error is returned.
        if (auto read = read_card(*select_cards, cards.emplace_back()); !read) return std::unexpected(read.error());
    }

    // Names and notes come sorted by card_id in SQLite's BINARY order, which is
    // std::string's byte order, so one merge pass attaches them to the cards
    // (sorted the same way) in the order read.
    auto select_names = db_.prepare("SELECT card_id, name FROM card_product_names ORDER BY card_id, position");
    if (!select_names) return std::unexpected(select_names.error());
    {
        // at only ever moves forward. A row whose card_id has no card is skipped. Example: cards
        // [a,c] and name rows for a, b, c: b moves at to c, finds no match and is dropped, and c
        // then matches.
        std::size_t at = 0;
        std::string id;
        std::string name;
        for (;;) {
            auto row = select_names->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            RowReader r(*select_names);
            r.text(0, id);
            r.text(1, name);
            if (!r.ok()) return std::unexpected(r.take_error());
            while (at < cards.size() && cards[at].card_id < id) ++at;
            if (at < cards.size() && cards[at].card_id == id) cards[at].product_names.push_back(std::move(name));
        }
    }

    auto select_notes =
        db_.prepare("SELECT card_id, note_date, content, author FROM notes ORDER BY card_id, id DESC");
    if (!select_notes) return std::unexpected(select_notes.error());
    {
        std::size_t at = 0;
        std::string id;
        for (;;) {
            auto row = select_notes->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            // A fresh entry is made for each row, because it is moved into the card.
            NoteEntry note;
            RowReader r(*select_notes);
            r.text(0, id);
            r.text(1, note.date);
            r.text(2, note.content);
            r.opt_text(3, note.author);
            if (!r.ok()) return std::unexpected(r.take_error());
            while (at < cards.size() && cards[at].card_id < id) ++at;
            if (at < cards.size() && cards[at].card_id == id) cards[at].notes.push_back(std::move(note));
        }
    }
    return cards;
}

// Reads only the card's own columns. Unlike list_cards, product_names and notes stay
// default-constructed.
DbResult<std::optional<CardRow>> LockedStore::get_card(std::string_view card_id) {
    auto select = db_.prepare(std::string("SELECT ") + std::string(kCardColumns) +
                                      " FROM cards WHERE card_id = ?1");
    if (!select) return std::unexpected(select.error());
    select->bind(1, card_id);
    auto row = select->step();
    if (!row) return std::unexpected(row.error());
    // No matching row gives an empty optional rather than an error.
    if (!*row) return std::optional<CardRow>();
    std::optional<CardRow> card(std::in_place);
    if (auto read = read_card(*select, *card); !read) return std::unexpected(read.error());
    return card;
}

// The update keys on card_id alone. The code does not check how many rows changed, so an unknown
// card leaves everything as it was.
DbResult<void> LockedStore::set_card_issue_number(std::string_view card_id, std::int64_t issue_number) {
    auto update = db_.prepare("UPDATE cards SET github_issue_number = ?1 WHERE card_id = ?2");
    if (!update) return std::unexpected(update.error());
    update->bind(1, issue_number).bind(2, card_id);
    return update->run();
}

// No matching card gives an empty optional. Otherwise the column's value goes through opt_int64.
DbResult<std::optional<std::int64_t>> LockedStore::read_card_issue_number(std::string_view card_id) {
    auto select = db_.prepare("SELECT github_issue_number FROM cards WHERE card_id = ?1");
    if (!select) return std::unexpected(select.error());
    select->bind(1, card_id);
    auto row = select->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::int64_t>();
    return select->opt_int64(0);
}

// Only shipment_status changes; shipment_status_date and last_updated_at keep their stored values.
DbResult<void> LockedStore::set_card_shipment_status(std::string_view card_id, std::string_view status) {
    auto update = db_.prepare("UPDATE cards SET shipment_status = ?1 WHERE card_id = ?2");
    if (!update) return std::unexpected(update.error());
    update->bind(1, status).bind(2, card_id);
    return update->run();
}

}  // namespace tolvane::service::db
