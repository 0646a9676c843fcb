#include "app/dashboard/assignment.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "support/debug.hpp"
#include "support/diag.hpp"

namespace tolvane::app::dashboard {
namespace {

using service::db::to_string;

// The unit state that a card's shipment status carries onto its units; the
// other statuses ("Preparing", "Return Created", ...) change no unit.
std::optional<std::string_view> cascade_target(std::string_view status) {
    static constexpr std::array<std::string_view, 5> kCascaded = {"Packing", "In Transit", "Delivered",
                                                                  "Return Underway", "Returned"};
    const auto it = std::find(kCascaded.begin(), kCascaded.end(), status);
    if (it == kCascaded.end()) return std::nullopt;
    return *it;
}

bool is_prompt_free(std::string_view state) {
    return std::find(PROMPT_FREE_STATES.begin(), PROMPT_FREE_STATES.end(), state) != PROMPT_FREE_STATES.end();
}

}  // namespace

std::string debug_form(const AssignResult& result) {
    if (const auto* assigned = std::get_if<AssignResult::Assigned>(&result.value)) {
        return fmt::format("Assigned {{ new_state: {} }}", support::debug_quote(assigned->new_state));
    }
    if (const auto* needs = std::get_if<AssignResult::NeedsReassignment>(&result.value)) {
        return fmt::format("NeedsReassignment {{ current_card_id: {}, current_state: {} }}",
                           support::debug_quote(needs->current_card_id), support::debug_quote(needs->current_state));
    }
    return "NotFound";
}

AssignResult try_assign_unit(service::db::SqliteStore& store, std::string_view serial_id, std::string_view card_id,
                             std::string_view assigned_at, FlushSignal& signal) {
    const auto unit = store.get_unit(serial_id);
    if (!unit) {
        support::diag(fmt::format("[try_assign_unit] DB error reading unit {}: {}", serial_id, to_string(unit.error())));
        return {AssignResult::NotFound{}};
    }
    if (!*unit) return {AssignResult::NotFound{}};
    const service::db::UnitRow& row = **unit;

    if (row.assigned_card_id == card_id) return {AssignResult::Assigned{row.state}};
    if (!is_prompt_free(row.state)) {
        return {AssignResult::NeedsReassignment{row.assigned_card_id.value_or(""), row.state}};
    }

    std::string new_state = row.state == "Available" ? "Assigned" : row.state;
    const auto written =
        store.update_unit_state(serial_id, new_state, std::string(card_id), std::string(assigned_at));
    if (!written) {
        support::diag(
            fmt::format("[try_assign_unit] DB error updating unit {}: {}", serial_id, to_string(written.error())));
        return {AssignResult::NotFound{}};
    }
    cascade_single(store, serial_id, card_id, signal);
    // The state the assignment wrote, even when the cascade has moved it on.
    return {AssignResult::Assigned{std::move(new_state)}};
}

std::expected<void, std::string> remove_unit_from_card(service::db::SqliteStore& store, std::string_view serial_id) {
    if (const auto unit = store.get_unit(serial_id); !unit) {
        return std::unexpected(fmt::format("DB error reading unit {}: {}", serial_id, to_string(unit.error())));
    }
    if (const auto written = store.update_unit_state(serial_id, "Available", std::nullopt, std::nullopt); !written) {
        return std::unexpected(fmt::format("DB error removing unit {}: {}", serial_id, to_string(written.error())));
    }
    return {};
}

void cascade(service::db::SqliteStore& store, std::string_view card_id, std::string_view status,
             const std::vector<std::string>& fulfilled_product_ids, FlushSignal& signal) {
    const auto target = cascade_target(status);
    if (!target) return;
    const auto units = store.list_units_for_card(card_id);
    if (!units) {
        support::diag(
            fmt::format("[cascade] Failed to read units for card {}: {}", card_id, to_string(units.error())));
        return;
    }
    for (const service::db::UnitRow& unit : *units) {
        // A product whose Shopify id is unknown cannot be matched against the
        // fulfilment, so its units follow the card.
        const auto shopify_id = shopify_product_id_for(store, unit.product_id);
        const bool takes_part =
            !shopify_id || std::find(fulfilled_product_ids.begin(), fulfilled_product_ids.end(), *shopify_id) !=
                               fulfilled_product_ids.end();
        if (!takes_part || unit.state == *target) continue;

        const auto written = store.update_unit_state(unit.serial_id, *target, unit.assigned_card_id, unit.assigned_at);
        if (!written) {
            support::diag(fmt::format("[cascade] Failed to update unit {} state: {}", unit.serial_id,
                                      to_string(written.error())));
            continue;
        }
        queue_unit_state_edit(store, unit.serial_id, *target, unit.assigned_card_id, signal);
        support::diag(fmt::format("[cascade] {} -> {} (card {})", unit.serial_id, *target, card_id));
    }
}

void cascade_single(service::db::SqliteStore& store, std::string_view serial_id, std::string_view card_id,
                    FlushSignal& signal) {
    const auto card = store.get_card(card_id);
    if (!card || !*card || !(*card)->shipment_status) return;
    const auto target = cascade_target(*(*card)->shipment_status);
    if (!target) return;

    // The state write also writes the assignment time, so the stored one is
    // read first and written back unchanged.
    const auto unit = store.get_unit(serial_id);
    if (!unit) {
        support::diag(fmt::format("[cascade_single] Failed to update unit {} to {}: {}", serial_id, *target,
                                  to_string(unit.error())));
        return;
    }
    std::optional<std::string> assigned_at = *unit ? (*unit)->assigned_at : std::nullopt;
    const std::optional<std::string> assigned_card{std::string(card_id)};
    const auto written = store.update_unit_state(serial_id, *target, assigned_card, assigned_at);
    if (!written) {
        support::diag(fmt::format("[cascade_single] Failed to update unit {} to {}: {}", serial_id, *target,
                                  to_string(written.error())));
        return;
    }
    queue_unit_state_edit(store, serial_id, *target, assigned_card, signal);
    support::diag(fmt::format("[cascade_single] {} -> {} (card {})", serial_id, *target, card_id));
}

std::optional<std::string> shopify_product_id_for(service::db::SqliteStore& store, std::string_view product_id) {
    const auto product = store.get_product(product_id);
    if (!product || !*product || !(*product)->shopify_product_url) return std::nullopt;
    const std::string& url = *(*product)->shopify_product_url;
    const auto slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

}  // namespace tolvane::app::dashboard
