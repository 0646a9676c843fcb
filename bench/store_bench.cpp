// The store's bulk operations against a baseline that runs the same SQL with
// raw prepared statements (prepared once per run, reused) into the same
// structs, on a database opened by the store itself: the same migrations and
// the same indexes, so the baseline is the best that plain prepared statements
// can do. Results are ratios.
//
// Data: cards, each with its recipient, 3 product names and 2 notes; the
// listings run on 10,000 cards, the per-card writes on 1,000, 10,000 and
// 100,000 to show that their cost per card stays flat.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "service/db/sqlite.hpp"
#include "support/civil_time.hpp"

namespace {

using tolvane::service::db::CardRow;
using tolvane::service::db::Connection;
using tolvane::service::db::NoteEntry;
using tolvane::service::db::RecipientRow;
using tolvane::service::db::RecipientUpsert;
using tolvane::service::db::SqliteStore;

// Card and recipient count for the listing benchmarks; each listing is checked to return exactly
// this many rows.
constexpr int kListed = 10'000;

// The prefix plus the index zero-padded to six digits: id("rec-", 42) gives "rec-000042". Equal
// widths make text order match numeric order for indices up to 999,999.
std::string id(const char* prefix, int i) { return fmt::format("{}{:06}", prefix, i); }

// Recipients differ only in their ids; every other field holds the same text, so each row costs
// the same to write and read.
std::vector<RecipientUpsert> make_recipients(int count) {
    std::vector<RecipientUpsert> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        RecipientUpsert r;
        r.recipient_id = id("rec-", i);
        r.github_item_id = id("PVTI_item", i);
        r.discord_username = id("user", i);
        r.discord_user_id = std::to_string(100000000000 + i);
        r.purpose = "Research";
        r.purpose_color = "#3b82f6";
        r.vision_rx_od = "-1.25";
        r.vision_rx_os = "-1.50";
        r.product_names = "Lens Kit,Frame,Case";
        r.product_shopify_urls = "https://admin.example/p/1,https://admin.example/p/2";
        r.avatar_hash = id("a_hash", i);
        r.avatar_gh_sha = id("sha", i);
        out.push_back(std::move(r));
    }
    return out;
}

// Card i uses "rec-" plus i as both card and recipient id. It therefore points at the recipient
// make_recipients makes for the same index, which store_with_recipients writes first.
std::vector<CardRow> make_cards(int count) {
    std::vector<CardRow> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        CardRow c;
        c.card_id = id("rec-", i);
        c.recipient_id = c.card_id;
        c.shopify_order_id = std::to_string(5000000000 + i);
        c.shopify_order_name = fmt::format("#{}", 1000 + i);
        c.shopify_customer_id = std::to_string(7000000000 + i);
        c.recipient_name = id("Recipient ", i);
        c.email = id("person", i) + "@example.com";
        c.shipment_status = "In Transit";
        c.shipment_status_date = "2026-01-15";
        // Every seventh card (0, 7, 14 and so on) is marked partial.
        c.partial_data = (i % 7) == 0;
        c.last_updated_at = 1767225600 + i;
        // Every card carries the same three refs, and only the first has a serial.
        c.product_refs_json = R"([{"product_id":"p1","serial_id":"S-1"},{"product_id":"p2"},{"product_id":"p3"}])";
        c.product_names = {"Lens Kit", "Frame", "Case"};
        // Two notes per card. The second holds a quote and a newline, so escape in
        // baseline_upsert_notes_all must turn them into \" and \n.
        c.notes = {{"2026-01-10", id("Packed and labelled, order ", i), std::nullopt},
                   {"2026-01-12", "Tracking: \"1Z999\"\nsigned by front desk", std::nullopt}};
        out.push_back(std::move(c));
    }
    return out;
}

