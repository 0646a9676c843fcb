/*
 * Decides which products and units stay listed for a search query by lower-casing both sides and
 * testing substring containment. lookup_product folds the name test and the count of matching
 * serial ids into one LookupResult.
 */
#include "app/dashboard/lookup.hpp"

#include <fmt/format.h>

#include "support/text.hpp"

namespace tolvane::app::dashboard {

std::string debug_form(const LookupResult& result) {
    return fmt::format("LookupResult {{ match_count: {}, name_matches: {}, product_visible: {} }}",
                       result.match_count, result.name_matches, result.product_visible);
}

bool unit_matches_search(std::string_view serial_id, std::string_view query) {
    // An empty query returns before any lower-casing is done.
    if (query.empty()) return true;
    return support::to_lower(serial_id).find(support::to_lower(query)) != std::string::npos;
}

LookupResult lookup_product(std::string_view name, const std::vector<std::string>& serial_ids,
                            std::string_view query) {
    // An empty query reports zero matches, even though unit_matches_search would accept every
    // unit.
    if (query.empty()) return LookupResult{0, true, true};
    // The query is lowered once and reused for the name and for every serial.
    const std::string needle = support::to_lower(query);
    LookupResult result;
    result.name_matches = support::to_lower(name).find(needle) != std::string::npos;
    for (const auto& serial : serial_ids) {
        if (support::to_lower(serial).find(needle) != std::string::npos) ++result.match_count;
    }
    // With query "ab", name "Lens" and serials {"AB1", "xab", "c"}, the name does not match, the
    // count is 2, and the product stays visible.
    result.product_visible = result.name_matches || result.match_count > 0;
    return result;
}

}  // namespace tolvane::app::dashboard
