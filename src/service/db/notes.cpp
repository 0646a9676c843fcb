// The notes of a card: local notes, posting state and the merge of the notes
// read back from GitHub comments.
#include <fmt/format.h>

#include "service/db/row_reader.hpp"
#include "service/db/sqlite.hpp"
#include "support/civil_time.hpp"

namespace tolvane::service::db {

namespace {

// Escapes a note text for the JSON array of upsert_notes_for_card. Beyond
// backslash, quote, LF, CR and TAB, the other control characters U+0001 to
// U+001F are written as \u00xx: SQLite before 3.46 rejects them raw inside JSON
// strings, which would fail the merge half way. NUL stays raw on purpose: the
// array is then malformed and the merge fails before deleting anything, where
// an escaped NUL would be cut off by SQLite and silently drop the note.
std::string escape_note_json_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (const char ch : text) {
        switch (ch) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                const auto c = static_cast<unsigned char>(ch);
                if (c >= 0x01 && c < 0x20) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                } else {
                    out.push_back(ch);
                }
            }
        }
    }
    return out;
}

DbResult<NoteEntry> read_note(const Statement& s) {
    NoteEntry note;
    RowReader r(s);
    r.text(0, note.date);
    r.text(1, note.content);
    r.opt_text(2, note.author);
    if (!r.ok()) return std::unexpected(r.take_error());
    return note;
}

DbResult<UnsyncedNote> read_unsynced_note(const Statement& s) {
    UnsyncedNote note;
    RowReader r(s);
    r.int64(0, note.rowid);
    r.text(1, note.note_date);
    r.text(2, note.content);
    r.opt_text(3, note.author);
    if (!r.ok()) return std::unexpected(r.take_error());
    return note;
}

}  // namespace

DbResult<std::int64_t> LockedStore::add_note(std::string_view card_id, const NoteEntry& note) {
    auto insert = db_.prepare(
        "INSERT INTO notes (card_id, note_date, content, author) VALUES (?1, ?2, ?3, ?4) RETURNING id");
    if (!insert) return std::unexpected(insert.error());
    insert->bind(1, card_id).bind(2, note.date).bind(3, note.content).bind(4, note.author);
    auto row = insert->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(DbError{DbErrorKind::Sqlite, 0, 0, "note insert gave no row id"});
    auto id = insert->int64(0);
    if (!id) return std::unexpected(id.error());
    if (auto done = insert->run(); !done) return std::unexpected(done.error());
    return *id;
}

DbResult<std::vector<NoteEntry>> LockedStore::list_notes(std::string_view card_id) {
    auto select =
        db_.prepare("SELECT note_date, content, author FROM notes WHERE card_id = ?1 ORDER BY id DESC");
    if (!select) return std::unexpected(select.error());
    select->bind(1, card_id);
    return read_all<NoteEntry>(*select, read_note);
}

DbResult<std::vector<UnsyncedNote>> LockedStore::list_unsynced_notes(std::string_view card_id) {
    // Equal dates fall back to insertion order so the result is deterministic.
    auto select = db_.prepare(
        "SELECT rowid, note_date, content, author FROM notes WHERE card_id = ?1 AND synced_at IS NULL "
        "ORDER BY note_date ASC, id ASC");
    if (!select) return std::unexpected(select.error());
    select->bind(1, card_id);
    return read_all<UnsyncedNote>(*select, read_unsynced_note);
}

DbResult<void> LockedStore::mark_note_synced(std::int64_t rowid, std::string_view synced_at) {
    auto update = db_.prepare("UPDATE notes SET synced_at = ?1 WHERE rowid = ?2");
    if (!update) return std::unexpected(update.error());
    update->bind(1, synced_at).bind(2, rowid);
    return update->run();
}

DbResult<void> LockedStore::mark_note_synced(std::int64_t rowid, std::string_view synced_at,
                                             std::string_view card_id, std::string_view content) {
    return in_transaction([&](LockedStore& self) -> DbResult<void> {
        if (auto marked = self.mark_note_synced(rowid, synced_at); !marked) return marked;

        // A "SaveNote" queued for the note while its post was pending would
        // post it a second time. It is found by what was posted, not through
        // the note's row: a fetch may have replaced that row meanwhile with
        // the comment under its poster's handle. A payload that is no JSON is
        // not ours to read.
        auto drop_copy = db_.prepare(
            "DELETE FROM pending_edits WHERE entity_id = ?1 AND edit_type = 'SaveNote' AND entity_type = 'card' "
            "AND CASE WHEN json_valid(payload) THEN json_extract(payload, '$.content') END = ?2");
        if (!drop_copy) return std::unexpected(drop_copy.error());
        drop_copy->bind(1, card_id).bind(2, content);
        return drop_copy->run();
    });
}

DbResult<void> SqliteStore::upsert_notes_for_card(std::string_view card_id, std::span<const NoteEntry> notes) {
    const std::string today = support::today_utc_date();
    return run("upsert_notes_for_card", true,
               [&](LockedStore& s) { return s.upsert_notes_for_card(card_id, notes, today); });
}