// Made once per size and kept for the whole run.
const std::vector<RecipientUpsert>& recipients(int count) {
    // Kept in a std::map, whose elements never move, so references handed out earlier stay valid
    // when another size is added.
    static std::map<int, std::vector<RecipientUpsert>> made;
    auto it = made.find(count);
    if (it == made.end()) it = made.emplace(count, make_recipients(count)).first;
    return it->second;
}
const std::vector<CardRow>& cards(int count) {
    static std::map<int, std::vector<CardRow>> made;
    auto it = made.find(count);
    if (it == made.end()) it = made.emplace(count, make_cards(count)).first;
    return it->second;
}

// Aborts the process when the in-memory store cannot be opened, so no benchmark runs without a
// store.
std::shared_ptr<SqliteStore> open_store() {
    auto store = SqliteStore::open_in_memory();
    if (!store) {
        std::fprintf(stderr, "cannot open store: %s\n", debug_form(store.error()).c_str());
        std::abort();
    }
    return *store;
}

// Any failed step aborts with its name, or with the SQL text for Raw, instead of letting a
// benchmark time broken work.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "benchmark step failed: %s\n", what);
        std::abort();
    }
}

// A new in-memory store holding count recipients, each written through the store's own upsert.
std::shared_ptr<SqliteStore> store_with_recipients(int count) {
    auto store = open_store();
    for (const auto& r : recipients(count)) check(store->upsert_recipient(r).has_value(), "upsert_recipient");
    return store;
}

// Adds the matching cards after the recipients, so each card's recipient already exists when the
// card is written.
std::shared_ptr<SqliteStore> full_store(int count) {
    auto store = store_with_recipients(count);
    for (const auto& c : cards(count)) check(store->upsert_card(c).has_value(), "upsert_card");
    return store;
}

// The connection handle leaves with_connection and is used after the lambda returns. Callers must
// hold the store for as long as they use the pointer, as every benchmark here does.
sqlite3* raw(SqliteStore& store) {
    return store.with_connection([](Connection& c) { return c.handle(); });
}

// ---- raw helpers for the baselines

struct Raw {
    // The prepared statement this object owns; the baselines step it directly through s for
    // SELECTs.
    sqlite3_stmt* s = nullptr;
    // A length of -1 makes SQLite read the SQL up to its NUL. A statement that fails to prepare
    // aborts with its own text.
    Raw(sqlite3* db, const char* sql) { check(sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK, sql); }
    ~Raw() { sqlite3_finalize(s); }
    // Copying would finalize the same statement twice, so Raw is not copyable.
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text. The string must
    // therefore stay alive and unchanged until the step that uses it; every caller here binds
    // values that outlive that step.
    void text(int i, const std::string& v) { sqlite3_bind_text64(s, i, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8); }
    // An empty optional binds SQL NULL.
    void text(int i, const std::optional<std::string>& v) {
        if (v) text(i, *v); else sqlite3_bind_null(s, i);
    }
    void i64(int i, std::int64_t v) { sqlite3_bind_int64(s, i, v); }
    void i64(int i, const std::optional<std::int64_t>& v) {
        if (v) i64(i, *v); else sqlite3_bind_null(s, i);
    }
    // For statements that return no rows. Aborts on anything but SQLITE_DONE, then resets the
    // statement for the next card. Bindings persist across the reset, but each use rebinds every
    // parameter.
    void done() {
        check(sqlite3_step(s) == SQLITE_DONE, sqlite3_sql(s));
        sqlite3_reset(s);
    }
    // Copies the column text using its byte length, because SQLite's pointer is valid only until
    // the next step. Used for non-NULL columns; opt wraps it for nullable ones.
    std::string col(int i) const {
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                           static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
    }
    std::optional<std::string> opt(int i) const {
        if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
        return col(i);
    }
    // NULL becomes nullopt; anything else is read as a 64-bit integer.
    std::optional<std::int64_t> opt_i64(int i) const {
        if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
        return sqlite3_column_int64(s, i);
    }
};

