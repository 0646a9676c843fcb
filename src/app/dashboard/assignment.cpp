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

// The text after the last "/" of the product's Shopify URL; none for a
// missing or unreadable product or one without a URL.
std::optional<std::string> shopify_product_id_of(
    const service::db::DbResult<std::optional<service::db::ProductRow>>& product) {
    if (!product || !*product || !(*product)->shopify_product_url) return std::nullopt;
    const std::string& url = *(*product)->shopify_product_url;
    const auto slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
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
    // The unit is read and written in one store operation: an assignment
    // made meanwhile on another thread is seen, never taken over silently.
    struct Decision {
        AssignResult result;
        bool wrote = false;
    };
    bool writing = false;
    auto decided = store.atomically([&](service::db::LockedStore& locked) -> service::db::DbResult<Decision> {
        const auto unit = locked.get_unit(serial_id);
        if (!unit) return std::unexpected(unit.error());
        if (!*unit) return Decision{{AssignResult::NotFound{}}};
        const service::db::UnitRow& row = **unit;
        if (row.assigned_card_id == card_id) return Decision{{AssignResult::Assigned{row.state}}};
        if (!is_prompt_free(row.state)) {
            return Decision{{AssignResult::NeedsReassignment{row.assigned_card_id.value_or(""), row.state}}};
        }
        std::string new_state = row.state == "Available" ? "Assigned" : row.state;
        writing = true;
        const std::optional<std::string> card{std::string(card_id)};
        if (auto written = locked.update_unit_state(serial_id, new_state, card, std::string(assigned_at)); !written) {
            return std::unexpected(written.error());
        }
        return Decision{{AssignResult::Assigned{std::move(new_state)}}, true};
    });
    if (!decided) {
        support::diag(fmt::format("[try_assign_unit] DB error {} unit {}: {}", writing ? "updating" : "reading",
                                  serial_id, to_string(decided.error())));
        return {AssignResult::NotFound{}};
    }
    if (decided->wrote) cascade_single(store, serial_id, card_id, signal);
    // The state the assignment wrote, even when the cascade has moved it on.
    return std::move(decided->result);
}

std::expected<void, std::string> remove_unit_from_card(service::db::SqliteStore& store, std::string_view serial_id,
                                                       FlushSignal& signal) {
    // The removal and its write-back edit are one operation: the queued edit
    // keeps the product sync from putting the unit back on the card its
    // sub-issue still names, until the flusher has sent it. A removal whose
    // edit cannot be queued would come undone, so it fails whole.
    std::string failure;
    bool queued = false;
    const auto removed = store.atomically([&](service::db::LockedStore& locked) -> service::db::DbResult<void> {
        const auto unit = locked.get_unit(serial_id);
        if (!unit) {
            failure = fmt::format("DB error reading unit {}: {}", serial_id, to_string(unit.error()));
            return std::unexpected(unit.error());
        }
        auto fail_removal = [&](const service::db::DbError& error) -> service::db::DbResult<void> {
            failure = fmt::format("DB error removing unit {}: {}", serial_id, to_string(error));
            return std::unexpected(error);
        };
        if (auto written = locked.update_unit_state(serial_id, "Available", std::nullopt, std::nullopt); !written) {
            return fail_removal(written.error());
        }
        if (!*unit || !(*unit)->github_issue_number) return {};
        auto queueing = queue_unit_state_edit(locked, serial_id, "Available", std::nullopt);
        if (queueing.error) return fail_removal(*queueing.error);
        queued = queueing.outcome == UnitEditQueueing::Outcome::Queued;
        return {};
    });
    if (!removed) {
        if (failure.empty()) {
            failure = fmt::format("DB error removing unit {}: {}", serial_id, to_string(removed.error()));
        }
        return std::unexpected(std::move(failure));
    }
    if (queued) wake_flusher(signal);
    return {};
}

