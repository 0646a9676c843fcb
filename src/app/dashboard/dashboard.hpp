#pragma once
// The dashboard runtime: the state object the window layer drives with events
// (mode switches, search, tiles, status filters, Esc, card summaries and note
// saves) and reads back when it draws. No I/O, no threads, no locks.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/dashboard/archive.hpp"
#include "app/dashboard/discovery.hpp"

namespace tolvane::app::dashboard {

enum class EditState : std::uint8_t {
    Idle = 0,          // nothing is being edited or saved
    EditingNote = 1,   // the user is writing a note
    EditingItems = 2,  // entered by a window layer with an item editor, never by the runtime
    Saving = 3,        // a save was dispatched and has not finished
    SaveError = 4,     // the last save failed; the card's error holds why
};

std::string debug_form(EditState state);

struct CardUiState {
    bool summary_open = false;
    EditState edit_state = EditState::Idle;
    std::optional<std::string> error;  // the text of the last failed save

    friend bool operator==(const CardUiState&, const CardUiState&) = default;
};

std::string debug_form(const CardUiState& state);

// The toast for an Esc outcome; empty (no toast) for DefocusSearch.
std::string_view toast_message(EscAction action);

struct DashboardRuntime {
    DiscoveryState discovery;
    // Without a file; a window layer that keeps records across runs puts a
    // store from ArchiveStore::load_or_create here.
    ArchiveStore archive;
    // Entries appear on first use of a card id and are never removed.
    std::map<std::string, CardUiState, std::less<>> card_ui;

    DiscoveryMode current_mode() const { return discovery.mode; }
    const ModeState& current_mode_state() const { return discovery.current_mode_state(); }

    // Forward and backward in tab order, wrapping; each mode keeps its state.
    DiscoveryMode switch_mode_down();
    DiscoveryMode switch_mode_up();
    // The index is clamped to the tabs 0 to 3.
    DiscoveryMode set_mode_by_index(std::int32_t index);

    void handle_search(std::string_view text);
    void select_tile(std::string_view tile_name);
    void toggle_status_filter(std::string_view status);

    // Esc presses timed now on the monotonic clock.
    EscAction handle_esc();
    EscAction handle_esc_layered(bool search_focused);

    void toggle_summary(std::string_view card_id);
    void begin_note_edit(std::string_view card_id);
    void mark_saving(std::string_view card_id);
    void mark_save_complete(std::string_view card_id);
    void mark_save_error(std::string_view card_id, std::string error);

private:
    CardUiState& card(std::string_view card_id);
};

}  // namespace tolvane::app::dashboard