// Per card, upserts the row, replaces its product names, then reconciles notes by (date, content).
// Stored notes the card lacks are deleted, and card notes not yet stored are inserted. For
// example, stored {(d1, a)} against card {(d1, a), (d2, b)} deletes nothing and inserts (d2, b).
// Statements are prepared once per call and reused for every card.
void baseline_upsert_all(sqlite3* db, const std::vector<CardRow>& all) {
    Raw upsert(db,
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
    Raw clear(db, "DELETE FROM card_product_names WHERE card_id = ?1");
    Raw name(db, "INSERT INTO card_product_names (card_id, position, name) VALUES (?1, ?2, ?3)");
    Raw select(db, "SELECT note_date, content FROM notes WHERE card_id = ?1");
    Raw remove(db, "DELETE FROM notes WHERE card_id = ?1 AND note_date = ?2 AND content = ?3");
    Raw insert(db, "INSERT INTO notes (card_id, note_date, content) VALUES (?1, ?2, ?3)");
    // Reused for every card so its buffer is not reallocated each time.
    std::vector<std::pair<std::string, std::string>> stored;
    for (const CardRow& c : all) {
        upsert.text(1, c.card_id);
        upsert.text(2, c.recipient_id);
        upsert.text(3, c.shopify_order_id);
        upsert.text(4, c.shopify_order_name);
        upsert.text(5, c.shopify_customer_id);
        upsert.text(6, c.recipient_name);
        upsert.text(7, c.email);
        upsert.text(8, c.shipment_status);
        upsert.text(9, c.shipment_status_date);
        // Booleans are stored as 0 or 1.
        upsert.i64(10, c.partial_data ? 1 : 0);
        upsert.i64(11, c.is_unassigned ? 1 : 0);
        upsert.text(12, c.unassigned_customer_name);
        upsert.i64(13, c.last_updated_at);
        upsert.text(14, c.product_refs_json);
        upsert.done();
        // Deleting the card's names first keeps a shorter list from leaving old positions behind.
        // The names are then inserted with positions 0, 1, 2 and so on.
        clear.text(1, c.card_id);
        clear.done();
        for (std::size_t i = 0; i < c.product_names.size(); ++i) {
            name.text(1, c.card_id);
            name.i64(2, static_cast<std::int64_t>(i));
            name.text(3, c.product_names[i]);
            name.done();
        }
        // The card's stored notes are read before any change, so both comparisons below use the
        // state from before this write.
        stored.clear();
        select.text(1, c.card_id);
        while (sqlite3_step(select.s) == SQLITE_ROW) stored.emplace_back(select.col(0), select.col(1));
        // Reset so the select can be rebound for the next card.
        sqlite3_reset(select.s);
        for (const auto& [d, t] : stored) {
            bool listed = false;
            // Both directions use linear scans, which is quadratic in notes per card, with two
            // notes per card here.
            for (const auto& n : c.notes) listed = listed || (n.date == d && n.content == t);
            if (listed) continue;
            remove.text(1, c.card_id);
            remove.text(2, d);
            remove.text(3, t);
            remove.done();
        }
        // Only card notes not already stored are inserted, so an unchanged card writes no note
        // rows.
        for (const auto& n : c.notes) {
            bool known = false;
            for (const auto& [d, t] : stored) known = known || (n.date == d && n.content == t);
            if (known) continue;
            insert.text(1, c.card_id);
            insert.text(2, n.date);
            insert.text(3, n.content);
            insert.done();
        }
    }
}

// Three sorted reads merged by card_id: first the card rows, then the product names and the notes.
// Each is ordered by card_id, so one forward cursor attaches them without lookups. Child rows
// whose card_id has no card row are skipped.
std::vector<CardRow> baseline_list_cards(sqlite3* db) {
    std::vector<CardRow> out;
    Raw rows(db,
             "SELECT card_id, recipient_id, shopify_order_id, shopify_order_name, shopify_customer_id, "
             "recipient_name, email, shipment_status, shipment_status_date, partial_data, is_unassigned, "
             "unassigned_customer_name, last_updated_at, product_refs_json, github_issue_number "
             "FROM cards ORDER BY card_id");
    while (sqlite3_step(rows.s) == SQLITE_ROW) {
        CardRow c;
        c.card_id = rows.col(0);
        c.recipient_id = rows.opt(1);
        c.shopify_order_id = rows.opt(2);
        c.shopify_order_name = rows.opt(3);
        c.shopify_customer_id = rows.opt(4);
        c.recipient_name = rows.opt(5);
        c.email = rows.opt(6);
        c.shipment_status = rows.opt(7);
        c.shipment_status_date = rows.opt(8);
        // partial_data and is_unassigned are read as integers, with nonzero meaning true.
        c.partial_data = sqlite3_column_int64(rows.s, 9) != 0;
        c.is_unassigned = sqlite3_column_int64(rows.s, 10) != 0;
        c.unassigned_customer_name = rows.opt(11);
        c.last_updated_at = rows.opt_i64(12);
        // A NULL refs column reads as the empty JSON array "[]".
        c.product_refs_json = rows.opt(13).value_or("[]");
        c.github_issue_number = rows.opt_i64(14);
        out.push_back(std::move(c));
    }
    Raw names(db, "SELECT card_id, name FROM card_product_names ORDER BY card_id, position");
    // at only moves forward, skipping cards whose id sorts before the row's card_id, so each table
    // is walked once. This needs SQLite's ORDER BY and std::string's < to order the ids the same
    // way.
    std::size_t at = 0;
    while (sqlite3_step(names.s) == SQLITE_ROW) {
        std::string cid = names.col(0);
        while (at < out.size() && out[at].card_id < cid) ++at;
        if (at < out.size() && out[at].card_id == cid) out[at].product_names.push_back(names.col(1));
    }
    // Within each card, notes come newest id first, so each card's notes list runs from the
    // highest id down.
    Raw notes(db, "SELECT card_id, note_date, content, author FROM notes ORDER BY card_id, id DESC");
    at = 0;
    while (sqlite3_step(notes.s) == SQLITE_ROW) {
        std::string cid = notes.col(0);
        NoteEntry n{notes.col(1), notes.col(2), notes.opt(3)};
        while (at < out.size() && out[at].card_id < cid) ++at;
        if (at < out.size() && out[at].card_id == cid) out[at].notes.push_back(std::move(n));
    }
    return out;
}

// Recipients in recipient_id order, with every column except the id read as nullable.
std::vector<RecipientRow> baseline_list_recipients(sqlite3* db) {
    std::vector<RecipientRow> out;
    Raw rows(db,
             "SELECT recipient_id, github_item_id, discord_username, discord_user_id, purpose, purpose_color, "
             "vision_rx_od, vision_rx_os, product_names, product_shopify_urls, avatar_hash, avatar_gh_sha "
             "FROM recipients ORDER BY recipient_id");
    while (sqlite3_step(rows.s) == SQLITE_ROW) {
        RecipientRow r;
        r.recipient_id = rows.col(0);
        r.github_item_id = rows.opt(1);
        r.discord_username = rows.opt(2);
        r.discord_user_id = rows.opt(3);
        r.purpose = rows.opt(4);
        r.purpose_color = rows.opt(5);
        r.vision_rx_od = rows.opt(6);
        r.vision_rx_os = rows.opt(7);
        r.product_names = rows.opt(8);
        r.product_shopify_urls = rows.opt(9);
        r.avatar_hash = rows.opt(10);
        r.avatar_gh_sha = rows.opt(11);
        out.push_back(std::move(r));
    }
    return out;
}

std::string escape(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        switch (ch) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (ch > 0 && ch < 0x20) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(ch));
                } else {
                    out.push_back(ch);
                }
        }
    }
    return out;
}

