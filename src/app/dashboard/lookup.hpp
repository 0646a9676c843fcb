#pragma once
// Narrowing the product list by a typed query: whether a unit matches, and
// whether a product with its units stays visible.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app::dashboard {

struct LookupResult {
    std::int32_t match_count = 0;  // serial ids containing the query; 0 for an empty query
    bool name_matches = false;     // the name contains the query, or the query is empty
    bool product_visible = false;  // name matches, a unit matches, or the query is empty
    friend bool operator==(const LookupResult&, const LookupResult&) = default;
};

std::string debug_form(const LookupResult& result);

// Case-insensitive containment (full Unicode lower-casing); an empty query
// matches every unit. The query is not trimmed.
bool unit_matches_search(std::string_view serial_id, std::string_view query);

LookupResult lookup_product(std::string_view name, const std::vector<std::string>& serial_ids,
                            std::string_view query);

}  // namespace tolvane::app::dashboard
