/*
 * Follows Shopify returns for each card with an order, moving the stored card status and the
 * card's units along the return path. sync_return_states reads an order's returns once and works
 * out whether any return is open and whether any is closed. It then calls advance_card_status
 * before advance_units, and both query per-return tracking from the GraphQL client as they need
 * it. Every stored change also queues a GitHub write-back edit and wakes the flusher through the
 * shared FlushSignal. The card moves at most one step per call. Units go through three fresh-read
 * passes in state order, so one call can carry a unit from "Delivered" to "Returned".
 */
#include "app/live_client/return_sync.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "app/live_client/card_issue_sync.hpp"
#include "integrations/github/issue_body.hpp"
#include "service/db/db_error.hpp"
#include "support/diag.hpp"

namespace tolvane::app {
namespace {

using integrations::shopify::ReverseDelivery;
using integrations::shopify::ReverseDeliveryState;
using integrations::shopify::ShopifyGraphqlClient;
using integrations::shopify::ShopifyReturn;
using service::db::SqliteStore;
using service::db::UnitRow;
using Kind = ReverseDeliveryState::Kind;

// Stored states are compared with these texts exactly, so any other spelling or case is on no
// path.
constexpr std::string_view kDelivered = "Delivered";
constexpr std::string_view kReturnCreated = "Return Created";
constexpr std::string_view kReturnUnderway = "Return Underway";
constexpr std::string_view kReturned = "Returned";

// Every line is prefixed so return-sync output can be told apart from other diagnostics.
template <class... Args>
void log(fmt::format_string<Args...> format, Args&&... args) {
    support::diag("[sync_return_states] " + fmt::format(format, std::forward<Args>(args)...));
}

// "Returned" is not on the path, so returned cards and units are never touched again.
bool on_return_path(std::string_view state) {
    return state == kDelivered || state == kReturnCreated || state == kReturnUnderway;
}

bool any_delivery(const std::vector<ReverseDelivery>& deliveries, Kind kind) {
    return std::any_of(deliveries.begin(), deliveries.end(),
                       [&](const ReverseDelivery& delivery) { return delivery.state.kind == kind; });
}

// Whether some open return has a reverse delivery on its way or arrived.
bool card_has_tracking(const ShopifyGraphqlClient& graphql, std::string_view card_id,
                       const std::vector<ShopifyReturn>& returns) {
    for (const ShopifyReturn& ret : returns) {
        // Closed returns are skipped. A failed query skips only that return.
        if (!integrations::shopify::is_open(ret.status)) continue;
        auto deliveries = graphql.return_tracking(ret.id);
        if (!deliveries) {
            log("Card {} tracking query failed for return {}: {}", card_id, ret.id,
                integrations::shopify::to_string(deliveries.error()));
            continue;
        }
        log("Card {} return {} has {} reverse delivery trackings", card_id, ret.id, deliveries->size());
        for (const ReverseDelivery& delivery : *deliveries) {
            log("  tracking {}: {}", delivery.id, integrations::shopify::debug_form(delivery.state));
        }
        // Only in-transit or arrived deliveries count. Any other kind counts as no tracking.
        if (any_delivery(*deliveries, Kind::InTransit) || any_delivery(*deliveries, Kind::Delivered)) return true;
    }
    return false;
}

// Moves the stored card status one step along the return path and queues the
// card issue's new body.
void advance_card_status(const ShopifyGraphqlClient& graphql, SqliteStore& store, std::string_view card_id,
                         const std::vector<ShopifyReturn>& returns, bool has_open, bool has_closed,
                         dashboard::FlushSignal& signal) {
    // The card is read fresh from the store rather than taken from the snapshot, so edits made
    // since the snapshot are respected.
    auto row = store.get_card(card_id);
    if (!row) {
        log("Failed to read card {}: {}", card_id, service::db::to_string(row.error()));
        return;
    }
    // A card that is not stored is left alone without a line.
    if (!*row) return;
    // A missing status reads as empty, which is on no path, so it never moves.
    const std::string current = (*row)->shipment_status.value_or("");

    std::optional<std::string_view> next;
    // A closed return wins. A "Delivered" card with both an open and a closed return goes straight
    // to "Returned".
    if (has_closed && on_return_path(current)) {
        next = kReturned;
    } else if (has_open) {
        // Cases: "Delivered" with tracking goes to "Return Underway", skipping a step. "Delivered"
        // without tracking goes to "Return Created". "Return Created" with tracking goes to
        // "Return Underway", and without it stays. "Return Underway" only moves when a return is
        // closed.
        const bool tracked = card_has_tracking(graphql, card_id, returns);
        if (current == kDelivered || current == kReturnCreated) {
            if (tracked) {
                next = kReturnUnderway;
            } else if (current == kDelivered) {
                next = kReturnCreated;
            }
        }
    }
    if (!next) return;

    log("Card {} -> {}", card_id, *next);
    // The status is written before the edit is queued. A failed write queues nothing.
    if (auto stored = store.set_card_shipment_status(card_id, *next); !stored) {
        log("Failed to update card {}: {}", card_id, service::db::to_string(stored.error()));
        return;
    }
    // A card with no issue has nothing to write back, and the flusher is not woken.
    if (!(*row)->github_issue_number) return;
    // The row is moved out here because it is not read again.
    service::db::CardRow updated = std::move(**row);
    updated.shipment_status = std::string(*next);
    const std::int64_t issue_number = *updated.github_issue_number;
    // The body is rendered from the updated row, so it carries the new status.
    const std::string body = integrations::github::render_card_issue_body(card_issue_body_of(updated));
    if (auto queued = store.enqueue_pending_edit("card", card_id, "UpdateCardBody",
                                                 card_body_edit_payload(body, issue_number));
        !queued) {
        // The status is stored already, so a later comparison of rows would
        // not see this change again: say that the issue stays behind.
        log("Failed to queue UpdateCardBody for {}: {}", card_id, service::db::to_string(queued.error()));
    }
    // The flusher is woken even when queueing failed.
    dashboard::wake_flusher(signal);
}

// Moves a unit read for this card, with its transition line, only while it is
// still on the card it was read on: one the user has taken off or moved
// meanwhile is left alone, without a line. The write-back edit is queued in
// the same store operation as the write.
void change_unit(SqliteStore& store, const UnitRow& unit, std::string_view new_state, std::string_view transition,
                 dashboard::FlushSignal& signal) {
    // The re-read, assignment check, state write and edit queueing happen in one store operation,
    // so nothing can change the unit between them.
    const auto moved = store.atomically(
        [&](service::db::LockedStore& locked) -> service::db::DbResult<std::optional<dashboard::UnitEditQueueing>> {
            const auto current = locked.get_unit(unit.serial_id);
            if (!current) return std::unexpected(current.error());
            // A unit that has been deleted or moved to another card yields nullopt, which means it
            // is skipped.
            if (!*current || (*current)->assigned_card_id != unit.assigned_card_id) return std::nullopt;
            if (auto stored =
                    locked.update_unit_state(unit.serial_id, new_state, unit.assigned_card_id, std::nullopt);
                !stored) {
                return std::unexpected(stored.error());
            }
            return dashboard::queue_unit_state_edit(locked, unit.serial_id, new_state, unit.assigned_card_id);
        });
    // A skipped unit prints nothing.
    if (moved && !*moved) return;
    // The transition is logged for failures too, just before the error line.
    log("{}", transition);
    if (!moved) {
        log("Failed to update {}: {}", unit.serial_id, service::db::to_string(moved.error()));
        return;
    }
    // Reports the queued edit and wakes the flusher through signal.
    dashboard::report_unit_state_edit(unit.serial_id, **moved, signal);
}

// Tracking of the first open return for a "Return Created" unit: the furthest
// state any of its deliveries reached.
std::optional<ReverseDeliveryState> first_open_return_tracking(const ShopifyGraphqlClient& graphql,
                                                               const std::vector<ShopifyReturn>& returns) {
    // Only the first open return is consulted. Later open returns are not queried.
    const auto open = std::find_if(returns.begin(), returns.end(), [](const ShopifyReturn& ret) {
        return integrations::shopify::is_open(ret.status);
    });
    if (open == returns.end()) return std::nullopt;
    auto deliveries = graphql.return_tracking(open->id);
    if (!deliveries) {
        log("Failed to query tracking for return {}: {}", open->id,
            integrations::shopify::to_string(deliveries.error()));
        return std::nullopt;
    }
    // An arrived delivery outranks an in-transit one.
    if (any_delivery(*deliveries, Kind::Delivered)) return ReverseDeliveryState::delivered();
    if (any_delivery(*deliveries, Kind::InTransit)) return ReverseDeliveryState::in_transit();
    return std::nullopt;
}

// Tracking for a "Return Underway" unit: the first return that answers
// settles it; only an arrived delivery counts.
std::optional<ReverseDeliveryState> arrived_tracking(const ShopifyGraphqlClient& graphql,
                                                     const std::vector<ShopifyReturn>& returns) {
    // Closed returns are queried too. A failing query moves on to the next return, but the first
    // one that answers decides, even if a later return holds an arrived delivery.
    for (const ShopifyReturn& ret : returns) {
        auto deliveries = graphql.return_tracking(ret.id);
        if (!deliveries) continue;
        if (any_delivery(*deliveries, Kind::Delivered)) return ReverseDeliveryState::delivered();
        return std::nullopt;
    }
    return std::nullopt;
}

// Moves the card's units; each pass after the first reads them afresh so a
// unit moved by one pass is seen in its new state by the next.
void advance_units(const ShopifyGraphqlClient& graphql, SqliteStore& store, const RecipientCardSnapshot& card,
                   const std::vector<ShopifyReturn>& returns, bool has_open, bool has_closed,
                   dashboard::FlushSignal& signal) {
    // A card is identified by its recipient id.
    const std::string& card_id = card.recipient_id;
    const std::vector<UnitRow> first = units_of_card(card.product_refs, card_id, store);
    // A card with no units on the path gets no passes at all, not even the closed pass.
    if (first.empty()) return;

    for (const UnitRow& unit : first) {
        if (unit.state != kDelivered) continue;
        // Tracking does not matter for "Delivered", so none is passed in.
        if (auto next = next_return_state(kDelivered, has_open, std::nullopt)) {
            change_unit(store, unit, *next, fmt::format("{} Delivered -> {}", unit.serial_id, *next), signal);
        }
    }

    // A fresh read, so units moved to "Return Created" by the first pass are seen here.
    for (const UnitRow& unit : units_of_card(card.product_refs, card_id, store)) {
        if (unit.state != kReturnCreated) continue;
        // Each "Return Created" unit costs one tracking query.
        const auto tracking = first_open_return_tracking(graphql, returns);
        if (auto next = next_return_state(kReturnCreated, has_open, tracking)) {
            change_unit(store, unit, *next, fmt::format("{} Return Created -> {}", unit.serial_id, *next), signal);
        }
    }

    // This reading is kept for the closed pass below, so that pass sees states as they were before
    // the third pass moved anything.
    const std::vector<UnitRow> third = units_of_card(card.product_refs, card_id, store);
    for (const UnitRow& unit : third) {
        if (unit.state != kReturnUnderway) continue;
        const auto tracking = arrived_tracking(graphql, returns);
        if (auto next = next_return_state(kReturnUnderway, has_open, tracking)) {
            change_unit(store, unit, *next, fmt::format("{} Return Underway -> {}", unit.serial_id, *next), signal);
        }
    }

    // Any closed return sends every unit still on the path to "Returned".
    if (!has_closed) return;
    for (const UnitRow& unit : third) {
        if (!on_return_path(unit.state)) continue;
        const std::string transition = fmt::format("{} {} -> Returned (return closed)", unit.serial_id, unit.state);
        change_unit(store, unit, kReturned, transition, signal);
    }
}

}  // namespace

// Only the first rule checks has_open_return. For example, ("Return Created", false, in-transit)
// still gives "Return Underway".
std::optional<std::string> next_return_state(std::string_view current_state, bool has_open_return,
                                             const std::optional<ReverseDeliveryState>& tracking) {
    if (current_state == kDelivered && has_open_return) return std::string(kReturnCreated);
    if (current_state == kReturnCreated && tracking) return std::string(kReturnUnderway);
    if (current_state == kReturnUnderway && tracking && tracking->kind == Kind::Delivered) {
        return std::string(kReturned);
    }
    return std::nullopt;
}

std::vector<UnitRow> units_of_card(const std::vector<ProductRef>& product_refs, std::string_view card_id,
                                   SqliteStore& store) {
    std::vector<UnitRow> units;
    for (const ProductRef& ref : product_refs) {
        // References without a serial id name no unit.
        if (!ref.serial_id) continue;
        auto unit = store.get_unit(*ref.serial_id);
        if (!unit) {
            log("Failed to read unit {}: {}", *ref.serial_id, service::db::to_string(unit.error()));
            continue;
        }
        if (!*unit) continue;
        // Units reassigned to another card, or off the path (including "Returned"), are left out.
        if ((*unit)->assigned_card_id == card_id && on_return_path((*unit)->state)) units.push_back(std::move(**unit));
    }
    return units;
}

// Cards are handled one after another, and one card's failure does not stop the rest.
void sync_return_states(const ShopifyGraphqlClient& graphql, SqliteStore& store,
                        const std::vector<RecipientCardSnapshot>& cards, dashboard::FlushSignal& signal) {
    for (const RecipientCardSnapshot& card : cards) {
        // Cards with a missing or empty order id are skipped without a query.
        if (!card.shopify_order_id || card.shopify_order_id->empty()) continue;
        const std::string& card_id = card.recipient_id;
        const std::string& order_id = *card.shopify_order_id;
        log("Checking card {} (order {})", card_id, order_id);

        auto returns = graphql.order_returns(order_id);
        if (!returns) {
            log("Failed to query returns for order {}: {}", order_id,
                integrations::shopify::to_string(returns.error()));
            continue;
        }
        log("Card {} has {} returns", card_id, returns->size());
        // No returns means nothing can move.
        if (returns->empty()) continue;

        // With several returns, has_open and has_closed can both be true.
        const bool has_open = std::any_of(returns->begin(), returns->end(), [](const ShopifyReturn& ret) {
            return integrations::shopify::is_open(ret.status);
        });
        const bool has_closed = std::any_of(returns->begin(), returns->end(), [](const ShopifyReturn& ret) {
            return ret.status == integrations::shopify::ReturnStatus::Closed;
        });

        // The card status is advanced before the units.
        advance_card_status(graphql, store, card_id, *returns, has_open, has_closed, signal);
        advance_units(graphql, store, card, *returns, has_open, has_closed, signal);
    }
}

}  // namespace tolvane::app