// For each note, counts stored notes with the same card, author (NULL as empty) and content. If
// any match, it updates their date and fills a missing author and synced_at; otherwise it inserts
// the note stamped with today and flags it. Three deletes then run per card: blank-content notes,
// synced or just-inserted-content notes missing from the list, and duplicates.
void baseline_upsert_notes_all(sqlite3* db, const std::vector<CardRow>& all) {
    // Computed once for the whole call, so every note written in it gets the same synced date.
    const std::string today = tolvane::support::today_utc_date();
    Raw count(db,
              "SELECT COUNT(*) FROM notes WHERE card_id = ?1 AND COALESCE(author,'') = COALESCE(?2,'') "
              "AND content = ?3");
    Raw update(db,
               "UPDATE notes SET note_date = ?1, author = COALESCE(author, ?2), synced_at = COALESCE(synced_at, ?5) "
               "WHERE card_id = ?3 AND COALESCE(author,'') = COALESCE(?2,'') AND content = ?4");
    Raw insert(db, "INSERT INTO notes (card_id, note_date, content, author, synced_at) VALUES (?1, ?2, ?3, ?4, ?5)");
    Raw blank(db, "DELETE FROM notes WHERE card_id = ?1 AND TRIM(content) = ''");
    // ?2 is a JSON array used twice in this statement but bound once. An unsynced note absent from
    // the list survives unless its content matches a note inserted in this call.
    Raw absent(db,
               "DELETE FROM notes WHERE card_id = ?1 AND id NOT IN ("
               "SELECT n.id FROM notes n, json_each(?2) j WHERE n.card_id = ?1 "
               "AND json_extract(j.value, '$.a') = COALESCE(n.author, '') "
               "AND json_extract(j.value, '$.c') = n.content) "
               "AND (synced_at IS NOT NULL OR content IN (SELECT json_extract(j.value, '$.c') FROM json_each(?2) j "
               "WHERE json_extract(j.value, '$.n') = 1))");
    // Keeps the highest id in each group sharing author and content, dropping the older copies.
    Raw dups(db,
             "DELETE FROM notes WHERE card_id = ?1 AND id NOT IN ("
             "SELECT MAX(id) FROM notes WHERE card_id = ?1 GROUP BY COALESCE(author,''), content)");
    std::string array;
    std::vector<bool> inserted;
    for (const CardRow& c : all) {
        // Flags are reset per card; inserted[i] records whether note i was new to the store.
        inserted.assign(c.notes.size(), false);
        for (std::size_t i = 0; i < c.notes.size(); ++i) {
            const NoteEntry& n = c.notes[i];
            count.text(1, c.card_id);
            count.text(2, n.author);
            count.text(3, n.content);
            // COUNT(*) always yields a single row.
            check(sqlite3_step(count.s) == SQLITE_ROW, "count");
            const auto matches = sqlite3_column_int64(count.s, 0);
            sqlite3_reset(count.s);
            if (matches > 0) {
                update.text(1, n.date);
                update.text(2, n.author);
                update.text(3, c.card_id);
                update.text(4, n.content);
                update.text(5, today);
                update.done();
            } else {
                insert.text(1, c.card_id);
                insert.text(2, n.date);
                insert.text(3, n.content);
                insert.text(4, n.author);
                insert.text(5, today);
                insert.done();
                inserted[i] = true;
            }
        }
        blank.text(1, c.card_id);
        blank.done();
        // Built as [{"a":author,"c":content,"n":0 or 1}, ...], with a missing author written as ""
        // to match COALESCE(author, '') in the SQL. For the two unchanged notes here, this gives
        // two entries with "n":0.
        array = "[";
        for (std::size_t i = 0; i < c.notes.size(); ++i) {
            if (i > 0) array += ',';
            array += "{\"a\":\"" + escape(c.notes[i].author.value_or("")) + "\",\"c\":\"" +
                     escape(c.notes[i].content) + (inserted[i] ? "\",\"n\":1}" : "\",\"n\":0}");
        }
        array += ']';
        absent.text(1, c.card_id);
        absent.text(2, array);
        absent.done();
        dups.text(1, c.card_id);
        dups.done();
    }
}