DbResult<void> LockedStore::upsert_notes_for_card(std::string_view card_id, std::span<const NoteEntry> notes,
                                                  std::string_view synced_at) {
    // Which entries this merge stored as new rows: only such an entry can be
    // an unposted local note come back under its poster's handle.
    std::vector<bool> inserted(notes.size(), false);
    if (!notes.empty()) {
        auto count = db_.prepare(
            "SELECT COUNT(*) FROM notes WHERE card_id = ?1 AND COALESCE(author,'') = COALESCE(?2,'') "
            "AND content = ?3");
        if (!count) return std::unexpected(count.error());
        std::optional<Statement> update;
        std::optional<Statement> insert;
        for (std::size_t i = 0; i < notes.size(); ++i) {
            const NoteEntry& note = notes[i];
            count->reset();
            count->bind(1, card_id).bind(2, note.author).bind(3, note.content);
            auto row = count->step();
            if (!row) return std::unexpected(row.error());
            std::int64_t matches = 0;
            if (*row) {
                auto n = count->int64(0);
                if (!n) return std::unexpected(n.error());
                matches = *n;
            }
            count->reset();  // release the read before writing
            if (matches > 0) {
                if (!update) {
                    auto prepared = db_.prepare(
                        "UPDATE notes SET note_date = ?1, author = COALESCE(author, ?2), "
                        "synced_at = COALESCE(synced_at, ?5) WHERE card_id = ?3 "
                        "AND COALESCE(author,'') = COALESCE(?2,'') AND content = ?4");
                    if (!prepared) return std::unexpected(prepared.error());
                    update = std::move(*prepared);
                }
                update->reset();
                update->bind(1, note.date)
                    .bind(2, note.author)
                    .bind(3, card_id)
                    .bind(4, note.content)
                    .bind(5, synced_at);
                if (auto r = update->run(); !r) return r;
            } else {
                if (!insert) {
                    auto prepared = db_.prepare(
                        "INSERT INTO notes (card_id, note_date, content, author, synced_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5)");
                    if (!prepared) return std::unexpected(prepared.error());
                    insert = std::move(*prepared);
                }
                insert->reset();
                insert->bind(1, card_id)
                    .bind(2, note.date)
                    .bind(3, note.content)
                    .bind(4, note.author)
                    .bind(5, synced_at);
                if (auto r = insert->run(); !r) return r;
                inserted[i] = true;
            }
        }
    }

    auto blank = db_.prepare("DELETE FROM notes WHERE card_id = ?1 AND TRIM(content) = ''");
    if (!blank) return std::unexpected(blank.error());
    blank->bind(1, card_id);
    if (auto r = blank->run(); !r) return r;

    // Only notes known to be on GitHub (a sync mark) go when the issue no
    // longer has them. A note saved here and not posted yet stays, unless an
    // entry that this merge inserted carries its content: then it came back
    // under its poster's handle. An entry that matched a stored note, such as
    // a teammate's comment with the same words, is no such sign.
    if (notes.empty()) {
        auto posted = db_.prepare("DELETE FROM notes WHERE card_id = ?1 AND synced_at IS NOT NULL");
        if (!posted) return std::unexpected(posted.error());
        posted->bind(1, card_id);
        if (auto r = posted->run(); !r) return r;
    } else {
        // Built by hand: a JSON library would write NUL as \u0000, which SQLite
        // 3.40 cuts the string at, so the note would silently not match.
        std::string array = "[";
        for (std::size_t i = 0; i < notes.size(); ++i) {
            if (i > 0) array += ',';
            array += "{\"a\":\"";
            array += escape_note_json_text(notes[i].author ? std::string_view(*notes[i].author) : std::string_view());
            array += "\",\"c\":\"";
            array += escape_note_json_text(notes[i].content);
            array += inserted[i] ? "\",\"n\":1}" : "\",\"n\":0}";
        }
        array += ']';
        auto absent = db_.prepare(
            "DELETE FROM notes WHERE card_id = ?1 AND id NOT IN ("
            "SELECT n.id FROM notes n, json_each(?2) j WHERE n.card_id = ?1 "
            "AND json_extract(j.value, '$.a') = COALESCE(n.author, '') "
            "AND json_extract(j.value, '$.c') = n.content) "
            "AND (synced_at IS NOT NULL OR content IN (SELECT json_extract(j.value, '$.c') FROM json_each(?2) j "
            "WHERE json_extract(j.value, '$.n') = 1))");
        if (!absent) return std::unexpected(absent.error());
        absent->bind(1, card_id).bind(2, array);
        if (auto r = absent->run(); !r) return r;
    }

    auto duplicates = db_.prepare(
        "DELETE FROM notes WHERE card_id = ?1 AND id NOT IN ("
        "SELECT MAX(id) FROM notes WHERE card_id = ?1 GROUP BY COALESCE(author,''), content)");
    if (!duplicates) return std::unexpected(duplicates.error());
    duplicates->bind(1, card_id);
    return duplicates->run();
}

}  // namespace tolvane::service::db
