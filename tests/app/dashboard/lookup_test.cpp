/*
 * Checks the dashboard search rules. unit_matches_search is expected to report whether the
 * lower-cased query occurs anywhere in the lower-cased serial. An empty query matches every
 * serial. lookup_product combines a product's name with its unit serials into a result made of a
 * count and two flags.
 */
#include <gtest/gtest.h>

#include "app/dashboard/lookup.hpp"

namespace tolvane::app::dashboard {
namespace {

TEST(DashLookup, UnitMatchesByCaseInsensitiveContainment) {
    struct Case {
        const char* serial;
        const char* query;
        bool matches;
    };
    const Case cases[] = {
        {"SN-NEW-001", "new", true},
        {"SN-NEW-001", "", true},
        {"SN-NEW-001", "zzz", false},
        {"SN-New-001", "NEW", true},
        {"", "", true},
        {"", "a", false},
        {"SN-001", " ", false},           // blanks are an ordinary query, not trimmed
        {"SN 001", " ", true},
        {"ÉCLAIR-7", "éclair", true},     // full Unicode lower-casing on both sides
        {"straße-1", "STRASSE", false},   // lower-casing, not case folding
        {"SN-001", "sn-0011", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unit_matches_search(c.serial, c.query), c.matches)
            << "serial " << c.serial << " query '" << c.query << "'";
    }
}

TEST(DashLookup, ProductVisibilityAndCounts) {
    struct Case {
        const char* name;
        std::vector<std::string> serials;
        const char* query;
        // In the expected triples the count is the number of matching units, and it stays 0 for an
        // empty query even when units exist. The middle flag is set when the name contains the
        // query or the query is empty. The last flag is set when either the count or the middle
        // flag is.
        LookupResult expected;
    };
    const std::vector<std::string> three = {"SN-001", "SN-002", "SN-003"};
    const Case cases[] = {
        {"Widget", three, "001", {1, false, true}},
        {"Widget", three, "SN", {3, false, true}},
        {"Widget", three, "", {0, true, true}},
        {"Widget", {"SN-001"}, "wid", {0, true, true}},
        {"Widget", {"SN-001"}, "001", {1, false, true}},
        {"Widget", {"SN-001"}, "zzz", {0, false, false}},
        {"Widget", {}, "", {0, true, true}},
        {"Widget", {}, "WIDG", {0, true, true}},
        {"Widget", {}, "sn", {0, false, false}},
        // duplicates count separately; name and units both matching
        {"SN Kit", {"sn-1", "sn-1"}, "Sn", {2, true, true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lookup_product(c.name, c.serials, c.query), c.expected)
            << c.name << " query '" << c.query << "': got "
            << debug_form(lookup_product(c.name, c.serials, c.query));
    }
}

}  // namespace
}  // namespace tolvane::app::dashboard