// ---- benchmarks

int card_count(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

// Time per card, so that the sizes compare at a glance.
void count_cards(benchmark::State& state) {
    // The value is the cards per iteration. kIsIterationInvariantRate divides cards times
    // iterations by time, and kInvert flips the result, so the counter reads as time per card:
    // 10,000 cards in 50 ms shows 5 µs.
    state.counters["per_card"] = benchmark::Counter(static_cast<double>(card_count(state)),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

// Each iteration writes every card into a store that holds only the recipients. Building and
// dropping that store is kept out of the timing.
void BM_UpsertCards_Store(benchmark::State& state) {
    const auto& all = cards(card_count(state));
    for (auto _ : state) {
        state.PauseTiming();
        auto store = store_with_recipients(card_count(state));
        state.ResumeTiming();
        for (const auto& c : all) check(store->upsert_card(c).has_value(), "upsert_card");
        state.PauseTiming();
        // Released while timing is paused, so closing the database is not counted.
        store.reset();
        state.ResumeTiming();
    }
    count_cards(state);
}

// Same setup as BM_UpsertCards_Store, with the raw handle taken before timing resumes.
void BM_UpsertCards_Baseline(benchmark::State& state) {
    const auto& all = cards(card_count(state));
    for (auto _ : state) {
        state.PauseTiming();
        auto store = store_with_recipients(card_count(state));
        sqlite3* db = raw(*store);
        state.ResumeTiming();
        baseline_upsert_all(db, all);
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    count_cards(state);
}

// The store is filled once; each iteration lists all 10,000 cards and checks the count.
void BM_ListCards_Store(benchmark::State& state) {
    auto store = full_store(kListed);
    for (auto _ : state) {
        auto listed = store->list_cards();
        check(listed && listed->size() == kListed, "list_cards");
        benchmark::DoNotOptimize(listed);
    }
}

// The same listing through baseline_list_cards, on a store filled the same way.
void BM_ListCards_Baseline(benchmark::State& state) {
    auto store = full_store(kListed);
    sqlite3* db = raw(*store);
    for (auto _ : state) {
        auto listed = baseline_list_cards(db);
        check(listed.size() == kListed, "baseline list_cards");
        benchmark::DoNotOptimize(listed);
    }
}

// Lists recipients only; no cards are written.
void BM_ListRecipients_Store(benchmark::State& state) {
    auto store = store_with_recipients(kListed);
    for (auto _ : state) {
        auto listed = store->list_recipients();
        check(listed && listed->size() == kListed, "list_recipients");
        benchmark::DoNotOptimize(listed);
    }
}

void BM_ListRecipients_Baseline(benchmark::State& state) {
    auto store = store_with_recipients(kListed);
    sqlite3* db = raw(*store);
    for (auto _ : state) {
        auto listed = baseline_list_recipients(db);
        check(listed.size() == kListed, "baseline list_recipients");
        benchmark::DoNotOptimize(listed);
    }
}

// The cards' own notes come back from GitHub unchanged: every entry matches,
// so each run does the same work (count, update, the three deletes).
void BM_UpsertNotesForCard_Store(benchmark::State& state) {
    // Filled once before the loop; each iteration repeats the notes write on the same store.
    const auto& all = cards(card_count(state));
    auto store = full_store(card_count(state));
    for (auto _ : state) {
        for (const auto& c : all) {
            check(store->upsert_notes_for_card(c.card_id, c.notes).has_value(), "upsert_notes_for_card");
        }
    }
    count_cards(state);
}

// The same notes write through the raw statements, on a store filled the same way.
void BM_UpsertNotesForCard_Baseline(benchmark::State& state) {
    const auto& all = cards(card_count(state));
    auto store = full_store(card_count(state));
    sqlite3* db = raw(*store);
    for (auto _ : state) baseline_upsert_notes_all(db, all);
    count_cards(state);
}

// Three sizes, from 1,000 to 100,000 cards, reported in milliseconds.
void card_counts(benchmark::internal::Benchmark* b) {
    b->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
}

// Each store benchmark is followed by its baseline.
BENCHMARK(BM_UpsertCards_Store)->Apply(card_counts);
BENCHMARK(BM_UpsertCards_Baseline)->Apply(card_counts);
BENCHMARK(BM_ListCards_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListCards_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListRecipients_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListRecipients_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpsertNotesForCard_Store)->Apply(card_counts);
BENCHMARK(BM_UpsertNotesForCard_Baseline)->Apply(card_counts);

}  // namespace

// Runs every benchmark registered above.
BENCHMARK_MAIN();
