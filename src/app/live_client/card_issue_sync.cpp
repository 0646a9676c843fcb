/*
 * Keeps each card's GitHub issue in step with the store. sync_card_issues creates an issue for
 * every assigned card still without a number, then stores that number and lists the card's
 * unsynced notes in one store operation, and posts those notes through post_notes. sync_card_notes
 * posts a card's unsynced notes on an issue it already has. queue_card_issue_edits compares two
 * listings of card rows and puts body or title edits on the pending-edit queue, waking the
 * flusher. Both creation and edits take their text from card_issue_body_of and
 * card_issue_title_of, so one row always renders the same issue.
 */
#include "app/live_client/card_issue_sync.hpp"

#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/service_client.hpp"
#include "service/db/db_error.hpp"
#include "support/civil_time.hpp"
#include "support/diag.hpp"
#include "support/json.hpp"

namespace tolvane::app {
namespace {

using integrations::github::CardIssueBody;
using integrations::github::CardProductRef;
using integrations::github::GhIssuesClient;
using service::db::CardRow;
using service::db::SqliteStore;

// The column's own reader, so that an issue shows the same references as the
// dashboard does; a text it cannot read gives none.
std::vector<ProductRef> product_refs_of(const CardRow& row) {
    auto refs = read_product_refs(row.product_refs_json);
    return refs ? std::move(*refs) : std::vector<ProductRef>{};
}

// The order name is preferred over the order id; with neither, the result is empty and callers
// pick their own fallback.
std::optional<std::string> order_label_of(const CardRow& row) {
    return row.shopify_order_name ? row.shopify_order_name : row.shopify_order_id;
}

// Only these fields decide whether an UpdateCardBody edit is queued; a change in any other field
// of the row queues no body edit.
bool body_changed(const CardRow& old_row, const CardRow& new_row) {
    return old_row.product_refs_json != new_row.product_refs_json ||
           old_row.shipment_status != new_row.shipment_status ||
           old_row.shipment_status_date != new_row.shipment_status_date;
}

// product_refs_json is compared because the title's serial comes from the first product reference;
// a change only in other fields queues no title edit.
bool title_changed(const CardRow& old_row, const CardRow& new_row) {
    return old_row.product_refs_json != new_row.product_refs_json ||
           old_row.recipient_name != new_row.recipient_name ||
           old_row.shopify_order_id != new_row.shopify_order_id ||
           old_row.shopify_order_name != new_row.shopify_order_name;
}

// Shared by both posting paths; when the listing fails no note is posted and every note stays
// unsynced in the store.
void log_unlisted_notes(std::string_view card_id, const service::db::DbError& error) {
    support::diag(fmt::format("[sync] Failed to read unsynced notes for {}: {}", card_id,
                              service::db::debug_form(error)));
}

// Posts each note in order; a posted note is marked, and any queued copy of
// it dropped, in one operation. A note that fails to post stays unsynced.
void post_notes(const GhIssuesClient& gh, SqliteStore& store, std::string_view card_id, std::uint64_t issue_number,
                const std::vector<service::db::UnsyncedNote>& notes) {
    for (const service::db::UnsyncedNote& note : notes) {
        // The content is passed through format_note_comment before posting, so the comment text is
        // not the raw note.
        auto posted = gh.add_comment(issue_number, integrations::github::format_note_comment(note.content));
        if (!posted) {
            support::diag(fmt::format("[sync] Failed to post note comment for {} (rowid {}): {}", card_id, note.rowid,
                                      integrations::github::debug_form(posted.error())));
            // One failed post does not stop the loop; the remaining notes are still tried.
            continue;
        }
        // The row id picks the exact row to mark, and the card id and content go with it; a failed
        // mark is only logged.
        if (auto marked = store.mark_note_synced(note.rowid, support::today_utc_date(), card_id, note.content);
            !marked) {
            support::diag(fmt::format("[sync] Failed to mark note synced (rowid {}): {}", note.rowid,
                                      service::db::debug_form(marked.error())));
        }
    }
}

void queue_card_edit(SqliteStore& store, const CardRow& row, std::int64_t issue_number, std::string_view edit_type,
                     const std::string& payload, dashboard::FlushSignal& signal) {
    // The edit is filed under the "card" kind and the card's id, with the payload already
    // serialized by the caller.
    if (auto queued = store.enqueue_pending_edit("card", row.card_id, edit_type, payload); !queued) {
        support::diag(fmt::format("[sync] Failed to queue {} for {}: {}", edit_type, row.card_id,
                                  service::db::debug_form(queued.error())));
        // On failure the flusher is not woken, since nothing new was queued.
        return;
    }
    dashboard::wake_flusher(signal);
    support::diag(fmt::format("[sync] Queued {} for {} (issue #{})", edit_type, row.card_id, issue_number));
}

}  // namespace

CardIssueBody card_issue_body_of(const CardRow& row) {
    CardIssueBody body;
    // The body always carries schema version 1.
    body.schema_version = 1;
    // Example: a row with order name "#1042" shows "#1042"; with no order name or id it shows the
    // card id itself.
    body.card_id = order_label_of(row).value_or(row.card_id);
    // A card without a recipient id gets an empty recipient key rather than none.
    body.recipient_key = row.recipient_id.value_or("");
    body.shopify_order_id = row.shopify_order_id;
    // The references are read from a temporary vector, so their strings are moved, not copied,
    // into the body's references.
    for (ProductRef& ref : product_refs_of(row)) {
        body.product_refs.push_back(
            CardProductRef{std::move(ref.product_id), std::move(ref.serial_id), std::move(ref.product_name)});
    }
    body.shipment_status = row.shipment_status;
    body.shipment_status_date = row.shipment_status_date;
    return body;
}

std::string card_issue_title_of(const CardRow& row) {
    const std::vector<ProductRef> refs = product_refs_of(row);
    // No references, or a first reference without a serial, gives no serial in the title.
    const std::optional<std::string> serial = refs.empty() ? std::nullopt : refs.front().serial_id;
    // A row without a recipient name is titled under "Unknown"; product_names is passed as stored,
    // apart from the references.
    return integrations::github::card_issue_title(row.recipient_name.value_or("Unknown"), row.product_names, serial,
                                                  order_label_of(row));
}

std::string card_body_edit_payload(std::string_view body, std::int64_t issue_number) {
    support::Json payload = support::Json::object();
    payload["body"] = std::string(body);
    payload["issue_number"] = issue_number;
    return support::dump_json(payload);
}

std::string card_title_edit_payload(std::int64_t issue_number, std::string_view title) {
    support::Json payload = support::Json::object();
    payload["issue_number"] = issue_number;
    payload["title"] = std::string(title);
    return support::dump_json(payload);
}

std::expected<std::size_t, std::string> sync_card_issues(const GhIssuesClient& gh, SqliteStore& store) {
    auto cards = store.list_cards();
    // Only a failure to list the cards fails the whole run; every later failure is per card.
    if (!cards) return std::unexpected(service::db::to_string(cards.error()));

    std::size_t created = 0;
    for (const CardRow& card : *cards) {
        // Cards that already have an issue number, and unassigned cards, get no issue.
        if (card.github_issue_number || card.is_unassigned) continue;
        const std::string title = card_issue_title_of(card);
        const std::string body = integrations::github::render_card_issue_body(card_issue_body_of(card));
        auto issue = gh.create_issue(title, body, "tl-card");
        if (!issue) {
            support::diag(fmt::format("[sync] Failed to create tl-card issue for {}: {}", card.card_id,
                                      integrations::github::debug_form(issue.error())));
            continue;
        }
        // The issue exists now; without its number stored the card is not
        // counted and a later run makes another issue for it. Storing the
        // number and listing the unposted notes is one operation, which
        // settles who posts each note: one saved before it is listed here,
        // one saved after it finds the number and is posted by its worker.
        struct Claimed {
            std::vector<service::db::UnsyncedNote> notes;
            std::optional<service::db::DbError> list_error;
        };
        // GitHub's unsigned issue number is stored as the store's signed integer.
        const auto number = static_cast<std::int64_t>(issue->number);
        auto claimed = store.atomically([&](service::db::LockedStore& locked) -> service::db::DbResult<Claimed> {
            if (auto stored = locked.set_card_issue_number(card.card_id, number); !stored) {
                return std::unexpected(stored.error());
            }
            auto notes = locked.list_unsynced_notes(card.card_id);
            // A failed listing still counts as success for the operation, so the stored number is
            // kept; only a failed number store undoes the operation.
            if (!notes) return Claimed{{}, std::move(notes.error())};
            return Claimed{std::move(*notes), std::nullopt};
        });
        if (!claimed) {
            support::diag(fmt::format("[sync] Failed to set issue number for {}: {}", card.card_id,
                                      service::db::debug_form(claimed.error())));
            continue;
        }
        // With the number stored but the notes unlisted, nothing is posted now, yet the card is
        // counted as created.
        if (claimed->list_error) {
            log_unlisted_notes(card.card_id, *claimed->list_error);
        } else {
            post_notes(gh, store, card.card_id, issue->number, claimed->notes);
        }
        // Counted even when some of its notes failed to post.
        ++created;
        support::diag(fmt::format("[sync] Created tl-card issue #{} for {}", issue->number, card.card_id));
    }
    return created;
}

void sync_card_notes(const GhIssuesClient& gh, SqliteStore& store, std::string_view card_id,
                     std::uint64_t issue_number) {
    // Unlike the creation path, listing and posting here are separate store calls.
    auto notes = store.list_unsynced_notes(card_id);
    if (!notes) {
        log_unlisted_notes(card_id, notes.error());
        return;
    }
    post_notes(gh, store, card_id, issue_number, *notes);
}

void queue_card_issue_edits(SqliteStore& store, const std::vector<CardRow>& before, const std::vector<CardRow>& after,
                            dashboard::FlushSignal& signal) {
    // By card id, the first row of each id winning; a scan per card would
    // make a full sync quadratic in the number of cards.
    std::unordered_map<std::string_view, const CardRow*> old_rows;
    old_rows.reserve(before.size());
    // The keys view the card ids inside `before`, so `before` must stay unchanged until the call
    // returns.
    for (const CardRow& row : before) old_rows.try_emplace(row.card_id, &row);

    for (const CardRow& new_row : after) {
        // Cards without an issue are skipped; making an issue is sync_card_issues's job.
        if (!new_row.github_issue_number) continue;
        const auto found = old_rows.find(new_row.card_id);
        // A card absent from `before` has nothing to compare against and queues no edit.
        if (found == old_rows.end()) continue;
        const CardRow& old_row = *found->second;
        const std::int64_t issue_number = *new_row.github_issue_number;
        // A change in product_refs_json queues both edits, body first and then title.
        if (body_changed(old_row, new_row)) {
            const std::string body = integrations::github::render_card_issue_body(card_issue_body_of(new_row));
            queue_card_edit(store, new_row, issue_number, "UpdateCardBody", card_body_edit_payload(body, issue_number),
                            signal);
        }
        if (title_changed(old_row, new_row)) {
            queue_card_edit(store, new_row, issue_number, "UpdateCardTitle",
                            card_title_edit_payload(issue_number, card_issue_title_of(new_row)), signal);
        }
    }
}

}  // namespace tolvane::app
