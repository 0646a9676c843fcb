#pragma once
// Moving serial units between cards and states: assignment (at once for a
// free unit, else only after the user confirms), removal, and the cascade of
// a card's shipment status onto its units. Works on the store alone; each
// state change made by a cascade is queued for the unit's sub-issue.
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/dashboard/pending_edit_flusher.hpp"
#include "service/db/sqlite.hpp"

namespace tolvane::app::dashboard {

// Unit states from which a unit may be assigned without asking the user.
inline constexpr std::array<std::string_view, 3> PROMPT_FREE_STATES = {"Available", "Returned", "Processing"};

struct AssignResult {
    // The unit is on the requested card, in this state.
    struct Assigned {
        std::string new_state;
        friend bool operator==(const Assigned&, const Assigned&) = default;
    };
    // The unit was not moved: taking it from where it is needs the user's
    // confirmation. The card id is empty when the unit is on no card.
    struct NeedsReassignment {
        std::string current_card_id;
        std::string current_state;
        friend bool operator==(const NeedsReassignment&, const NeedsReassignment&) = default;
    };
    // No such unit, or a database error (already logged).
    struct NotFound {
        friend bool operator==(const NotFound&, const NotFound&) = default;
    };

    std::variant<Assigned, NeedsReassignment, NotFound> value;
    friend bool operator==(const AssignResult&, const AssignResult&) = default;
};

// Assigned { new_state: "..." }, NeedsReassignment { current_card_id: "...",
// current_state: "..." } or NotFound.
std::string debug_form(const AssignResult& result);

AssignResult try_assign_unit(service::db::SqliteStore& store, std::string_view serial_id, std::string_view card_id,
                             std::string_view assigned_at, FlushSignal& signal = FLUSH_SIGNAL());

// Makes the unit available on no card and, when it has a sub-issue, queues
// the edit that frees it on GitHub too; a missing unit is no error.
std::expected<void, std::string> remove_unit_from_card(service::db::SqliteStore& store, std::string_view serial_id,
                                                       FlushSignal& signal = FLUSH_SIGNAL());

// Carries the card's new shipment status onto its units whose product was
// fulfilled (or whose product's Shopify id is unknown).
void cascade(service::db::SqliteStore& store, std::string_view card_id, std::string_view status,
             const std::vector<std::string>& fulfilled_product_ids, FlushSignal& signal = FLUSH_SIGNAL());

// Carries the card's current shipment status onto one unit just assigned to it.
void cascade_single(service::db::SqliteStore& store, std::string_view serial_id, std::string_view card_id,
                    FlushSignal& signal = FLUSH_SIGNAL());

// The text after the last "/" of the product's Shopify URL; none when the
// product is missing, unreadable or has no URL.
std::optional<std::string> shopify_product_id_for(service::db::SqliteStore& store, std::string_view product_id);

}  // namespace tolvane::app::dashboard
