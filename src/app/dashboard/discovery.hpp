#pragma once
// Discovery: the four card tabs with their per-tab view state and the layered
// Esc rule, and the list side (sorts, search, status filter, tiles, product
// and unit filter) over card views.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/dashboard/projection.hpp"
#include "service/db/sqlite.hpp"

namespace tolvane::app::dashboard {

// ---- Modes and Esc handling -------------------------------------------------

// The tabs, in tab order; the ordinal is the tab position.
enum class DiscoveryMode : std::uint8_t {
    ByStatusUpdated = 0,  // the default, where a double Esc returns to
    ByShipDate = 1,
    ByRecipient = 2,
    ByProductShipped = 3,
};

inline constexpr std::size_t kDiscoveryModeCount = 4;

// The four modes in tab order.
std::array<DiscoveryMode, kDiscoveryModeCount> all_modes();
DiscoveryMode next(DiscoveryMode mode);  // wraps after the last tab
DiscoveryMode prev(DiscoveryMode mode);  // wraps before the first tab
std::size_t index(DiscoveryMode mode);   // tab position, 0 to 3
std::string_view label(DiscoveryMode mode);
std::string debug_form(DiscoveryMode mode);

// What a mode is showing.
enum class ModeViewState : std::uint8_t {
    OptionGrid = 0,
    FilteredCards = 1,
    CardGrid = 2,  // the default
};

std::string debug_form(ModeViewState view);

// The outcome of one Esc press.
enum class EscAction : std::uint8_t {
    DefocusSearch = 0,
    ClearSearch = 1,
    ReturnToOptionGrid = 2,
    ClearFiltersAndScrollTop = 3,
    ResetToDefault = 4,
};

std::string debug_form(EscAction action);

// The view state of one mode, kept while other tabs are shown.
struct ModeState {
    std::string search_text;
    std::set<std::string> selected_status_filters;  // may hold the pseudo-status "Unassigned"
    ModeViewState view = ModeViewState::CardGrid;
    std::optional<std::string> selected_tile;

    friend bool operator==(const ModeState&, const ModeState&) = default;
};

// Esc presses are timed on a monotonic clock, immune to wall-clock changes.
using EscClock = std::chrono::steady_clock;

// A second home-layer press at most this long after the first resets the mode.
inline constexpr std::chrono::milliseconds kDoubleEscWindow{500};

// Discovery state of the whole dashboard. A default-constructed value is the
// initial state: four default mode states, no press recorded, the default mode.
struct DiscoveryState {
    std::array<ModeState, kDiscoveryModeCount> mode_states{};
    // The last home-layer press that did not complete a double press.
    std::optional<EscClock::time_point> last_esc;
    DiscoveryMode mode = DiscoveryMode::ByStatusUpdated;

    const ModeState& mode_state(DiscoveryMode m) const;
    ModeState& mode_state_mut(DiscoveryMode m);
    const ModeState& current_mode_state() const;
    ModeState& current_mode_state_mut();

    // Changes only the current mode: no state is reset, last_esc is kept.
    void set_mode(DiscoveryMode m);

    // The double-Esc rule alone.
    EscAction handle_esc();
    EscAction handle_esc_at(EscClock::time_point now);

    // Focused search box, then search text, then a tile's filtered cards,
    // and only then the double-Esc rule.
    EscAction handle_esc_layered(bool search_focused);
    EscAction handle_esc_layered_at(bool search_focused, EscClock::time_point now);

    friend bool operator==(const DiscoveryState&, const DiscoveryState&) = default;
};

// ---- Tiles ------------------------------------------------------------------

struct ProductTile {
    std::string name;  // trimmed, spelled as first met
    // Never set by extraction; kept for the window layer.
    std::optional<std::string> image_url;

    friend bool operator==(const ProductTile&, const ProductTile&) = default;
};

struct RecipientTile {
    std::string name;  // as stored on the first card met
    // First character with a-z upper-cased (ASCII only); '?' for an empty name.
    char32_t initial = U'?';

    friend bool operator==(const RecipientTile&, const RecipientTile&) = default;
};

struct ProductOptionTile {
    std::string product_id;
    std::string name;
    std::optional<std::string> image_url;
    std::size_t recipient_count = 0;