void cascade(service::db::SqliteStore& store, std::string_view card_id, std::string_view status,
             const std::vector<std::string>& fulfilled_product_ids, FlushSignal& signal) {
    const auto target = cascade_target(status);
    if (!target) return;

    // Listing the card's units, writing them and queueing their edits is one
    // store operation, so a unit the user takes off the card meanwhile is
    // never written back onto it, and the queue holds each unit's edit for
    // the row as written. The lines follow once the lock is released.
    struct Change {
        std::string serial_id;
        std::optional<service::db::DbError> failure;
        UnitEditQueueing queueing{};
    };
    const auto changes =
        store.atomically([&](service::db::LockedStore& locked) -> service::db::DbResult<std::vector<Change>> {
            auto units = locked.list_units_for_card(card_id);
            if (!units) return std::unexpected(units.error());
            std::vector<Change> made;
            for (service::db::UnitRow& unit : *units) {
                // A product whose Shopify id is unknown cannot be matched
                // against the fulfilment, so its units follow the card.
                const auto shopify_id = shopify_product_id_of(locked.get_product(unit.product_id));
                const bool takes_part =
                    !shopify_id || std::find(fulfilled_product_ids.begin(), fulfilled_product_ids.end(),
                                             *shopify_id) != fulfilled_product_ids.end();
                if (!takes_part || unit.state == *target) continue;
                auto written =
                    locked.update_unit_state(unit.serial_id, *target, unit.assigned_card_id, unit.assigned_at);
                if (!written) {
                    made.push_back({std::move(unit.serial_id), std::move(written.error())});
                    continue;
                }
                auto queueing = queue_unit_state_edit(locked, unit.serial_id, *target, unit.assigned_card_id);
                made.push_back({std::move(unit.serial_id), std::nullopt, std::move(queueing)});
            }
            return made;
        });
    if (!changes) {
        support::diag(
            fmt::format("[cascade] Failed to read units for card {}: {}", card_id, to_string(changes.error())));
        return;
    }
    for (const Change& change : *changes) {
        if (change.failure) {
            support::diag(fmt::format("[cascade] Failed to update unit {} state: {}", change.serial_id,
                                      to_string(*change.failure)));
            continue;
        }
        report_unit_state_edit(change.serial_id, change.queueing, signal);
        support::diag(fmt::format("[cascade] {} -> {} (card {})", change.serial_id, *target, card_id));
    }
}

void cascade_single(service::db::SqliteStore& store, std::string_view serial_id, std::string_view card_id,
                    FlushSignal& signal) {
    const std::optional<std::string> assigned_card{std::string(card_id)};
    std::optional<std::string_view> target;
    using Written = service::db::DbResult<std::optional<UnitEditQueueing>>;
    const auto written = store.atomically([&](service::db::LockedStore& locked) -> Written {
        const auto card = locked.get_card(card_id);
        if (!card || !*card || !(*card)->shipment_status) return std::nullopt;
        target = cascade_target(*(*card)->shipment_status);
        if (!target) return std::nullopt;
        // The state write also writes the assignment time, so the stored
        // one is read and written back unchanged. A unit taken off the
        // card since its assignment is left where it is.
        const auto unit = locked.get_unit(serial_id);
        if (!unit) return std::unexpected(unit.error());
        if (!*unit || (*unit)->assigned_card_id != card_id) return std::nullopt;
        if (auto updated = locked.update_unit_state(serial_id, *target, assigned_card, (*unit)->assigned_at);
            !updated) {
            return std::unexpected(updated.error());
        }
        return queue_unit_state_edit(locked, serial_id, *target, assigned_card);
    });
    if (!written) {
        // Nothing is said before the card was read: its failure is silent.
        if (target) {
            support::diag(fmt::format("[cascade_single] Failed to update unit {} to {}: {}", serial_id, *target,
                                      to_string(written.error())));
        }
        return;
    }
    if (!*written) return;
    report_unit_state_edit(serial_id, **written, signal);
    support::diag(fmt::format("[cascade_single] {} -> {} (card {})", serial_id, *target, card_id));
}

std::optional<std::string> shopify_product_id_for(service::db::SqliteStore& store, std::string_view product_id) {
    return shopify_product_id_of(store.get_product(product_id));
}

}  // namespace tolvane::app::dashboard
