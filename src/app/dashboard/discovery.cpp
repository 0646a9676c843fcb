/*
 * Implements the tab order of the four discovery modes, their labels and debug names, per-mode
 * state lookup and Esc handling. Mode states sit in an array indexed by tab position, so every
 * accessor goes through index(). A layered Esc press is taken by the first layer that applies:
 * focused search, then search text, then a tile's filtered cards. Only a press at the home layer
 * reaches the double-Esc timer, whose last_esc is shared by all modes. The untimed entry points
 * read the monotonic clock and pass the time to the _at forms.
 */
#include "app/dashboard/discovery.hpp"

namespace tolvane::app::dashboard {

std::array<DiscoveryMode, kDiscoveryModeCount> all_modes() {
    return {DiscoveryMode::ByStatusUpdated, DiscoveryMode::ByShipDate, DiscoveryMode::ByRecipient,
            DiscoveryMode::ByProductShipped};
}

// The modulo keeps any enum value inside the four-element arrays; for a declared value it equals
// the ordinal.
std::size_t index(DiscoveryMode mode) { return static_cast<std::size_t>(mode) % kDiscoveryModeCount; }

// Example: ByProductShipped is 3, and (3 + 1) % 4 = 0, so next wraps to ByStatusUpdated.
DiscoveryMode next(DiscoveryMode mode) { return all_modes()[(index(mode) + 1) % kDiscoveryModeCount]; }

DiscoveryMode prev(DiscoveryMode mode) {
    // Adding the count before subtracting keeps the unsigned value from going below zero:
    // ByStatusUpdated gives (0 + 4 - 1) % 4 = 3, ByProductShipped.
    return all_modes()[(index(mode) + kDiscoveryModeCount - 1) % kDiscoveryModeCount];
}

std::string_view label(DiscoveryMode mode) {
    switch (mode) {
        case DiscoveryMode::ByStatusUpdated: return "Status Updated";
        case DiscoveryMode::ByShipDate: return "Ship Date";
        case DiscoveryMode::ByRecipient: return "Recipient";
        case DiscoveryMode::ByProductShipped: return "Product Shipped";
    }
    return "Status Updated";
}

std::string debug_form(DiscoveryMode mode) {
    switch (mode) {
        case DiscoveryMode::ByStatusUpdated: return "ByStatusUpdated";
        case DiscoveryMode::ByShipDate: return "ByShipDate";
        case DiscoveryMode::ByRecipient: return "ByRecipient";
        case DiscoveryMode::ByProductShipped: return "ByProductShipped";
    }
    return "ByStatusUpdated";
}

std::string debug_form(ModeViewState view) {
    switch (view) {
        case ModeViewState::OptionGrid: return "OptionGrid";
        case ModeViewState::FilteredCards: return "FilteredCards";
        case ModeViewState::CardGrid: return "CardGrid";
    }
    return "CardGrid";
}

std::string debug_form(EscAction action) {
    switch (action) {
        case EscAction::DefocusSearch: return "DefocusSearch";
        case EscAction::ClearSearch: return "ClearSearch";
        case EscAction::ReturnToOptionGrid: return "ReturnToOptionGrid";
        case EscAction::ClearFiltersAndScrollTop: return "ClearFiltersAndScrollTop";
        case EscAction::ResetToDefault: return "ResetToDefault";
    }
    return "DefocusSearch";
}

const ModeState& DiscoveryState::mode_state(DiscoveryMode m) const { return mode_states[index(m)]; }
ModeState& DiscoveryState::mode_state_mut(DiscoveryMode m) { return mode_states[index(m)]; }
const ModeState& DiscoveryState::current_mode_state() const { return mode_state(mode); }
ModeState& DiscoveryState::current_mode_state_mut() { return mode_state_mut(mode); }

void DiscoveryState::set_mode(DiscoveryMode m) { mode = m; }

EscAction DiscoveryState::handle_esc() { return handle_esc_at(EscClock::now()); }

EscAction DiscoveryState::handle_esc_at(EscClock::time_point now) {
    if (last_esc) {
        // A press that reads earlier than the recorded one counts as at once.
        const auto elapsed = now > *last_esc ? now - *last_esc : EscClock::duration::zero();
        // The bound is inclusive, so a second press exactly 500 ms after the first still resets.
        // Clearing last_esc makes a third press start a new pair instead of resetting again.
        if (elapsed <= kDoubleEscWindow) {
            last_esc.reset();
            mode = DiscoveryMode::ByStatusUpdated;
            return EscAction::ResetToDefault;
        }
    }
    // A press that did not complete a pair becomes the first press of the next one, which also
    // restarts an expired window.
    last_esc = now;
    return EscAction::ClearFiltersAndScrollTop;
}

EscAction DiscoveryState::handle_esc_layered(bool search_focused) {
    const ModeState& current = current_mode_state();
    // This repeats the three early returns of handle_esc_layered_at, so home is true exactly when
    // the press falls through to handle_esc_at.
    const bool home = !search_focused && current.search_text.empty() && current.view != ModeViewState::FilteredCards;
    // Only a home-layer press reads the clock.
    return handle_esc_layered_at(search_focused, home ? EscClock::now() : EscClock::time_point{});
}

EscAction DiscoveryState::handle_esc_layered_at(bool search_focused, EscClock::time_point now) {
    if (search_focused) return EscAction::DefocusSearch;
    ModeState& current = current_mode_state_mut();
    if (!current.search_text.empty()) {
        current.search_text.clear();
        return EscAction::ClearSearch;
    }
    if (current.view == ModeViewState::FilteredCards) {
        // The tile is forgotten along with the filtered view, so the option grid shows no
        // selection.
        current.view = ModeViewState::OptionGrid;
        current.selected_tile.reset();
        return EscAction::ReturnToOptionGrid;
    }
    return handle_esc_at(now);
}

}  // namespace tolvane::app::dashboard