    friend bool operator==(const ProductOptionTile&, const ProductOptionTile&) = default;
};

// ---- List operations ----------------------------------------------------------

// Stable sort in the mode's order; equal keys fall back to recipient_id.
void sort_by_mode(std::vector<CardView>& cards, DiscoveryMode mode);

// Cards whose name, product names, product ids or serial ids contain the
// trimmed query, ignoring case (full Unicode lower-casing). An empty query
// keeps every card.
std::vector<CardView> filter_by_search(std::span<const CardView> cards, std::string_view query);

// Cards whose status is in the set, or flagged as listed unassigned when the
// set holds "Unassigned". An empty set keeps every card.
std::vector<CardView> filter_by_status(std::span<const CardView> cards,
                                       const std::set<std::string>& statuses);

std::vector<ProductTile> extract_product_tiles(std::span<const CardView> cards);
std::vector<RecipientTile> extract_recipient_tiles(std::span<const CardView> cards);

// One tile per catalogue product with the number of cards carrying its name
// (A-Z folded only).
std::vector<ProductOptionTile> build_product_option_grid(std::span<const service::db::ProductRow> products,
                                                         std::span<const CardView> cards);

// Cards of the unit (serial given) or else of the product; the assigned card
// first when one is given.
std::vector<CardView> filter_by_product_and_unit(std::span<const CardView> cards, std::string_view product_id,
                                                 std::optional<std::string_view> serial_id,
                                                 std::optional<std::string_view> assigned_card_id);

// ---- Precomputed form for per-keystroke use -----------------------------------

// Lower-cased search texts, statuses and each mode's order of one list of
// card views, computed once per projection. A keystroke then only scans the
// texts and walks a precomputed order. Positions refer to the list the index
// was built from; results equal those of the list operations above.
class DiscoveryIndex {
public:
    DiscoveryIndex() = default;
    explicit DiscoveryIndex(std::span<const CardView> cards);

    std::size_t size() const { return status_ids_.size(); }

    // filter_by_search, then filter_by_status, then sort_by_mode, as positions.
    std::vector<std::size_t> select(DiscoveryMode mode, std::string_view query,
                                    const std::set<std::string>& statuses) const;
    std::vector<std::size_t> select(DiscoveryMode mode, const ModeState& state) const {
        return select(mode, state.search_text, state.selected_status_filters);
    }

    // The stages alone; each keeps the order of the positions it is given.
    std::vector<std::size_t> search(std::span<const std::size_t> positions, std::string_view query) const;
    std::vector<std::size_t> with_status(std::span<const std::size_t> positions,
                                         const std::set<std::string>& statuses) const;
    // Reorders positions into the mode's order (stable, as sort_by_mode).
    void sort(std::vector<std::size_t>& positions, DiscoveryMode mode) const;

private:
    std::string_view card_text(std::size_t pos) const;
    // One byte per card: 1 when the card passes.
    std::vector<std::uint8_t> search_mask(std::string_view query) const;
    struct StatusFilter {
        bool pass_all = true;
        bool unassigned = false;             // the set holds the pseudo-status
        std::vector<std::uint8_t> allowed;  // by status id
    };
    StatusFilter status_filter(const std::set<std::string>& statuses) const;
    bool passes(const StatusFilter& filter, std::size_t pos) const;

    // Lower-cased searchable fields of all cards, each followed by the byte
    // 0xFF, which valid UTF-8 (and so any lower-cased text) never holds: a
    // match can never span two fields. Card i owns [text_start_[i],
    // text_start_[i + 1]).
    std::string text_;
    std::vector<std::size_t> text_start_{0};
    std::vector<std::uint32_t> status_ids_;
    std::vector<std::string> statuses_;  // by status id
    std::vector<std::uint8_t> listed_as_unassigned_;
    std::array<std::vector<std::uint32_t>, kDiscoveryModeCount> order_;  // positions in mode order
    std::array<std::vector<std::uint32_t>, kDiscoveryModeCount> rank_;   // rank of each position
};

}  // namespace tolvane::app::dashboard
