/*
 * Tests the dashboard's discovery layer: the four modes and their tab order, per-mode view state,
 * and layered and double-Esc handling driven by an injected EscClock time. It also covers the list
 * operations over CardView records: sort, search, status filter, tile extraction, option grid, and
 * the product and unit filter. Small builders assemble records, and ids and names reduce results
 * to comparable id lists and readable failure text. A property test checks that DiscoveryIndex
 * returns the same positions as chaining the list operations by hand, and bad-input tests pass
 * malformed UTF-8 and default records through every operation.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "app/dashboard/discovery.hpp"
#include "support/debug.hpp"

namespace tolvane::app::dashboard {
namespace {

using std::chrono::milliseconds;

// Mode order is fixed: index() and all_modes() agree, next and prev wrap at both ends, and a
// value-initialised DiscoveryMode equals ByStatusUpdated.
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

// In a fresh state every mode's ModeState equals a default ModeState, which has the CardGrid view,
// empty search and filters and no tile, and no Esc press is recorded.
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
    // set_mode only changes which slot current_mode_state refers to, so the text typed in the
    // previous mode stays in that mode's slot.
    state.set_mode(DiscoveryMode::ByRecipient);
    EXPECT_EQ(state.current_mode_state().search_text, "");
    state.current_mode_state_mut().search_text = "second";
    // mode_state_mut addresses a mode by name, whichever mode is current.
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
    // The signed offset of the second press from the first. A negative value models a clock
    // reading earlier than the first press.
    EscClock::duration offset;
    EscAction second;
};

class DashboardDiscoveryEscTiming : public testing::TestWithParam<EscTimingCase> {};

// Each timing row runs twice, once through the bare double-Esc rule and once through the layered
// handler with search unfocused and nothing to peel, and both must agree. A reset returns the mode
// to ByStatusUpdated and forgets the press. Otherwise the second press becomes the new reference
// time.
TEST_P(DashboardDiscoveryEscTiming, SecondHomePress) {
    const EscTimingCase& c = GetParam();
    // One real clock reading is taken and every other instant is derived from it, so the outcome
    // does not depend on how long the test takes to run.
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

// The window includes its end: at 500 ms the press resets, but one clock tick more does not. Zero
// and negative gaps also count as inside the window, so only a gap longer than 500 ms starts
// afresh.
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

// A reset consumes the recorded press. The third press, at 200 ms, therefore has nothing to pair
// with and starts a new window, even though it is within 500 ms of the first.
TEST(DashboardDiscoveryEsc, ThirdPressStartsANewWindow) {
    DiscoveryState state;
    const EscClock::time_point t = EscClock::now();
    EXPECT_EQ(state.handle_esc_at(t), EscAction::ClearFiltersAndScrollTop);
    EXPECT_EQ(state.handle_esc_at(t + milliseconds(100)), EscAction::ResetToDefault);
    EXPECT_EQ(state.handle_esc_at(t + milliseconds(200)), EscAction::ClearFiltersAndScrollTop);
}

// The forms without _at read the clock themselves. Only home-layer presses store a time, so after
// defocus and clear-search last_esc stays empty.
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

// One press per layer, in a fixed order: defocus keeps the text, clearing the search keeps the
// view, and returning to the option grid drops the tile. These three presses leave last_esc empty
// and the mode unchanged, and the status filters survive all of them.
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
    // Handling this action does not itself empty the stored status filters.
    EXPECT_EQ(state.current_mode_state().selected_status_filters, std::set<std::string>{"Delivered"});
    EXPECT_EQ(state.last_esc, t);

    // A search clear between two home presses neither records nor clears the press.
    state.current_mode_state_mut().search_text = "again";
    EXPECT_EQ(state.handle_esc_layered_at(false, t + milliseconds(100)), EscAction::ClearSearch);
    EXPECT_EQ(state.last_esc, t);
    // A defocus is not a home press either. The press at 200 ms therefore pairs with the one at t,
    // 200 ms earlier, and resets.
    EXPECT_EQ(state.handle_esc_layered_at(true, t + milliseconds(150)), EscAction::DefocusSearch);
    EXPECT_EQ(state.handle_esc_layered_at(false, t + milliseconds(200)), EscAction::ResetToDefault);
    EXPECT_EQ(state.mode, DiscoveryMode::ByStatusUpdated);
    // The reset touches nothing but the mode and the press time.
    EXPECT_EQ(state.mode_state(DiscoveryMode::ByRecipient).view, ModeViewState::OptionGrid);
    EXPECT_EQ(state.mode_state(DiscoveryMode::ByRecipient).selected_status_filters,
              std::set<std::string>{"Delivered"});
}

// A FilteredCards view with no selected tile still counts as a layer, so Esc returns it to the
// grid instead of treating it as the home layer.
TEST(DashboardDiscoveryEsc, FilteredCardsWithoutTileStillReturnsToGrid) {
    DiscoveryState state;
    state.current_mode_state_mut().view = ModeViewState::FilteredCards;
    EXPECT_EQ(state.handle_esc_layered_at(false, EscClock::now()), EscAction::ReturnToOptionGrid);
    EXPECT_EQ(state.current_mode_state().view, ModeViewState::OptionGrid);
    EXPECT_FALSE(state.current_mode_state().selected_tile.has_value());
}

// last_esc is shared across modes, so a first press in ByShipDate and a second press in
// ByProductShipped 200 ms later still reset to ByStatusUpdated.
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

// ---- List operations ----------------------------------------------------------------

// Readable failure output for the records compared below.
void PrintTo(const ProductOptionTile& t, std::ostream* os) {
    *os << support::debug_quote(t.product_id) << "/" << support::debug_quote(t.name) << "/"
        << support::debug_optional(t.image_url) << "/" << t.recipient_count;
}
// Prints the initial as a hexadecimal code point after "U+", then switches back to std::dec so
// later output on the stream is decimal again.
void PrintTo(const RecipientTile& t, std::ostream* os) {
    *os << support::debug_quote(t.name) << "/U+" << std::hex << static_cast<std::uint32_t>(t.initial) << std::dec;
}
void PrintTo(const CardView& c, std::ostream* os) { *os << support::debug_quote(c.recipient_id); }

namespace {

using std::chrono::hours;
using std::chrono::seconds;
using Clock = std::chrono::system_clock;
// A fixed system_clock instant, so the time-based sort cases do not depend on the current time.
const Clock::time_point kNow = Clock::time_point(seconds(1'767'225'600));

// Builds a minimal card whose recipient id and card id are both id, with status Delivered. id is
// copied into recipient_id before it is moved into card_id, so both fields get the text. Name and
// product names default to empty.
CardView card(std::string id, std::string name = "", std::vector<std::string> products = {}) {
    CardView c;
    c.recipient_id = id;
    c.card_id = std::move(id);
    c.recipient_name = std::move(name);
    c.status = "Delivered";
    c.product_names = std::move(products);
    return c;
}

// Appends a product ref with the given product id, an optional serial and no name. Taking the card
// by value lets calls nest inside other builders.
CardView with_ref(CardView c, std::string product_id, std::optional<std::string> serial = std::nullopt) {
    c.product_refs.push_back({std::move(product_id), std::move(serial), std::nullopt});
    return c;
}

// Reduces cards to their recipient ids, in order, which is the form most expectations are written
// in.
std::vector<std::string> ids(const std::vector<CardView>& cards) {
    std::vector<std::string> out;
    for (const CardView& c : cards) out.push_back(c.recipient_id);
    return out;
}

// Failure text for the sort cases: the quoted ids in their sorted order.
std::string names(const std::vector<CardView>& cards) {
    std::string out;
    for (const CardView& c : cards) out += support::debug_quote(c.recipient_id) + " ";
    return out;
}

// ---- sort_by_mode ---------------------------------------------------------------

struct SortCase {
    const char* name;
    DiscoveryMode mode;
    std::vector<CardView> cards;
    std::vector<std::string> want;
};

class DashboardDiscoverySort : public testing::TestWithParam<SortCase> {};

TEST_P(DashboardDiscoverySort, Order) {
    // Sorts a copy, so the shared parameter stays intact.
    std::vector<CardView> cards = GetParam().cards;
    sort_by_mode(cards, GetParam().mode);
    EXPECT_EQ(ids(cards), GetParam().want) << names(cards);
}

// Every card gets the same name and product, so only last_updated_at and then the id decide the
// order.
CardView updated(std::string id, std::optional<Clock::time_point> t) {
    CardView c = card(std::move(id), "Same", {"Same"});
    c.last_updated_at = t;
    return c;
}

// Only shipment_status_date varies between these cards, so ship-date cases isolate that key.
CardView dated(std::string id, std::optional<std::string> date) {
    CardView c = card(std::move(id));
    c.shipment_status_date = std::move(date);
    return c;
}

// Every mode gets an empty case and a one-card case. The remaining cases pin each mode's key,
// direction, placement of absent values and id tie-break.
std::vector<SortCase> sort_cases() {
    std::vector<SortCase> cases;
    for (const DiscoveryMode m : all_modes()) {
        cases.push_back({"empty", m, {}, {}});
        cases.push_back({"single", m, {card("r-1", "x", {"p"})}, {"r-1"}});
    }
    cases.push_back({"status_updated_ties_by_id",
                     DiscoveryMode::ByStatusUpdated,
                     {updated("r-2", kNow), updated("r-1", kNow)},
                     {"r-1", "r-2"}});
    // Latest update comes first, and cards without a time come after all timed ones, ordered by
    // id: r-3 (kNow), r-2 (an hour earlier), then r-0 and r-1.
    cases.push_back({"status_updated_latest_first_absent_last",
                     DiscoveryMode::ByStatusUpdated,
                     {updated("r-1", std::nullopt), updated("r-2", kNow - hours(1)), updated("r-3", kNow),
                      updated("r-0", std::nullopt)},
                     {"r-3", "r-2", "r-0", "r-1"}});
    // A difference of one system_clock tick is enough to order the cards, so times are compared at
    // full precision.
    cases.push_back({"status_updated_full_precision",
                     DiscoveryMode::ByStatusUpdated,
                     {updated("r-1", kNow), updated("r-2", kNow + Clock::duration(1))},
                     {"r-2", "r-1"}});
    // Dates compare as strings, greatest first. The empty string sorts after every real date but
    // before an absent date, and equal dates fall back to the id: r-3, r-0, r-2, r-4, r-1.
    cases.push_back({"ship_date_greatest_first_empty_then_absent",
                     DiscoveryMode::ByShipDate,
                     {dated("r-1", std::nullopt), dated("r-2", "2024-01-01"), dated("r-3", "2024-06-15"),
                      dated("r-4", ""), dated("r-0", "2024-01-01")},
                     {"r-3", "r-0", "r-2", "r-4", "r-1"}});
    // Recipient names sort ascending ignoring case: headset, Laptop, widget.
    cases.push_back({"recipient_ignores_case",
                     DiscoveryMode::ByRecipient,
                     {card("r-1", "widget"), card("r-2", "Laptop"), card("r-3", "headset")},
                     {"r-3", "r-2", "r-1"}});
    // The empty name comes first. emma sorts before both É spellings because e is below é, and the
    // two É spellings, equal once lower-cased, come out as r-1 then r-3.
    cases.push_back({"recipient_unicode_lower_then_bytes",
                     DiscoveryMode::ByRecipient,
                     {card("r-1", "Émile"), card("r-2", "emma"), card("r-3", "ÉMILE"), card("r-4", "")},
                     {"r-4", "r-2", "r-1", "r-3"}});
    // The product key is compared case-sensitively by bytes, so capitals sort before lower case
    // and widget comes last, while a card with no products sorts first.
    cases.push_back({"product_case_sensitive_none_first",
                     DiscoveryMode::ByProductShipped,
                     {card("r-1", "", {"Zebra Print"}), card("r-2", "", {"Apple Watch"}),
                      card("r-3", "", {"Mug Set"}), card("r-4", "", {"widget"}), card("r-5", "", {})},
                     {"r-5", "r-2", "r-3", "r-1", "r-4"}});
    // Equal keys, and two absent keys, fall back to the id whatever the input order.
    cases.push_back({"recipient_equal_names_by_id",
                     DiscoveryMode::ByRecipient,
                     {card("r-2", "Ann"), card("r-1", "ANN")},
                     {"r-1", "r-2"}});
    cases.push_back({"ship_date_absent_dates_by_id",
                     DiscoveryMode::ByShipDate,
                     {dated("r-2", std::nullopt), dated("r-1", std::nullopt)},
                     {"r-1", "r-2"}});
    cases.push_back({"product_no_products_by_id",
                     DiscoveryMode::ByProductShipped,
                     {card("r-2", "", {}), card("r-1", "", {})},
                     {"r-1", "r-2"}});
    // Only the first product name is the key. r-1 and r-2 both start with A and so fall to id
    // order, and r-0's B comes after them.
    cases.push_back({"product_only_first_name_counts",
                     DiscoveryMode::ByProductShipped,
                     {card("r-2", "", {"A", "Z"}), card("r-1", "", {"A", "B"}), card("r-0", "", {"B"})},
                     {"r-1", "r-2", "r-0"}});
    return cases;
}

// Test names join the mode's debug form with the case name, so the per-mode empty and single cases
// get distinct names.
INSTANTIATE_TEST_SUITE_P(DashboardDiscovery, DashboardDiscoverySort, testing::ValuesIn(sort_cases()),
                         [](const testing::TestParamInfo<SortCase>& p) {
                             return debug_form(p.param.mode) + "_" + p.param.name;
                         });

// All three cards share an id and have keys that tie in every mode, since the names differ only in
// case, so the sort must be stable. The email field marks each card's input position.
TEST(DashboardDiscoverySortStability, EqualKeysAndIdsKeepInputOrder) {
    for (const DiscoveryMode m : all_modes()) {
        std::vector<CardView> cards = {card("same", "A", {"P"}), card("same", "a", {"P"}), card("same", "A", {"P"})};
        cards[0].email = "first";
        cards[1].email = "second";
        cards[2].email = "third";
        sort_by_mode(cards, m);
        EXPECT_EQ(*cards[0].email, "first") << debug_form(m);
        EXPECT_EQ(*cards[1].email, "second") << debug_form(m);
        EXPECT_EQ(*cards[2].email, "third") << debug_form(m);
    }
}

// ---- filter_by_search -------------------------------------------------------------

std::vector<CardView> search_cards() {
    // One card per field the search must reach (name, product name, ref product id, serial and
    // non-ASCII text), plus a card whose status and ref name must not match.
    std::vector<CardView> cards = {
        card("c-alice", "Alice Smith", {"Laptop Stand"}),
        card("c-bob", "Bob", {"Wireless Earbuds"}),
        with_ref(card("c-ref", "Carol"), "headset-v2"),
        with_ref(card("c-serial", "Dan", {"Watch"}), "prod-9", "HMD-001"),
        card("c-greek", "ΟΔΟΣ", {"Éclair Maker"}),
        card("c-status", "Erin", {"widget"}),
    };
    cards.back().status = "In Transit";
    // This ref has a product id and a name but no serial, so "p-1" must match while "Secret Name"
    // must not.
    cards.back().product_refs.push_back({"p-1", std::nullopt, "Secret Name"});
    return cards;
}

// Queries are trimmed of Unicode white space and matched case-insensitively as substrings, within
// a single field only. A blank query returns every card in input order.
TEST(DashboardDiscoverySearch, FindsNameProductsIdsAndSerialsIgnoringCase) {
    struct Case {
        const char* query;
        std::vector<std::string> want;
    };
    const std::vector<std::string> all = ids(search_cards());
    const Case cases[] = {
        {"ali", {"c-alice"}},
        {"ALI", {"c-alice"}},
        {"aLiCe s", {"c-alice"}},
        {"  alice\t", {"c-alice"}},
        {"laptop", {"c-alice"}},
        {"headset", {"c-ref"}},
        {"HMD-001", {"c-serial"}},
        {"hmd", {"c-serial"}},
        {"xyz", {}},
        {"οδος", {"c-greek"}},  // final sigma lower-cases alike on both sides
        {"ΟΔΟΣ", {"c-greek"}},
        {"éclair", {"c-greek"}},
        {"ÉCLAIR", {"c-greek"}},
        {"in transit", {}},    // status is not searched
        {"c-bob", {}},         // nor ids
        {"secret", {}},        // nor a product ref's name
        {"p-1", {"c-status"}},  // but its product id is
        {"smithlaptop", {}},   // no match across fields
        {"", all},
        {"  ", all},
        {"\u3000\n", all},  // Unicode white space only
    };
    const std::vector<CardView> cards = search_cards();
    for (const Case& c : cases) {
        EXPECT_EQ(ids(filter_by_search(cards, c.query)), c.want) << support::debug_quote(c.query);
    }
}

// ---- filter_by_status ---------------------------------------------------------------

TEST(DashboardDiscoveryStatus, RealStatusesAndThePseudoStatus) {
    std::vector<CardView> cards = {card("a"), card("b"), card("c"), card("d"), card("e")};
    cards[0].status = "Delivered";
    cards[1].status = "In Transit";
    cards[2].status = "Delivered";
    cards[3].status = "Unassigned";
    cards[4].status = "Not Shipped";
    // Card e is flagged as unassigned while its status text says Not Shipped. The Unassigned
    // filter selects by this flag, not by the text, which is why card d never passes it.
    cards[4].listed_as_unassigned = true;
    struct Case {
        std::set<std::string> set;
        std::vector<std::string> want;
    };
    // An empty set passes every card. Otherwise a card passes if its exact status text is in the
    // set, or if the set holds "Unassigned" and the card is flagged.
    const Case cases[] = {
        {{}, {"a", "b", "c", "d", "e"}},
        {{"Delivered", "In Transit"}, {"a", "b", "c"}},
        {{"Delivered"}, {"a", "c"}},
        {{"delivered"}, {}},
        {{"Unassigned"}, {"e"}},  // the status text "Unassigned" does not pass
        {{"Unassigned", "Delivered"}, {"a", "c", "e"}},
        {{"Not Shipped"}, {"e"}},
    };
    for (const Case& c : cases) {
        std::string set;
        for (const auto& s : c.set) set += support::debug_quote(s);
        EXPECT_EQ(ids(filter_by_status(cards, c.set)), c.want) << set;
    }
}

// ---- tiles ------------------------------------------------------------------------------

std::vector<std::string> tile_names(const std::vector<ProductTile>& tiles) {
    // Also expects every product tile to have no image_url.
    std::vector<std::string> out;
    for (const ProductTile& t : tiles) {
        out.push_back(t.name);
        EXPECT_FALSE(t.image_url.has_value());
    }
    return out;
}

// Names are trimmed, and empty or blank names are dropped, including a no-break space. Duplicates
// are found by Unicode lower-casing and keep the first spelling met. The result is sorted by that
// lower-cased key, so apple comes before ÉCLAIR.
TEST(DashboardDiscoveryTiles, ProductTilesTrimDedupeAndKeepFirstSpelling) {
    struct Case {
        const char* name;
        std::vector<CardView> cards;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"trimmed", {card("a", "", {"  Earbuds  ", "  Laptop  "})}, {"Earbuds", "Laptop"}},
        {"deduped and sorted",
         {card("a", "", {"Zebra Print"}), card("b", "", {"Apple Watch"}), card("c", "", {"Apple Watch"}),
          card("d", "", {"Mug Set"})},
         {"Apple Watch", "Mug Set", "Zebra Print"}},
        {"across cards", {card("a", "", {"Wireless Earbuds", "Laptop"}), card("b", "", {"Laptop"})},
         {"Laptop", "Wireless Earbuds"}},
        {"empty and blank skipped", {card("a", "", {"", "   ", "\u00A0"})}, {}},
        {"first spelling kept", {card("a", "", {"watch"}), card("b", "", {"Watch "})}, {"watch"}},
        {"unicode case folded", {card("a", "", {"ÉCLAIR"}), card("b", "", {"éclair", "apple"})},
         {"apple", "ÉCLAIR"}},
    };
    for (const Case& c : cases) EXPECT_EQ(tile_names(extract_product_tiles(c.cards)), c.want) << c.name;
}

// Recipient tiles are deduplicated ignoring case, so alma and Alma give one tile spelled as first
// met. They are sorted with the empty name and the leading space first. The initial is the first
// code point, upper-cased only for ASCII, with '?' for an empty name and U+FFFD for an undecodable
// first byte.
TEST(DashboardDiscoveryTiles, RecipientTilesWithAsciiInitials) {
    EXPECT_TRUE(extract_recipient_tiles({}).empty());
    const std::vector<CardView> cards = {card("1", "Cara"), card("2", "alma"), card("3", "Alma"),
                                         card("4", "Bea"), card("5", "émile"), card("6", ""),
                                         card("7", " Zed"), card("8", "\xFF" "bad")};
    const std::vector<RecipientTile> want = {
        {"", U'?'},        {" Zed", U' '},   {"alma", U'A'}, {"Bea", U'B'},
        {"Cara", U'C'},    {"émile", U'é'},  {"\xFF" "bad", U'\uFFFD'},
    };
    EXPECT_EQ(extract_recipient_tiles(cards), want);
}

// Tiles come from the catalogue, sorted by name ignoring case, and equal names keep catalogue
// order. A card counts toward a tile when one of its product names equals the tile name after
// ASCII-only lower-casing, with no trimming. Card 4 lists the product twice and still counts once,
// giving Product A a count of 2.
TEST(DashboardDiscoveryTiles, OptionGridCountsCardsByAsciiCaseOnly) {
    using service::db::ProductRow;
    const auto product = [](std::string id, std::string name, std::optional<std::string> image = std::nullopt) {
        return ProductRow{std::move(id), std::move(name), std::move(image), std::nullopt, std::nullopt};
    };
    struct Case {
        const char* name;
        std::vector<ProductRow> catalogue;
        std::vector<CardView> cards;
        std::vector<ProductOptionTile> want;
    };
    const Case cases[] = {
        {"no cards",
         {product("z", "Zebra Widget"), product("a", "Alpha Gadget", "img"), product("m", "Mug Set")},
         {},
         {{"a", "Alpha Gadget", "img", 0}, {"m", "Mug Set", std::nullopt, 0}, {"z", "Zebra Widget", std::nullopt, 0}}},
        {"catalogue order already sorted",
         {product("l", "Linked Product"), product("u", "Unlinked Product")},
         {card("c", "", {"Linked Product"})},
         {{"l", "Linked Product", std::nullopt, 1}, {"u", "Unlinked Product", std::nullopt, 0}}},
        {"counts",
         {product("a", "Product A"), product("b", "Product B")},
         {card("1", "", {"Product A"}), card("2", "", {"Product A"}), card("3", "", {"Product B"})},
         {{"a", "Product A", std::nullopt, 2}, {"b", "Product B", std::nullopt, 1}}},
        {"empty catalogue", {}, {card("1", "", {"Some Product"})}, {}},
        {"ascii case only, no trimming",
         {product("a", "Product A"), product("e", "Éclair")},
         {card("1", "", {"product a"}), card("2", "", {"Product A "}), card("3", "", {"éclair"}),
          card("4", "", {"PRODUCT A", "product a"})},
         {{"a", "Product A", std::nullopt, 2}, {"e", "Éclair", std::nullopt, 0}}},
        {"equal names keep catalogue order",
         {product("2", "mug"), product("1", "Mug")},
         {card("1", "", {"MUG"})},
         {{"2", "mug", std::nullopt, 1}, {"1", "Mug", std::nullopt, 1}}},
    };
    for (const Case& c : cases) EXPECT_EQ(build_product_option_grid(c.catalogue, c.cards), c.want) << c.name;
}

// ---- filter_by_product_and_unit -------------------------------------------------------------

TEST(DashboardDiscoveryUnitFilter, SerialTakesPrecedenceAndAssignedCardLeads) {
    const std::vector<CardView> same_unit = {with_ref(card("card-a"), "prod-1", "HMD-001"),
                                             with_ref(card("card-b"), "prod-1", "HMD-001")};
    const std::vector<CardView> two_products = {with_ref(card("card-a"), "prod-1", "HMD-001"),
                                                with_ref(card("card-b"), "prod-2", "PC-001")};
    const std::vector<CardView> two_units = {with_ref(card("card-b"), "prod-1", "HMD-002"),
                                             with_ref(card("card-a"), "prod-1", "HMD-001")};
    // card-z matches prod-1 through its product name and card-x through a ref id in another case.
    // card-y's product name equals the serial text in another case.
    const std::vector<CardView> named = {card("card-z", "", {"Prod-1"}), card("card-y", "", {"hmd-001"}),
                                         with_ref(card("card-x"), "PROD-1")};
    struct Case {
        const char* name;
        const std::vector<CardView>* cards;
        std::string product;
        std::optional<std::string> serial, assigned;
        std::vector<std::string> want;
    };
    // A given serial replaces the product test and matches ref serials or product names in any
    // case. Without a serial, a card matches on ref product id or product name in any case,
    // untrimmed. A matching assigned card goes first and the rest sort by id; with no assigned
    // value, input order is kept.
    const Case cases[] = {
        {"assigned first", &same_unit, "prod-1", "HMD-001", "card-b", {"card-b", "card-a"}},
        {"serial picks one", &two_products, "prod-1", "HMD-001", std::nullopt, {"card-a"}},
        {"product without serial keeps input order", &two_units, "prod-1", std::nullopt, std::nullopt,
         {"card-b", "card-a"}},
        {"serial ignores the product", &two_products, "prod-9", "pc-001", std::nullopt, {"card-b"}},
        {"product id or name, any case", &named, "prod-1", std::nullopt, std::nullopt, {"card-z", "card-x"}},
        {"serial also matches a product name", &named, "x", "HMD-001", std::nullopt, {"card-y"}},
        {"product id is not trimmed", &two_units, " prod-1", std::nullopt, std::nullopt, {}},
        {"assigned unknown sorts by id", &two_units, "prod-1", std::nullopt, "nobody", {"card-a", "card-b"}},
        {"assigned is case-sensitive", &two_units, "prod-1", std::nullopt, "CARD-B", {"card-a", "card-b"}},
    };
    for (const Case& c : cases) {
        // The table holds owned strings, but the function takes optional string_views, so views
        // into the current row are made here.
        std::optional<std::string_view> serial, assigned;
        if (c.serial) serial = *c.serial;
        if (c.assigned) assigned = *c.assigned;
        EXPECT_EQ(ids(filter_by_product_and_unit(*c.cards, c.product, serial, assigned)), c.want) << c.name;
    }
    // The assigned card may be named by its card id as well.
    std::vector<CardView> by_card_id = same_unit;
    // card-a's card id now differs from its recipient id, and naming that card id still puts
    // card-a first.
    by_card_id[0].card_id = "unassigned:order:7";
    EXPECT_EQ(ids(filter_by_product_and_unit(by_card_id, "prod-1", std::nullopt, "unassigned:order:7")),
              (std::vector<std::string>{"card-a", "card-b"}));
}

// ---- the precomputed index agrees with the list operations ------------------------------------

std::vector<CardView> mixed_cards() {
    // Builds 64 cards mixing accented, Greek, case-twin, empty and malformed names with varied
    // products, refs, serials, statuses, flags and optional times. Ids are (i*37) mod 29, so they
    // repeat: i=0 and i=29 both give r-0, which exercises id ties.
    const std::vector<std::string> first = {"Åsa", "ömer", "Zoë", "alex", "ALEX", "Ωmega", "", "\xC3(bad"};
    const std::vector<std::string> products = {"Laptop Stand", "Éclair Maker", "widget", "Widget", "ΟΔΟΣ Map"};
    const std::vector<std::string> statuses = {"Delivered", "In Transit", "Unassigned", "Returned"};
    std::vector<CardView> cards;
    for (std::size_t i = 0; i < 64; ++i) {
        CardView c = card("r-" + std::to_string((i * 37) % 29), first[i % first.size()] + " " + std::to_string(i % 5));
        for (std::size_t k = 0; k < i % 4; ++k) c.product_names.push_back(products[(i + k) % products.size()]);
        if (i % 3 != 0) c.product_refs.push_back({"prod-" + std::to_string(i % 6), std::nullopt, std::nullopt});
        if (i % 4 == 1) c.product_refs.push_back({"prod-x", "SN-" + std::to_string(i % 7), std::nullopt});
        c.status = statuses[i % statuses.size()];
        c.listed_as_unassigned = i % 9 == 0;
        // Every fifth card has no update time and every sixth has no ship date, so absent keys
        // appear in each time-based mode.
        if (i % 5 != 0) c.last_updated_at = kNow - seconds(static_cast<long>(i % 11));
        if (i % 6 != 0) c.shipment_status_date = "2024-0" + std::to_string(1 + i % 8) + "-01";
        cards.push_back(std::move(c));
    }
    return cards;
}

// For every mode, query and status set, select must return the input positions of the cards that
// the list operations produce, in the same order. search, with_status and sort chained on the full
// position list must give the same positions.
TEST(DashboardDiscoveryIndex, SelectEqualsSearchThenStatusThenSort) {
    const std::vector<CardView> cards = mixed_cards();
    const DiscoveryIndex index(cards);
    ASSERT_EQ(index.size(), cards.size());
    const std::vector<std::string> queries = {"", " ", "a", "ALEX", "ö", "Ö", "widget", "éclair", "οδος",
                                              "prod-x", "sn-3", "zz", "\xC3", "\xEF\xBF\xBD", "2"};
    // The last set names no status that occurs in the data, so it must select nothing.
    const std::vector<std::set<std::string>> status_sets = {
        {}, {"Delivered"}, {"Unassigned"}, {"Unassigned", "Returned"}, {"Nope"}};
    for (const DiscoveryMode mode : all_modes()) {
        for (const std::string& q : queries) {
            for (const auto& set : status_sets) {
                std::vector<CardView> want = filter_by_status(filter_by_search(cards, q), set);
                sort_by_mode(want, mode);
                const std::vector<std::size_t> got = index.select(mode, q, set);
                std::vector<CardView> got_cards;
                for (const std::size_t pos : got) got_cards.push_back(cards[pos]);
                // Whole cards are compared rather than ids, because ids repeat in mixed_cards and
                // would hide a wrong pick.
                EXPECT_EQ(got_cards, want) << debug_form(mode) << " " << support::debug_quote(q) << " "
                                           << set.size();

                // The stages chained by hand give the same.
                std::vector<std::size_t> all(cards.size());
                for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
                std::vector<std::size_t> staged = index.with_status(index.search(all, q), set);
                index.sort(staged, mode);
                EXPECT_EQ(staged, got);
            }
        }
    }
}

// Every operation must accept a default CardView and a card built from malformed UTF-8, and every
// sort must keep both cards.
TEST(DashboardDiscoveryBadInput, BareCardsAndInvalidUtf8) {
    CardView bare;  // every optional field absent, every list empty, empty texts
    CardView broken = card("\xFF", "\xC3\xA9\xC3", {"\xE2\x82", "  \xF0\x9F  "});
    broken.product_refs.push_back({"\xED\xA0\x80", "\x80", std::nullopt});
    const std::vector<CardView> cards = {bare, broken};
    for (const DiscoveryMode m : all_modes()) {
        std::vector<CardView> sorted = cards;
        sort_by_mode(sorted, m);
        EXPECT_EQ(sorted.size(), 2u) << debug_form(m);
    }
    // Invalid bytes read as U+FFFD on both sides.
    EXPECT_EQ(ids(filter_by_search(cards, "\xEF\xBF\xBD")), std::vector<std::string>{"\xFF"});
    EXPECT_EQ(ids(filter_by_search(cards, "\xC3")), std::vector<std::string>{"\xFF"});
    EXPECT_EQ(ids(filter_by_search(cards, "é")), std::vector<std::string>{"\xFF"});
    // The default card has an empty status and an empty id, so a set holding only the empty string
    // selects just that card.
    EXPECT_EQ(ids(filter_by_status(cards, {""})), std::vector<std::string>{""});
    // Both broken names lower-case to U+FFFD: one tile, spelled as first met.
    EXPECT_EQ(extract_product_tiles(cards), (std::vector<ProductTile>{{"\xE2\x82", std::nullopt}}));
    const std::vector<RecipientTile> recipients = extract_recipient_tiles(cards);
    ASSERT_EQ(recipients.size(), 2u);
    // The default card's empty name sorts first and takes '?' as its initial.
    EXPECT_EQ(recipients[0], (RecipientTile{"", U'?'}));
    EXPECT_EQ(recipients[1].initial, U'é');
    const service::db::ProductRow row{"p", "\xE2\x82", std::nullopt, std::nullopt, std::nullopt};
    // The grid counts the malformed card as one recipient of the catalogue row whose name has the
    // same bytes.
    EXPECT_EQ(build_product_option_grid(std::span(&row, 1), cards)[0].recipient_count, 1u);
    // Given a serial, the empty product id is not tested, and the serial still matches the
    // malformed card's ref serial.
    EXPECT_EQ(ids(filter_by_product_and_unit(cards, "", "\x80", std::nullopt)), std::vector<std::string>{"\xFF"});
    // An empty product id with no serial matches neither card, whatever the assigned value.
    EXPECT_EQ(ids(filter_by_product_and_unit(cards, "", std::nullopt, "")), std::vector<std::string>{});
    const DiscoveryIndex index(cards);
    // The index returns input positions: the malformed card is at position 1.
    EXPECT_EQ(index.select(DiscoveryMode::ByRecipient, "\xC3", {}), std::vector<std::size_t>{1});
}

// A default-constructed index and one built from an empty span both select nothing, and the list
// operations return empty results on empty input.
TEST(DashboardDiscoveryIndex, EmptyListAndEmptyIndex) {
    const DiscoveryIndex empty_index;
    EXPECT_TRUE(empty_index.select(DiscoveryMode::ByRecipient, "x", {}).empty());
    const DiscoveryIndex built(std::span<const CardView>{});
    EXPECT_TRUE(built.select(DiscoveryMode::ByShipDate, "", {"Delivered"}).empty());
    EXPECT_TRUE(filter_by_search({}, "x").empty());
    EXPECT_TRUE(filter_by_status({}, {"Delivered"}).empty());
    EXPECT_TRUE(filter_by_product_and_unit({}, "p", "s", "c").empty());
}

}  // namespace
}  // namespace tolvane::app::dashboard
