/*
 * Exercises DashboardRuntime, which sits above the discovery state. The tests cover mode cycling
 * and index clamping, the search, filter and tile state kept separately for each mode, status
 * filter toggles on exact text, Esc forwarding and its toast texts, and per-card summary and
 * note-edit state. Each test builds a fresh runtime and drives it only through its public calls.
 * Results are read back through current_mode_state(), the discovery member and the card_ui map
 * keyed by record id. The edit cases show that every edit call is accepted from whatever state the
 * card is in.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "app/dashboard/dashboard.hpp"

namespace tolvane::app::dashboard {
namespace {

using M = DiscoveryMode;

// Down moves to the next mode in tab order and up moves to the previous one, and both wrap. Four
// downs from ByStatusUpdated come back to it, and one up from there lands on ByProductShipped.
TEST(DashRuntime, ModeSwitchesWrapAndIndicesClamp) {
    DashboardRuntime runtime;
    EXPECT_EQ(runtime.current_mode(), M::ByStatusUpdated);
    EXPECT_EQ(runtime.switch_mode_down(), M::ByShipDate);
    EXPECT_EQ(runtime.current_mode(), M::ByShipDate);
    EXPECT_EQ(runtime.switch_mode_down(), M::ByRecipient);
    EXPECT_EQ(runtime.switch_mode_down(), M::ByProductShipped);
    EXPECT_EQ(runtime.switch_mode_down(), M::ByStatusUpdated);
    EXPECT_EQ(runtime.switch_mode_up(), M::ByProductShipped);
    EXPECT_EQ(runtime.current_mode(), M::ByProductShipped);
    EXPECT_EQ(runtime.switch_mode_up(), M::ByRecipient);

    struct Case {
        std::int32_t index;
        M mode;
    };
    // Indices below zero clamp to the first mode and indices above 3 clamp to the last, including
    // both int32 extremes, so set_mode_by_index has no failing input.
    const Case cases[] = {
        {std::numeric_limits<std::int32_t>::min(), M::ByStatusUpdated},
        {-5, M::ByStatusUpdated},
        {-1, M::ByStatusUpdated},
        {0, M::ByStatusUpdated},
        {1, M::ByShipDate},
        {2, M::ByRecipient},
        {3, M::ByProductShipped},
        {4, M::ByProductShipped},
        {99, M::ByProductShipped},
        {std::numeric_limits<std::int32_t>::max(), M::ByProductShipped},
    };
    for (const auto& c : cases) {
        DashboardRuntime r;
        r.set_mode_by_index(1);  // start away from the expected mode
        // Both the returned mode and the stored mode are checked, and the index is streamed so
        // that a failing row can be identified.
        EXPECT_EQ(r.set_mode_by_index(c.index), c.mode) << c.index;
        EXPECT_EQ(r.current_mode(), c.mode) << c.index;
    }
}

// Search text, status filters and the view are stored per mode. Leaving ByStatusUpdated for
// ByShipDate shows a default ModeState, and coming back restores "alpha" and "Delivered".
TEST(DashRuntime, EachModeKeepsItsOwnViewState) {
    DashboardRuntime runtime;
    runtime.handle_search("alpha");
    runtime.toggle_status_filter("Delivered");
    runtime.switch_mode_down();
    EXPECT_EQ(runtime.current_mode_state(), ModeState{}) << "a fresh mode starts empty";
    runtime.handle_search("beta");
    // Selecting a tile switches this mode's view to FilteredCards and records the tile name, while
    // the first mode stays on CardGrid.
    runtime.select_tile("Widget");
    runtime.switch_mode_up();
    EXPECT_EQ(runtime.current_mode_state().search_text, "alpha");
    EXPECT_EQ(runtime.current_mode_state().selected_status_filters, std::set<std::string>{"Delivered"});
    EXPECT_EQ(runtime.current_mode_state().view, ModeViewState::CardGrid);
    runtime.switch_mode_down();
    EXPECT_EQ(runtime.current_mode_state(),
              (ModeState{"beta", {}, ModeViewState::FilteredCards, std::string("Widget")}));

    // Searching with an empty string clears only the current mode's text. The other mode is read
    // straight from the discovery member to show that it is untouched.
    runtime.handle_search("");
    EXPECT_EQ(runtime.current_mode_state().search_text, "");
    EXPECT_EQ(runtime.discovery.mode_state(M::ByStatusUpdated).search_text, "alpha");
}

// Filters are compared as exact byte strings, so case and a trailing space make distinct entries.
// A second toggle of the same text removes it, which leaves only the case and space variants after
// the two removals.
TEST(DashRuntime, StatusFilterTogglesExactTexts) {
    DashboardRuntime runtime;
    runtime.toggle_status_filter("Delivered");
    runtime.toggle_status_filter("delivered");
    runtime.toggle_status_filter("Delivered ");
    runtime.toggle_status_filter("Unassigned");
    EXPECT_EQ(runtime.current_mode_state().selected_status_filters,
              (std::set<std::string>{"Delivered", "Delivered ", "Unassigned", "delivered"}));
    runtime.toggle_status_filter("Delivered");
    runtime.toggle_status_filter("Unassigned");
    EXPECT_EQ(runtime.current_mode_state().selected_status_filters,
              (std::set<std::string>{"Delivered ", "delivered"}));
}

// With nothing to peel, a plain Esc is a home-layer press, and its time is recorded in
// discovery.last_esc.
TEST(DashRuntime, EscForwardsToDiscovery) {
    DashboardRuntime fresh;
    EXPECT_EQ(fresh.handle_esc(), EscAction::ClearFiltersAndScrollTop);
    EXPECT_TRUE(fresh.discovery.last_esc.has_value());

    DashboardRuntime runtime;
    runtime.set_mode_by_index(2);
    runtime.handle_search("test");
    // The layered form peels one layer per press: a focused search is only defocused, then the
    // text is cleared, then a selected tile returns to the option grid. None of these presses
    // records a time.
    EXPECT_EQ(runtime.handle_esc_layered(true), EscAction::DefocusSearch);
    EXPECT_EQ(runtime.current_mode_state().search_text, "test");
    EXPECT_EQ(runtime.handle_esc_layered(false), EscAction::ClearSearch);
    EXPECT_EQ(runtime.current_mode_state().search_text, "");
    runtime.select_tile("Widget");
    EXPECT_EQ(runtime.handle_esc_layered(false), EscAction::ReturnToOptionGrid);
    // Returning to the grid drops the selected tile but leaves the mode on ByRecipient.
    EXPECT_EQ(runtime.current_mode_state(), (ModeState{"", {}, ModeViewState::OptionGrid, std::nullopt}));
    EXPECT_EQ(runtime.current_mode(), M::ByRecipient);
    EXPECT_FALSE(runtime.discovery.last_esc.has_value()) << "only home-layer presses are recorded";
}

// Each EscAction maps to a fixed toast text, and DefocusSearch is expected to give an empty
// string.
TEST(DashRuntime, ToastTexts) {
    struct Case {
        EscAction action;
        const char* toast;
    };
    const Case cases[] = {
        {EscAction::DefocusSearch, ""},
        {EscAction::ClearSearch, "Search cleared"},
        {EscAction::ReturnToOptionGrid, "Back to grid"},
        {EscAction::ClearFiltersAndScrollTop, "Filters cleared"},
        {EscAction::ResetToDefault, "Back to Status Updated"},
    };
    for (const auto& c : cases) EXPECT_EQ(toast_message(c.action), c.toast) << debug_form(c.action);
}

// Edit calls move the card from any state. The error text survives a move to Saving, but begin and
// complete clear it. Each case uses a fresh runtime, so the "r-1" entry in card_ui is created by
// whichever call comes first.
TEST(DashRuntime, EditStateMovesFromAnyState) {
    using Op = std::function<void(DashboardRuntime&)>;
    const Op begin = [](DashboardRuntime& r) { r.begin_note_edit("r-1"); };
    const Op saving = [](DashboardRuntime& r) { r.mark_saving("r-1"); };
    const Op complete = [](DashboardRuntime& r) { r.mark_save_complete("r-1"); };
    const Op error = [](DashboardRuntime& r) { r.mark_save_error("r-1", "network error"); };
    struct Case {
        const char* label;
        std::vector<Op> ops;
        EditState state;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"begin", {begin}, EditState::EditingNote, std::nullopt},
        {"begin, saving", {begin, saving}, EditState::Saving, std::nullopt},
        {"begin, saving, complete", {begin, saving, complete}, EditState::Idle, std::nullopt},
        {"saving, error", {saving, error}, EditState::SaveError, "network error"},
        {"error, saving keeps the error", {error, saving}, EditState::Saving, "network error"},
        {"error, begin clears it", {error, begin}, EditState::EditingNote, std::nullopt},
        {"error, complete clears it", {error, complete}, EditState::Idle, std::nullopt},
        {"saving from idle", {saving}, EditState::Saving, std::nullopt},
        {"complete without a save", {complete}, EditState::Idle, std::nullopt},
    };
    for (const auto& c : cases) {
        DashboardRuntime runtime;
        for (const auto& op : c.ops) op(runtime);
        // summary_open is expected to be false in every row, because no case toggles the summary.
        const CardUiState expected{false, c.state, c.error};
        EXPECT_EQ(runtime.card_ui.at("r-1"), expected) << c.label << ": " << debug_form(runtime.card_ui.at("r-1"));
    }
}

// Summary flags are kept per record id and flip on each toggle. A save error on "r-2" leaves its
// open summary as it was, and none of these calls touches the archive, which stays empty with no
// path.
TEST(DashRuntime, SummaryTogglesPerCard) {
    DashboardRuntime runtime;
    runtime.toggle_summary("r-1");
    EXPECT_TRUE(runtime.card_ui.at("r-1").summary_open);
    runtime.toggle_summary("r-2");
    runtime.toggle_summary("r-1");
    EXPECT_FALSE(runtime.card_ui.at("r-1").summary_open);
    EXPECT_TRUE(runtime.card_ui.at("r-2").summary_open);
    runtime.mark_save_error("r-2", "boom");
    EXPECT_EQ(runtime.card_ui.at("r-2"), (CardUiState{true, EditState::SaveError, "boom"}));
    EXPECT_TRUE(runtime.archive.records().empty());
    EXPECT_FALSE(runtime.archive.path().has_value());
}

}  // namespace
}  // namespace tolvane::app::dashboard
