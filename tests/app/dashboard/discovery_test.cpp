#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/dashboard/discovery.hpp"

namespace tolvane::app::dashboard {
namespace {

using std::chrono::milliseconds;

TEST(DashboardDiscoveryModes, TabOrderLabelsAndWrapping) {
    struct Case {
        DiscoveryMode mode;
        std::size_t index;
        const char* label;
        const char* name;
        DiscoveryMode next, prev;
    };
    const Case cases[] = {
        {DiscoveryMode::ByStatusUpdated, 0, "Status Updated", "ByStatusUpdated", DiscoveryMode::ByShipDate,
         DiscoveryMode::ByProductShipped},
        {DiscoveryMode::ByShipDate, 1, "Ship Date", "ByShipDate", DiscoveryMode::ByRecipient,
         DiscoveryMode::ByStatusUpdated},
        {DiscoveryMode::ByRecipient, 2, "Recipient", "ByRecipient", DiscoveryMode::ByProductShipped,
         DiscoveryMode::ByShipDate},
        {DiscoveryMode::ByProductShipped, 3, "Product Shipped", "ByProductShipped", DiscoveryMode::ByStatusUpdated,
         DiscoveryMode::ByRecipient},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(all_modes()[c.index], c.mode);
        EXPECT_EQ(index(c.mode), c.index);
        EXPECT_EQ(label(c.mode), c.label);
        EXPECT_EQ(debug_form(c.mode), c.name);
        EXPECT_EQ(next(c.mode), c.next);
        EXPECT_EQ(prev(c.mode), c.prev);
    }
    EXPECT_EQ(DiscoveryMode{}, DiscoveryMode::ByStatusUpdated);
}

TEST(DashboardDiscoveryState, NewStateAndPerModeViewState) {
    DiscoveryState state;
    EXPECT_EQ(state.mode, DiscoveryMode::ByStatusUpdated);
    EXPECT_FALSE(state.last_esc.has_value());
    const ModeState fresh;
    EXPECT_EQ(fresh.view, ModeViewState::CardGrid);
    EXPECT_TRUE(fresh.search_text.empty());
    EXPECT_TRUE(fresh.selected_status_filters.empty());
    EXPECT_FALSE(fresh.selected_tile.has_value());
    for (const DiscoveryMode m : all_modes()) EXPECT_EQ(state.mode_state(m), fresh) << debug_form(m);

    // Typing in one tab, switching, typing in another: each keeps its own.
    state.current_mode_state_mut().search_text = "first";
    state.set_mode(DiscoveryMode::ByRecipient);
    EXPECT_EQ(state.current_mode_state().search_text, "");
    state.current_mode_state_mut().search_text = "second";
    state.mode_state_mut(DiscoveryMode::ByRecipient).selected_status_filters.insert("Delivered");
    state.set_mode(DiscoveryMode::ByStatusUpdated);
    EXPECT_EQ(state.current_mode_state().search_text, "first");
    state.set_mode(DiscoveryMode::ByRecipient);
    EXPECT_EQ(state.current_mode_state().search_text, "second");
    EXPECT_TRUE(state.mode_state(DiscoveryMode::ByShipDate).selected_status_filters.empty());
    EXPECT_EQ(state.mode_state(DiscoveryMode::ByShipDate).search_text, "");
    EXPECT_EQ(state.mode_state(DiscoveryMode::ByRecipient).selected_status_filters.size(), 1u);
}

// Double-Esc timing: a second press at the offset from the first.
struct EscTimingCase {
    const char* name;
    EscClock::duration offset;
    EscAction second;
};

class DashboardDiscoveryEscTiming : public testing::TestWithParam<EscTimingCase> {};

TEST_P(DashboardDiscoveryEscTiming, SecondHomePress) {
    const EscTimingCase& c = GetParam();
    const EscClock::time_point t0 = EscClock::now();
    for (const bool layered : {false, true}) {
        SCOPED_TRACE(layered ? "layered" : "double-Esc rule alone");
        DiscoveryState state;
        state.set_mode(DiscoveryMode::ByRecipient);
        const auto press = [&](EscClock::time_point t) {
            return layered ? state.handle_esc_layered_at(false, t) : state.handle_esc_at(t);
        };
        EXPECT_EQ(press(t0), EscAction::ClearFiltersAndScrollTop);
        EXPECT_EQ(state.last_esc, t0);
        EXPECT_EQ(press(t0 + c.offset), c.second);
        if (c.second == EscAction::ResetToDefault) {
            EXPECT_EQ(state.mode, DiscoveryMode::ByStatusUpdated);
            EXPECT_FALSE(state.last_esc.has_value());
        } else {
            EXPECT_EQ(state.mode, DiscoveryMode::ByRecipient);
            EXPECT_EQ(state.last_esc, t0 + c.offset);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    DashboardDiscovery, DashboardDiscoveryEscTiming,
    testing::Values(EscTimingCase{"at_200ms", milliseconds(200), EscAction::ResetToDefault},
                    EscTimingCase{"at_500ms", milliseconds(500), EscAction::ResetToDefault},
                    EscTimingCase{"one_tick_past_500ms", milliseconds(500) + EscClock::duration(1),
                                  EscAction::ClearFiltersAndScrollTop},
                    EscTimingCase{"at_501ms", milliseconds(501), EscAction::ClearFiltersAndScrollTop},
                    EscTimingCase{"at_600ms", milliseconds(600), EscAction::ClearFiltersAndScrollTop},
                    EscTimingCase{"same_instant", EscClock::duration::zero(), EscAction::ResetToDefault},
                    EscTimingCase{"before_the_first", -milliseconds(50), EscAction::ResetToDefault}),
    [](const testing::TestParamInfo<EscTimingCase>& p) { return std::string(p.param.name); });

TEST(DashboardDiscoveryEsc, ThirdPressStartsANewWindow) {
    DiscoveryState state;
    const EscClock::time_point t = EscClock::now();
    EXPECT_EQ(state.handle_esc_at(t), EscAction::ClearFiltersAndScrollTop);
    EXPECT_EQ(state.handle_esc_at(t + milliseconds(100)), EscAction::ResetToDefault);
    EXPECT_EQ(state.handle_esc_at(t + milliseconds(200)), EscAction::ClearFiltersAndScrollTop);
}

TEST(DashboardDiscoveryEsc, ClockReadingFormsOnAFreshState) {
    DiscoveryState a;
    EXPECT_EQ(a.handle_esc(), EscAction::ClearFiltersAndScrollTop);
    EXPECT_TRUE(a.last_esc.has_value());
    DiscoveryState b;
    EXPECT_EQ(b.handle_esc_layered(false), EscAction::ClearFiltersAndScrollTop);
    EXPECT_TRUE(b.last_esc.has_value());
    DiscoveryState c;
    c.current_mode_state_mut().search_text = "x";
    EXPECT_EQ(c.handle_esc_layered(true), EscAction::DefocusSearch);
    EXPECT_EQ(c.handle_esc_layered(false), EscAction::ClearSearch);
    EXPECT_FALSE(c.last_esc.has_value());
}

TEST(DashboardDiscoveryEsc, LayersPeelInOrderAndOnlyTheHomeLayerIsTimed) {
    DiscoveryState state;
    state.set_mode(DiscoveryMode::ByRecipient);
    ModeState& mode = state.current_mode_state_mut();
    mode.search_text = "test";
    mode.view = ModeViewState::FilteredCards;
    mode.selected_tile = "Widget";
    mode.selected_status_filters = {"Delivered"};
    const EscClock::time_point t = EscClock::now();

    EXPECT_EQ(state.handle_esc_layered_at(true, t), EscAction::DefocusSearch);
    EXPECT_EQ(state.current_mode_state().search_text, "test");
    EXPECT_EQ(state.handle_esc_layered_at(false, t), EscAction::ClearSearch);
    EXPECT_EQ(state.current_mode_state().search_text, "");
    EXPECT_EQ(state.current_mode_state().view, ModeViewState::FilteredCards);
    EXPECT_EQ(state.handle_esc_layered_at(false, t), EscAction::ReturnToOptionGrid);
    EXPECT_EQ(state.current_mode_state().view, ModeViewState::OptionGrid);
    EXPECT_FALSE(state.current_mode_state().selected_tile.has_value());
    EXPECT_FALSE(state.last_esc.has_value());
    EXPECT_EQ(state.mode, DiscoveryMode::ByRecipient);

    // Home layer: from the option grid the double-Esc rule applies.
    EXPECT_EQ(state.handle_esc_layered_at(false, t), EscAction::ClearFiltersAndScrollTop);
    EXPECT_EQ(state.current_mode_state().selected_status_filters, std::set<std::string>{"Delivered"});
    EXPECT_EQ(state.last_esc, t);

    // A search clear between two home presses neither records nor clears the press.
    state.current_mode_state_mut().search_text = "again";
    EXPECT_EQ(state.handle_esc_layered_at(false, t + milliseconds(100)), EscAction::ClearSearch);
    EXPECT_EQ(state.last_esc, t);
    EXPECT_EQ(state.handle_esc_layered_at(true, t + milliseconds(150)), EscAction::DefocusSearch);
    EXPECT_EQ(state.handle_esc_layered_at(false, t + milliseconds(200)), EscAction::ResetToDefault);
    EXPECT_EQ(state.mode, DiscoveryMode::ByStatusUpdated);
    // The reset touches nothing but the mode and the press time.
    EXPECT_EQ(state.mode_state(DiscoveryMode::ByRecipient).view, ModeViewState::OptionGrid);
    EXPECT_EQ(state.mode_state(DiscoveryMode::ByRecipient).selected_status_filters,
              std::set<std::string>{"Delivered"});
}

TEST(DashboardDiscoveryEsc, FilteredCardsWithoutTileStillReturnsToGrid) {
    DiscoveryState state;
    state.current_mode_state_mut().view = ModeViewState::FilteredCards;
    EXPECT_EQ(state.handle_esc_layered_at(false, EscClock::now()), EscAction::ReturnToOptionGrid);
    EXPECT_EQ(state.current_mode_state().view, ModeViewState::OptionGrid);
    EXPECT_FALSE(state.current_mode_state().selected_tile.has_value());
}

TEST(DashboardDiscoveryEsc, DoublePressSpansAModeSwitch) {
    DiscoveryState state;
    state.set_mode(DiscoveryMode::ByShipDate);
    const EscClock::time_point t = EscClock::now();
    EXPECT_EQ(state.handle_esc_layered_at(false, t), EscAction::ClearFiltersAndScrollTop);
    state.set_mode(DiscoveryMode::ByProductShipped);
    EXPECT_EQ(state.last_esc, t);
    EXPECT_EQ(state.handle_esc_layered_at(false, t + milliseconds(200)), EscAction::ResetToDefault);
    EXPECT_EQ(state.mode, DiscoveryMode::ByStatusUpdated);
}

}  // namespace
}  // namespace tolvane::app::dashboard
