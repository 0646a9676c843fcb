/*
 * Tests the dashboard's time helpers and how a note is mapped for display. format_relative_time
 * turns a timestamp text into a bucketed age against a given clock. When the text cannot be
 * parsed, or is a year or more old, it returns the text itself. parse_iso_timestamp turns text
 * into Unix seconds and relies on the day count from days_from_civil, and note_display_entry uses
 * both along with an author fallback.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app/dashboard/view_model.hpp"
#include "support/debug.hpp"

namespace tolvane::app::dashboard {
namespace {

// Every test below measures ages against this one clock, so expected texts do not depend on the
// wall clock.
constexpr std::int64_t kNow = 1751328000;  // 2025-07-01T00:00:00Z

// Each bucket floors the age: 3,599 s is 59m, 86,399 s is 23h, 29 days is 4w and 364 days is 12mo
// of 30 days each; from 365 days (31,536,000 s) on, the text comes back unchanged.
TEST(DashRelativeTime, AgeWordingAtEachBoundary) {
    struct Case {
        std::int64_t age;
        const char* expected;  // nullptr: the text comes back unchanged
    };
    const Case cases[] = {
        {-86'400, "just now"},  // in the future
        {0, "just now"},
        {59, "just now"},
        {60, "1m ago"},
        {3'599, "59m ago"},
        {3'600, "1h ago"},
        {86'399, "23h ago"},
        {86'400, "1d ago"},
        {604'799, "6d ago"},
        {604'800, "1w ago"},
        {29 * 86'400, "4w ago"},
        {2'592'000, "1mo ago"},
        {364 * 86'400, "12mo ago"},
        {31'535'999, "12mo ago"},
        {31'536'000, nullptr},
        {400 * 86'400, nullptr},
    };
    const std::int64_t stamp = kNow - 400 * 86'400;  // a whole day, so the text is exact
    const std::string text = "2024-05-27T00:00:00Z";
    // Checks the loop's premise: if the text did not parse back to exactly stamp, every age below
    // would be off.
    ASSERT_EQ(parse_iso_timestamp(text), stamp);
    for (const auto& c : cases) {
        const std::string expected = c.expected != nullptr ? c.expected : text;
        // The clock moves and the text stays fixed, so the age is exactly c.age seconds; a
        // negative age reads as just now.
        EXPECT_EQ(format_relative_time(text, stamp + c.age), expected) << "age " << c.age;
    }
}

// A date-only text counts from midnight, so it is exactly one day old here; a future text reads as
// just now, and text that fails to parse, such as an empty string or month 13, comes back
// verbatim.
TEST(DashRelativeTime, TextsAgainstAFixedNow) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"2025-06-30T23:59:30Z", "just now"},
        {"2025-06-30T23:55:00Z", "5m ago"},
        {"2025-06-30T22:00:00Z", "2h ago"},
        {"2025-06-28T00:00:00Z", "3d ago"},
        {"2025-06-03T00:00:00Z", "4w ago"},
        {"2025-06-30", "1d ago"},  // a local note's date is midnight UTC
        {"2026-01-01T00:00:00Z", "just now"},
        {"2024-05-27T00:00:00Z", "2024-05-27T00:00:00Z"},
        {"not-a-date", "not-a-date"},
        {"", ""},
        {"2026-13-01", "2026-13-01"},
        {"2026/01/01", "2026/01/01"},
        {"2026-1-01", "2026-1-01"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_relative_time(c.text, kNow), c.expected) << c.text;
}

// The clock and the stamp sit at opposite ends of the 64-bit range: the huge positive gap must
// fall back to the text and the huge negative one must read as just now, without wrapping.
TEST(DashRelativeTime, ClockAtTheEndsOfItsRangeDoesNotOverflow) {
    EXPECT_EQ(format_relative_time("-999-01-01", std::numeric_limits<std::int64_t>::max()), "-999-01-01");
    EXPECT_EQ(format_relative_time("9999-12-31", std::numeric_limits<std::int64_t>::min()), "just now");
}

// A missing or empty author shows as You, while any other value, even a single space, is shown as
// stored.
TEST(DashNoteDisplay, AuthorFallsBackToYou) {
    struct Case {
        std::optional<std::string> author;
        const char* shown;
    };
    const Case cases[] = {{std::nullopt, "You"}, {"", "You"}, {"octocat", "octocat"}, {" ", " "}};
    for (const auto& c : cases) {
        const service::db::NoteEntry note{"2026-01-01T00:00:00Z", "test note", c.author};
        EXPECT_EQ(note_display_entry(note, kNow),
                  (NoteDisplayEntry{"2026-01-01T00:00:00Z", "test note", c.shown, "just now"}))
            << support::debug_optional(c.author);
    }
    const service::db::NoteEntry local{"2025-06-30", "", std::nullopt};
    EXPECT_EQ(note_display_entry(local, kNow), (NoteDisplayEntry{"2025-06-30", "", "You", "1d ago"}));
}

// Dates need a four-byte year, which may carry a sign, plus two-byte month and day split by
// dashes; time is read only from 19 bytes on, each field is range-checked, and a non-numeric field
// rejects the whole text. For example, 01:02:03 adds 3,600 + 120 + 3 = 3,723 s.
TEST(DashIsoParse, AcceptsAndRejects) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> expected;
    };
    const std::int64_t day_2026 = 20454LL * 86'400;  // 2026-01-01
    const Case cases[] = {
        {"1970-01-01", 0},
        {"2026-01-01", day_2026},
        {"2026-01-01T00:00:00Z", day_2026},
        {"2026-01-01 01:02:03", day_2026 + 3723},
        {"2026-01-01T01:02:03.999+05:00", day_2026 + 3723},  // fraction and zone ignored
        {"2026-01-01T01:02", day_2026},          // 10 to 18 bytes: no time
        {"2026-01-01T01-02:03", day_2026 + 123}, // byte 13 not ':': hour 0
        {"2026-01-01T01:02-03", day_2026 + 3600 + 3},  // byte 16 not ':': minute 0
        {"2026-01-01T23:59:60", day_2026 + 86'400},    // a leap second is accepted
        {"2026-01-01T-1:00:00", day_2026 - 3600},      // negative fields count negatively
        {"2026-02-31", day_2026 + (31 + 30) * 86'400}, // day not checked against the month
        {"+202-01-01", -645'749LL * 86'400},       // a signed year field
        {"-001-01-01", -719'893LL * 86'400},
        {"2026-00-01", std::nullopt},
        {"2026-13-01", std::nullopt},
        {"2026-01-00", std::nullopt},
        {"2026-01-32", std::nullopt},
        {"2026-01-01T24:00:00", std::nullopt},
        {"2026-01-01T00:60:00", std::nullopt},
        {"2026-01-01T00:00:61", std::nullopt},
        {"2026-01-01T0x:00:00", std::nullopt},
        {"2026-01-01T00:00:0", day_2026},        // 18 bytes: no time
        {"2026-01-01T00:00:+5", day_2026 + 5},
        {"2026-01-01T00:00:-1", day_2026 - 1},
        {"2026-01-01T00:00:+Z", std::nullopt},   // a sign alone
        {"2026-01-01T00:00:- ", std::nullopt},
        {"2026-01-01T+ :00:00", std::nullopt},
        {"2026/01/01", std::nullopt},
        {"2026-1-01", std::nullopt},
        {"", std::nullopt},
        {"20x6-01-01", std::nullopt},
        {"+-26-01-01", std::nullopt},
        {"2026-+1-01", day_2026},                 // a plus sign is accepted
        {"2026-01- 1", std::nullopt},
        {"2026-01-01T\xC3\xA9:00:00", std::nullopt},  // non-ASCII where fields sit
        {"2026-\xC3\xA9-01", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_iso_timestamp(c.text), c.expected) << c.text;
    }
}

// Day counts from the Unix epoch are negative before it, a leap day and the day after differ by
// one, and years 0 and -1 are accepted.
TEST(DashIsoParse, DaysFromCivilReferenceDays) {
    struct Case {
        std::int64_t y, m, d, days;
    };
    const Case cases[] = {
        {1970, 1, 1, 0},          {1969, 12, 31, -1},     {2000, 2, 29, 11'016},
        {2000, 3, 1, 11'017},     {1600, 1, 1, -135'140}, {2400, 2, 29, 157'113},
        {9999, 12, 31, 2'932'896}, {1, 1, 1, -719'162},   {0, 3, 1, -719'468},
        {-1, 1, 1, -719'893},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(days_from_civil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
    }
}

}  // namespace
}  // namespace tolvane::app::dashboard
