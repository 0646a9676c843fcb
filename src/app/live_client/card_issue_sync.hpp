#pragma once
// Card issues on GitHub kept in step with the store: missing issues created
// with the card's notes posted on them, unsynced notes posted, and body and
// title edits queued for the flusher when a card's stored data changed.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/dashboard/pending_edit_flusher.hpp"
#include "integrations/github/gh_issues.hpp"
#include "integrations/github/issue_body.hpp"
#include "service/db/sqlite.hpp"

namespace tolvane::app {

// The body a card's issue carries for a stored card row. The card id shown is
// the order's label (name, else id) and only without one the card id.
integrations::github::CardIssueBody card_issue_body_of(const service::db::CardRow& row);

// The title of a card's issue for a stored card row; the serial shown is the
// first product reference's.
std::string card_issue_title_of(const service::db::CardRow& row);

// Payloads of the queued card edits: compact JSON, keys ascending.
// {"body": ..., "issue_number": n}
std::string card_body_edit_payload(std::string_view body, std::int64_t issue_number);
// {"issue_number": n, "title": ...}
std::string card_title_edit_payload(std::int64_t issue_number, std::string_view title);

// Creates a "tl-card" issue for every stored card of a known recipient that
// has none yet, stores its number and posts the card's notes on it. Gives the
// number of issues created; fails only when the cards cannot be listed (the
// error's message). A failure for one card is logged and the next one tried.
std::expected<std::size_t, std::string> sync_card_issues(const integrations::github::GhIssuesClient& gh,
                                                         service::db::SqliteStore& store);

// Posts the card's unsynced notes, oldest first, as note comments on its issue
// and marks each posted note synced by its own row id. A note that fails to
// post stays unsynced; the others are still tried.
void sync_card_notes(const integrations::github::GhIssuesClient& gh, service::db::SqliteStore& store,
                     std::string_view card_id, std::uint64_t issue_number);

// Queues "UpdateCardBody" and "UpdateCardTitle" edits for the cards with an
// issue whose stored data changed between `before` and `after`, waking the
// flusher after each queued edit. Failures are only logged.
void queue_card_issue_edits(service::db::SqliteStore& store, const std::vector<service::db::CardRow>& before,
                            const std::vector<service::db::CardRow>& after,
                            dashboard::FlushSignal& signal = dashboard::FLUSH_SIGNAL());

}  // namespace tolvane::app
