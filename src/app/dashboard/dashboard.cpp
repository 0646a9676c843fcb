/*
 * Carries out the dashboard runtime's user actions. Mode changes, search text, tile picks and
 * status filters all go through the discovery state, and the last three touch only the current
 * mode's own state. Each card's UI state (summary panel, edit progress, last error) sits in a map
 * that gains an entry on the card's first touch. The file also renders edit and card states for
 * debugging and picks the toast text for each Esc action.
 */
#include "app/dashboard/dashboard.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "support/debug.hpp"

namespace tolvane::app::dashboard {

std::string debug_form(EditState state) {
    switch (state) {
        case EditState::Idle: return "Idle";
        case EditState::EditingNote: return "EditingNote";
        case EditState::EditingItems: return "EditingItems";
        case EditState::Saving: return "Saving";
        case EditState::SaveError: return "SaveError";
    }
    // Reached only by a value outside the listed enumerators, such as one cast from an integer.
    return "Idle";
}

std::string debug_form(const CardUiState& state) {
    return fmt::format("CardUiState {{ summary_open: {}, edit_state: {}, error: {} }}", state.summary_open,
                       debug_form(state.edit_state), support::debug_optional(state.error));
}

std::string_view toast_message(EscAction action) {
    switch (action) {
        // Defocusing the search yields empty text, as does any unlisted value below.
        case EscAction::DefocusSearch: return "";
        case EscAction::ClearSearch: return "Search cleared";
        case EscAction::ReturnToOptionGrid: return "Back to grid";
        case EscAction::ClearFiltersAndScrollTop: return "Filters cleared";
        case EscAction::ResetToDefault: return "Back to Status Updated";
    }
    return "";
}

// The mode is read back after set_mode, so callers get what discovery actually holds.
DiscoveryMode DashboardRuntime::switch_mode_down() {
    discovery.set_mode(next(discovery.mode));
    return discovery.mode;
}

DiscoveryMode DashboardRuntime::switch_mode_up() {
    discovery.set_mode(prev(discovery.mode));
    return discovery.mode;
}

DiscoveryMode DashboardRuntime::set_mode_by_index(std::int32_t index) {
    // Clamping happens before the cast to size_t, so a negative index cannot wrap. For example, -3
    // picks the first mode and 99 picks the last, rather than indexing past all_modes().
    const auto position = static_cast<std::size_t>(std::clamp(index, 0, static_cast<std::int32_t>(kDiscoveryModeCount) - 1));
    discovery.set_mode(all_modes()[position]);
    return discovery.mode;
}

void DashboardRuntime::handle_search(std::string_view text) {
    discovery.current_mode_state_mut().search_text = std::string(text);
}

void DashboardRuntime::select_tile(std::string_view tile_name) {
    ModeState& state = discovery.current_mode_state_mut();
    // Picking a tile also switches the view to FilteredCards.
    state.selected_tile = std::string(tile_name);
    state.view = ModeViewState::FilteredCards;
}

void DashboardRuntime::toggle_status_filter(std::string_view status) {
    auto& filters = discovery.current_mode_state_mut().selected_status_filters;
    // Acts as a toggle: a present status is removed and an absent one added, so two calls restore
    // the set.
    const auto it = filters.find(std::string(status));
    if (it != filters.end()) {
        filters.erase(it);
    } else {
        filters.emplace(status);
    }
}

EscAction DashboardRuntime::handle_esc() { return discovery.handle_esc(); }

EscAction DashboardRuntime::handle_esc_layered(bool search_focused) {
    return discovery.handle_esc_layered(search_focused);
}

CardUiState& DashboardRuntime::card(std::string_view card_id) {
    auto it = card_ui.find(card_id);
    // An unknown id gets a default CardUiState here, so every per-card action below works on cards
    // never seen before.
    if (it == card_ui.end()) it = card_ui.emplace(std::string(card_id), CardUiState{}).first;
    return it->second;
}

void DashboardRuntime::toggle_summary(std::string_view card_id) {
    CardUiState& state = card(card_id);
    state.summary_open = !state.summary_open;
}

void DashboardRuntime::begin_note_edit(std::string_view card_id) {
    CardUiState& state = card(card_id);
    state.edit_state = EditState::EditingNote;
    // Clears any error left by an earlier failed save.
    state.error.reset();
}

// Leaves the error as it is; only begin_note_edit and mark_save_complete clear it.
void DashboardRuntime::mark_saving(std::string_view card_id) { card(card_id).edit_state = EditState::Saving; }

void DashboardRuntime::mark_save_complete(std::string_view card_id) {
    CardUiState& state = card(card_id);
    state.edit_state = EditState::Idle;
    state.error.reset();
}

void DashboardRuntime::mark_save_error(std::string_view card_id, std::string error) {
    CardUiState& state = card(card_id);
    state.edit_state = EditState::SaveError;
    state.error = std::move(error);
}

}  // namespace tolvane::app::dashboard
