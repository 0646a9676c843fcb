// The list side of discovery: sorts, search, status filter, tiles and the
// product and unit filter, plus their precomputed per-keystroke form.
#include <algorithm>
#include <map>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "app/dashboard/discovery.hpp"
#include "support/text.hpp"

namespace tolvane::app::dashboard {
namespace {

// A card whose status is this literal never matches by name; it passes only through its
// listed_as_unassigned flag when the set holds this value.
constexpr std::string_view kUnassignedStatus = "Unassigned";
// Never part of valid UTF-8, so never part of a lower-cased text or query.
constexpr char kFieldEnd = '\xFF';

// Only A-Z change, so the bytes of multi-byte UTF-8 sequences pass through untouched.
char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `field`, lower-cased, contains `lowered_query` (already lower-cased).
// ASCII fields are lower-cased on the fly; only others go through ICU.
bool contains_lowered(std::string_view field, std::string_view lowered_query, bool query_is_ascii) {
    if (support::is_ascii(field)) {
        // An ASCII field lower-cases to ASCII, so it cannot contain a query that holds any
        // non-ASCII byte.
        if (!query_is_ascii) return false;
        // Each field byte is lowered as it is compared with the query byte, so no lowered copy of
        // the field is built.
        return std::search(field.begin(), field.end(), lowered_query.begin(), lowered_query.end(),
                           [](char f, char q) { return ascii_lower_char(f) == q; }) != field.end();
    }
    return support::to_lower(field).find(lowered_query) != std::string::npos;
}

// The fields checked here are the same ones DiscoveryIndex writes into its text, which keeps both
// search paths in agreement.
bool card_matches_query(const CardView& card, std::string_view q, bool q_ascii) {
    if (contains_lowered(card.recipient_name, q, q_ascii)) return true;
    for (const std::string& name : card.product_names) {
        if (contains_lowered(name, q, q_ascii)) return true;
    }
    for (const ProductRef& ref : card.product_refs) {
        if (contains_lowered(ref.product_id, q, q_ascii)) return true;
        if (ref.serial_id && contains_lowered(*ref.serial_id, q, q_ascii)) return true;
    }
    return false;
}

// Trimming comes before lower-casing, so a query that trims to nothing becomes empty and keeps
// every card.
std::string lowered_query(std::string_view query) { return support::to_lower(support::trim(query)); }

template <class Before>
std::vector<std::uint32_t> stable_order(std::size_t n, Before before) {
    // The positions 0 to n - 1 are sorted instead of the cards, so no card is copied or moved.
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    std::stable_sort(order.begin(), order.end(), before);
    return order;
}

// Positions of the cards in the mode's order. Stable, so the order of any
// subset is the order that sorting the subset alone would give.
std::vector<std::uint32_t> mode_order(std::span<const CardView> cards, DiscoveryMode mode) {
    // The last tie-break in every mode, so cards with equal keys still come in a fixed order.
    const auto by_id = [&](std::uint32_t a, std::uint32_t b) {
        return cards[a].recipient_id < cards[b].recipient_id;
    };
    switch (mode) {
        case DiscoveryMode::ByStatusUpdated:
            return stable_order(cards.size(), [&](std::uint32_t a, std::uint32_t b) {
                const auto& ta = cards[a].last_updated_at;
                const auto& tb = cards[b].last_updated_at;
                if (ta.has_value() != tb.has_value()) return ta.has_value();  // absent last
                if (ta && *ta != *tb) return *ta > *tb;                         // latest first
                return by_id(a, b);
            });
        case DiscoveryMode::ByShipDate:
            return stable_order(cards.size(), [&](std::uint32_t a, std::uint32_t b) {
                const auto& da = cards[a].shipment_status_date;
                const auto& db = cards[b].shipment_status_date;
                if (da.has_value() != db.has_value()) return da.has_value();  // absent last
                if (da) {
                    // Three-way comparison of the two dates; the later one, as compared here,
                    // comes first.
                    const int c = da->compare(*db);
                    if (c != 0) return c > 0;  // greatest first
                }
                return by_id(a, b);
            });
        case DiscoveryMode::ByRecipient: {
            // Each name is lower-cased once up front, not twice per comparison; the comparator
            // reads these by position.
            std::vector<std::string> lowered;
            lowered.reserve(cards.size());
            for (const CardView& card : cards) lowered.push_back(support::to_lower(card.recipient_name));
            return stable_order(cards.size(), [&](std::uint32_t a, std::uint32_t b) {
                const int c = lowered[a].compare(lowered[b]);
                if (c != 0) return c < 0;
                return by_id(a, b);
            });
        }
        case DiscoveryMode::ByProductShipped:
            return stable_order(cards.size(), [&](std::uint32_t a, std::uint32_t b) {
                const auto& pa = cards[a].product_names;
                const auto& pb = cards[b].product_names;
                // Unlike the other modes, cards with no product come before cards with one.
                if (pa.empty() != pb.empty()) return pa.empty();  // absent first
                if (!pa.empty()) {
                    const int c = pa.front().compare(pb.front());  // as stored, case-sensitive
                    if (c != 0) return c < 0;
                }
                return by_id(a, b);
            });
    }
    // Reached only by a value outside the declared modes; the order is then by recipient_id alone.
    return stable_order(cards.size(), by_id);
}

std::vector<CardView> copy_all(std::span<const CardView> cards) { return {cards.begin(), cards.end()}; }

// The tiles of a map from sort key to tile, in key order (for equal keys of a
// multimap, in insertion order).
template <class Map>
std::vector<typename Map::mapped_type> tiles_in_key_order(Map& by_key) {
    // Moves the tiles out, which leaves the map holding moved-from values.
    std::vector<typename Map::mapped_type> tiles;
    tiles.reserve(by_key.size());
    for (auto& [key, tile] : by_key) tiles.push_back(std::move(tile));
    return tiles;
}

}  // namespace

void sort_by_mode(std::vector<CardView>& cards, DiscoveryMode mode) {
    // The order is computed before any card is moved, since mode_order reads the cards.
    const std::vector<std::uint32_t> order = mode_order(cards, mode);
    std::vector<CardView> sorted;
    sorted.reserve(cards.size());
    // Each position appears once in the order, so each card is moved exactly once.
    for (const std::uint32_t pos : order) sorted.push_back(std::move(cards[pos]));
    cards = std::move(sorted);
}

std::vector<CardView> filter_by_search(std::span<const CardView> cards, std::string_view query) {
    const std::string q = lowered_query(query);
    if (q.empty()) return copy_all(cards);
    // Tested once here so no field check has to examine the query again.
    const bool q_ascii = support::is_ascii(q);
    std::vector<CardView> out;
    for (const CardView& card : cards) {
        if (card_matches_query(card, q, q_ascii)) out.push_back(card);
    }
    return out;
}

std::vector<CardView> filter_by_status(std::span<const CardView> cards, const std::set<std::string>& statuses) {
    if (statuses.empty()) return copy_all(cards);
    // Looked up once instead of per card.
    const bool unassigned = statuses.contains(std::string(kUnassignedStatus));
    std::vector<CardView> out;
    for (const CardView& card : cards) {
        const bool by_status = card.status != kUnassignedStatus && statuses.contains(card.status);
        if (by_status || (unassigned && card.listed_as_unassigned)) out.push_back(card);
    }
    return out;
}

std::vector<ProductTile> extract_product_tiles(std::span<const CardView> cards) {
    std::map<std::string, ProductTile> by_key;  // lower-cased name; the first spelling met stays
    for (const CardView& card : cards) {
        for (const std::string& raw : card.product_names) {
            const std::string_view name = support::trim(raw);
            // A name that is empty after trimming gives no tile.
            if (name.empty()) continue;
            // try_emplace leaves an existing entry alone, so "widget" met after "Widget" is
            // dropped and the tile keeps "Widget".
            by_key.try_emplace(support::to_lower(name), ProductTile{std::string(name), std::nullopt});
        }
    }
    return tiles_in_key_order(by_key);
}

std::vector<RecipientTile> extract_recipient_tiles(std::span<const CardView> cards) {
    std::map<std::string, RecipientTile> by_key;  // lower-cased name; the first card met stays
    for (const CardView& card : cards) {
        // The entry is default-constructed only for a new key; a name seen before, in any case, is
        // skipped before its tile is built.
        const auto [it, inserted] = by_key.try_emplace(support::to_lower(card.recipient_name));
        if (!inserted) continue;
        char32_t initial = U'?';
        if (!card.recipient_name.empty()) {
            initial = support::decode_utf8(card.recipient_name).scalar;  // U+FFFD when invalid
            // Only a-z are upper-cased; any other first character stays as decoded.
            if (initial >= U'a' && initial <= U'z') initial = initial - U'a' + U'A';
        }
        it->second = RecipientTile{card.recipient_name, initial};
    }
    return tiles_in_key_order(by_key);
}

std::vector<ProductOptionTile> build_product_option_grid(std::span<const service::db::ProductRow> products,
                                                         std::span<const CardView> cards) {
    // An empty catalogue gives no tiles without scanning the cards.
    if (products.empty()) return {};
    // Names equal up to A-Z case have the same ASCII-lowered text, so one map
    // from that text to its number of cards answers every product.
    std::unordered_map<std::string, std::size_t> cards_by_name;
    std::vector<std::string> card_keys;
    for (const CardView& card : cards) {
        // card_keys holds the names already counted for this card, so a card naming "Lamp" and
        // "LAMP" adds one to that name's count, not two.
        card_keys.clear();
        for (const std::string& name : card.product_names) {
            std::string key = support::ascii_lower(name);
            if (std::find(card_keys.begin(), card_keys.end(), key) != card_keys.end()) continue;
            ++cards_by_name[key];
            card_keys.push_back(std::move(key));
        }
    }
    std::multimap<std::string, ProductOptionTile> by_key;  // lower-cased name; equal names keep catalogue order
    for (const service::db::ProductRow& product : products) {
        // The count is matched on the ASCII-lowered name, while the sort key below uses full
        // lower-casing. A product that no card names gets 0.
        const auto found = cards_by_name.find(support::ascii_lower(product.name));
        const std::size_t count = found == cards_by_name.end() ? 0 : found->second;
        // In a multimap, catalogue products whose lower-cased names are equal each keep their own
        // tile, in catalogue order.
        by_key.emplace(support::to_lower(product.name),
                       ProductOptionTile{product.product_id, product.name, product.image_url, count});
    }
    return tiles_in_key_order(by_key);
}

std::vector<CardView> filter_by_product_and_unit(std::span<const CardView> cards, std::string_view product_id,
                                                 std::optional<std::string_view> serial_id,
                                                 std::optional<std::string_view> assigned_card_id) {
    // With a serial the unit decides alone; the product id is not consulted.
    const std::string wanted = serial_id ? support::to_lower(*serial_id) : support::to_lower(product_id);
    std::vector<CardView> out;
    for (const CardView& card : cards) {
        bool match = false;
        for (const ProductRef& ref : card.product_refs) {
            // With a serial, a ref without one cannot match; without a serial, each ref's product
            // id is compared. Both sides are lower-cased.
            const std::string* id = serial_id ? (ref.serial_id ? &*ref.serial_id : nullptr) : &ref.product_id;
            if (id != nullptr && support::to_lower(*id) == wanted) {
                match = true;
                break;
            }
        }
        // Runs only when no ref matched. A product name equal to the wanted text, ignoring case,
        // also matches, even when the wanted text is a serial.
        for (std::size_t i = 0; !match && i < card.product_names.size(); ++i) {
            match = support::to_lower(card.product_names[i]) == wanted;
        }
        if (match) out.push_back(card);
    }
    if (assigned_card_id) {
        // A card counts as assigned when either its card id or its recipient id equals the given
        // id.
        const auto assigned = [&](const CardView& c) {
            return c.card_id == *assigned_card_id || c.recipient_id == *assigned_card_id;
        };
        // Assigned cards come first and the rest are ordered by recipient_id, so giving an id also
        // reorders the other cards. Without one, the input order is kept.
        std::stable_sort(out.begin(), out.end(), [&](const CardView& a, const CardView& b) {
            const bool aa = assigned(a), ab = assigned(b);
            if (aa != ab) return aa;
            return a.recipient_id < b.recipient_id;
        });
    }
    return out;
}

// ---- DiscoveryIndex -------------------------------------------------------------

DiscoveryIndex::DiscoveryIndex(std::span<const CardView> cards) {
    // Status ids are given out in order of first appearance: statuses "Open", "Done", "Open" get
    // ids 0, 1, 0.
    std::unordered_map<std::string, std::uint32_t> status_id;
    const auto add_field = [&](std::string_view field) {
        text_ += support::to_lower(field);
        // The separator after each field keeps a query from matching across the end of one field
        // and the start of the next.
        text_.push_back(kFieldEnd);
    };
    status_ids_.reserve(cards.size());
    listed_as_unassigned_.reserve(cards.size());
    text_start_.reserve(cards.size() + 1);
    for (const CardView& card : cards) {
        add_field(card.recipient_name);
        for (const std::string& name : card.product_names) add_field(name);
        for (const ProductRef& ref : card.product_refs) {
            add_field(ref.product_id);
            if (ref.serial_id) add_field(*ref.serial_id);
        }
        // Each card's end is the next card's start, so text_start_ stays one longer than the card
        // count, which card_text relies on.
        text_start_.push_back(text_.size());
        const auto [it, inserted] = status_id.try_emplace(card.status, static_cast<std::uint32_t>(statuses_.size()));
        if (inserted) statuses_.push_back(card.status);
        status_ids_.push_back(it->second);
        listed_as_unassigned_.push_back(card.listed_as_unassigned ? 1 : 0);
    }
    for (const DiscoveryMode mode : all_modes()) {
        std::vector<std::uint32_t>& order = order_[index(mode)];
        order = mode_order(cards, mode);
        std::vector<std::uint32_t>& rank = rank_[index(mode)];
        rank.resize(order.size());
        // rank inverts order: order {2, 0, 1} gives rank[2] = 0, rank[0] = 1 and rank[1] = 2, so
        // sort compares two positions with one lookup each.
        for (std::size_t i = 0; i < order.size(); ++i) rank[order[i]] = static_cast<std::uint32_t>(i);
    }
}

std::string_view DiscoveryIndex::card_text(std::size_t pos) const {
    // The view includes the card's separator bytes; a lowered query never holds that byte, so the
    // separators cannot cause a hit.
    return std::string_view(text_).substr(text_start_[pos], text_start_[pos + 1] - text_start_[pos]);
}

std::vector<std::uint8_t> DiscoveryIndex::search_mask(std::string_view query) const {
    const std::string q = lowered_query(query);
    // An empty query marks every card, the same as filter_by_search keeping all.
    if (q.empty()) return std::vector<std::uint8_t>(size(), 1);
    std::vector<std::uint8_t> mask(size(), 0);
    // One scan over all cards' texts; after a hit, go on at the next card.
    // Hits only move forward, so the card cursor does too.
    const std::string_view text(text_);
    std::size_t pos = 0;
    std::size_t from = 0;
    while (true) {
        const std::size_t hit = text.find(q, from);
        if (hit == std::string_view::npos) break;
        while (text_start_[pos + 1] <= hit) ++pos;
        mask[pos] = 1;
        // Jumping to the next card's start skips further hits in a card that is already marked.
        from = text_start_[pos + 1];
    }
    return mask;
}

DiscoveryIndex::StatusFilter DiscoveryIndex::status_filter(const std::set<std::string>& statuses) const {
    StatusFilter filter;
    // The default filter, with pass_all set, passes every card.
    if (statuses.empty()) return filter;
    filter.pass_all = false;
    filter.unassigned = statuses.contains(std::string(kUnassignedStatus));
    filter.allowed.resize(statuses_.size());
    for (std::size_t id = 0; id < statuses_.size(); ++id) {
        // Computed once per status id, so passes needs one table lookup per card instead of a set
        // search.
        filter.allowed[id] = statuses_[id] != kUnassignedStatus && statuses.contains(statuses_[id]) ? 1 : 0;
    }
    return filter;
}

bool DiscoveryIndex::passes(const StatusFilter& filter, std::size_t pos) const {
    // A card passes through its status id, or through the unassigned flag when the set holds the
    // pseudo-status.
    return filter.pass_all || filter.allowed[status_ids_[pos]] != 0 ||
           (filter.unassigned && listed_as_unassigned_[pos] != 0);
}

std::vector<std::size_t> DiscoveryIndex::select(DiscoveryMode mode, std::string_view query,
                                                const std::set<std::string>& statuses) const {
    const StatusFilter filter = status_filter(statuses);
    std::vector<std::uint8_t> shown;
    // Without a status filter, one scan over the whole text is the cheapest search.
    if (filter.pass_all) {
        shown = search_mask(query);
    } else {
        // The status test is cheap: search only the cards that pass it.
        const std::string q = lowered_query(query);
        shown.assign(size(), 0);
        for (std::size_t pos = 0; pos < size(); ++pos) {
            // The status test runs first, so a card's text is searched only when the card passes
            // it.
            if (passes(filter, pos) && (q.empty() || card_text(pos).find(q) != std::string_view::npos)) {
                shown[pos] = 1;
            }
        }
    }
    std::vector<std::size_t> out;
    // Walking the precomputed order gives the mode order without sorting; only shown positions are
    // kept.
    for (const std::uint32_t pos : order_[index(mode)]) {
        if (shown[pos] != 0) out.push_back(pos);
    }
    return out;
}

std::vector<std::size_t> DiscoveryIndex::search(std::span<const std::size_t> positions,
                                                std::string_view query) const {
    const std::string q = lowered_query(query);
    std::vector<std::size_t> out;
    for (const std::size_t pos : positions) {
        // Positions stay in the order they were given, so this can follow sort or select.
        if (q.empty() || card_text(pos).find(q) != std::string_view::npos) out.push_back(pos);
    }
    return out;
}

std::vector<std::size_t> DiscoveryIndex::with_status(std::span<const std::size_t> positions,
                                                     const std::set<std::string>& statuses) const {
    const StatusFilter filter = status_filter(statuses);
    std::vector<std::size_t> out;
    for (const std::size_t pos : positions) {
        if (passes(filter, pos)) out.push_back(pos);
    }
    return out;
}

void DiscoveryIndex::sort(std::vector<std::size_t>& positions, DiscoveryMode mode) const {
    // Each position has its own rank, so this reproduces the mode order for any subset; a position
    // given twice keeps both copies together.
    const std::vector<std::uint32_t>& rank = rank_[index(mode)];
    std::stable_sort(positions.begin(), positions.end(),
                     [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; });
}

}  // namespace tolvane::app::dashboard
