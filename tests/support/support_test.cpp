/*
 * Checks the small support helpers. These cover debug quoting, lossy UTF-8 and UTF-16 decoding,
 * path text, Unicode case mapping and trimming, civil dates from Unix seconds or day counts up to
 * the top of the 64-bit range, and strict JSON parsing with typed field accessors. Invalid UTF-8
 * input is never rejected outright by these helpers; the output replaces bad bytes with U+FFFD.
 */
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "support/civil_time.hpp"
#include "support/debug.hpp"
#include "support/diag.hpp"
#include "support/fatal.hpp"
#include "support/json.hpp"
#include "support/path_text.hpp"
#include "support/text.hpp"

namespace tolvane::support {
namespace {

TEST(DebugQuote, EscapesLikeAStructuralDebugForm) {
    EXPECT_EQ(debug_quote(""), R"("")");
    EXPECT_EQ(debug_quote("a\"b\\c"), R"("a\"b\\c")");
    EXPECT_EQ(debug_quote("t\tr\rn\n"), R"("t\tr\rn\n")");
    EXPECT_EQ(debug_quote(std::string("\x00\x07\x1b\x7f", 4)), R"("\u{0}\u{7}\u{1b}\u{7f}")");
    EXPECT_EQ(debug_quote("\xc2\x85"), R"("\u{85}")");
    EXPECT_EQ(debug_quote("éclair ✓"), "\"éclair ✓\"");
    EXPECT_EQ(debug_quote("a\xff"), "\"a\xEF\xBF\xBD\"");
    EXPECT_EQ(debug_optional(std::nullopt), "None");
    EXPECT_EQ(debug_optional(std::string("x\"")), R"(Some("x\""))");
}

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
    struct Case {
        std::string in, out;
    };
    const std::string r = "\xEF\xBF\xBD";
    // Maximal subparts work like this: F0 9F 98 is a valid but cut-off prefix and gives one
    // replacement. E0 may only be followed by A0–BF, so in E0 80 80 the E0 stands alone, and each
    // 80 is replaced separately.
    const Case cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xF0\x9F\x98", r},                 // truncated 4-byte sequence: one replacement
        {"\xE0\x80\x80", r + r + r},         // overlong: each byte separately
        {"\xED\xA0\x80", r + r + r},         // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // above U+10FFFF
        {"a\x80" "b", "a" + r + "b"},
        {"\xE2\x82" "x", r + "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(from_utf8_lossy(c.in), c.out) << debug_quote(c.in);
        // Valid input is exactly the input that lossy decoding leaves unchanged.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << debug_quote(c.in);
    }
}

TEST(Utf16, LossyDecodingReplacesUnpairedSurrogates) {
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(from_utf16_lossy(u"h\u00e9 \U0001F600"), "h\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(from_utf16_lossy(std::u16string{u'a', 0xD83D, u'b'}), "a" + r + "b");  // lone lead
    // A trail surrogate followed by a lead is not a pair, so each one is replaced.
    EXPECT_EQ(from_utf16_lossy(std::u16string{0xDE00, 0xD83D}), r + r);            // trail before lead
    // NUL units are kept as NUL bytes; they do not end the string.
    EXPECT_EQ(from_utf16_lossy(std::u16string(2, u'\0')), std::string(2, '\0'));
}

TEST(PathText, IsValidUtf8WhateverTheName) {
#ifdef _WIN32
    // Windows names are UTF-16; one that is not valid holds a lone surrogate.
    EXPECT_EQ(path_text(std::filesystem::path(L"C:\\t\u00e9mp\\data.json")), "C:\\témp\\data.json");
    EXPECT_EQ(path_text(std::filesystem::path(std::wstring{L'x', wchar_t(0xD800)})), "x\xEF\xBF\xBD");
#else
    EXPECT_EQ(path_text(std::filesystem::path("/tmp/é/data.json")), "/tmp/é/data.json");
    EXPECT_EQ(path_text(std::filesystem::path("x\xff")), "x\xEF\xBF\xBD");
#endif
}

TEST(UnicodeCase, FullMappingsAndAsciiRules) {
    // Lowering uses full mappings, so a character may grow. İ (U+0130) becomes i followed by
    // U+0307, which is two characters.
    EXPECT_EQ(to_lower("ÉCLAIR"), "éclair");
    EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");  // final sigma
    EXPECT_EQ(to_lower("İ"), "i\xCC\x87");
    EXPECT_EQ(to_lower("MiXeD 123"), "mixed 123");
    // upper_first_char returns only the uppercased first character: ß becomes "SS", and "7up"
    // gives "7" unchanged.
    EXPECT_EQ(upper_first_char("ßx"), "SS");
    EXPECT_EQ(upper_first_char("émile"), "É");
    EXPECT_EQ(upper_first_char("7up"), "7");
    EXPECT_EQ(upper_first_char(""), "");
    // ascii_lower and ascii_iequals touch only A–Z, so É and é stay distinct.
    EXPECT_EQ(ascii_lower("ÉA"), "Éa");
    EXPECT_TRUE(ascii_iequals("AbC", "aBc"));
    EXPECT_FALSE(ascii_iequals("É", "é"));
}

TEST(UnicodeTrim, UsesTheWhiteSpaceProperty) {
    EXPECT_EQ(trim("  a b \t\n"), "a b");
    // U+3000, U+00A0 and U+2003 are White_Space and are trimmed. An invalid byte such as 0xff is
    // kept rather than trimmed or replaced.
    EXPECT_EQ(trim("\u3000\u00A0x\u2003"), "x");
    EXPECT_EQ(trim("\u200Bx"), "\u200Bx");  // zero-width space is not White_Space
    EXPECT_EQ(trim(" \xff "), "\xff");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim_start(" a "), "a ");
    EXPECT_EQ(trim_end(" a "), " a");
}

TEST(CivilTime, ReferenceDates) {
    struct Case {
        std::uint64_t secs;
        const char* text;
    };
    // As a worked case, 1709251199 = 19782 × 86400 + 86399, so it is the last second of day 19782,
    // which is 2024-02-29. The last case shows that years beyond 9999 are written with five
    // digits, not clamped.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},           {951782400, "2000-02-29T00:00:00Z"},
        {1709251199, "2024-02-29T23:59:59Z"},  {1767225600, "2026-01-01T00:00:00Z"},
        {4102444800, "2100-01-01T00:00:00Z"},  {253402300800, "10000-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_utc_timestamp(c.secs), c.text) << c.secs;
    EXPECT_EQ(civil_from_days(0), (CivilDate{1970, 1, 1}));
    EXPECT_EQ(civil_from_days(11016), (CivilDate{2000, 2, 29}));
    EXPECT_EQ(civil_from_days(19782), (CivilDate{2024, 2, 29}));
    EXPECT_EQ(format_utc_date(1709251199), "2024-02-29");
}

TEST(CivilTime, DaysFromCivilInvertsCivilFromDays) {
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
    // −719468 is the day of 0000-03-01 counted from 1970-01-01, the same offset that the overflow
    // check below adds.
    EXPECT_EQ(days_from_civil(0, 3, 1), -719468);
    EXPECT_EQ(days_from_civil(-1, 12, 31), -719529);
    // Day 2932896 is 9999-12-31; 253402300800 / 86400 = 2932897 is the next day.
    for (std::uint64_t d : {0ULL, 59ULL, 11016ULL, 19782ULL, 2932896ULL}) {
        const CivilDate c = civil_from_days(d);
        EXPECT_EQ(days_from_civil(static_cast<std::int64_t>(c.year), static_cast<std::int64_t>(c.month),
                                  static_cast<std::int64_t>(c.day)),
                  static_cast<std::int64_t>(d));
    }
    EXPECT_TRUE(is_leap_year(2000));
    EXPECT_FALSE(is_leap_year(1900));
    EXPECT_TRUE(is_leap_year(2024));
}

// Day counts made from 64-bit seconds never overflow; a larger count would
// wrap into a wrong date, so it is a fatal fault instead.
TEST(CivilTime, DayCountsAtTheTopOfTheRange) {
    // Even the largest seconds value gives a day count that converts without overflow.
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(format_utc_timestamp(kMax), "584554051223-11-09T07:00:15Z");
    // civil_from_days adds 719468 to the day count, so kMax − 719468 is the largest count that
    // still fits. One more would wrap, so it is a FatalFault, and the fault writes exactly one
    // diag line.
    EXPECT_EQ(civil_from_days(kMax - 719468), (CivilDate{50505469855533109ULL, 4, 22}));
    DiagCapture capture;
    EXPECT_THROW(civil_from_days(kMax - 719467), FatalFault);
    EXPECT_EQ(capture.lines().size(), 1u);
}

TEST(StrictJson, RejectsDuplicatesAndReadsNumbersExactly) {
    // Strict parsing refuses a repeated key at any depth, while parse_json keeps accepting it.
    EXPECT_TRUE(parse_json_strict(R"({"a":1,"b":{"a":2}})"));
    const auto dup = parse_json_strict(R"({"a":{"x":1,"x":2}})");
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error(), "duplicate field `x`");
    EXPECT_TRUE(parse_json(R"({"x":1,"x":2})"));
    // Duplicates refused at one object level only: records, not their ids.
    EXPECT_TRUE(parse_json_strict_at_depth(R"({"a":{"x":1},"a":{"x":2}})", 2));
    EXPECT_FALSE(parse_json_strict_at_depth(R"({"a":{"x":1,"x":2}})", 2));
    // Both parsers refuse a NUL or other text after the document, invalid UTF-8 inside a string,
    // empty input and a leading byte-order mark.
    EXPECT_FALSE(parse_json_strict_at_depth(std::string("{}\0", 3), 2));
    EXPECT_FALSE(parse_json_strict("{\"a\":1} trailing"));
    EXPECT_FALSE(parse_json_strict("\"\xff\""));
    EXPECT_FALSE(parse_json_strict(""));
    EXPECT_FALSE(parse_json_strict(std::string("{}\0{\"r\":", 7)));
    EXPECT_FALSE(parse_json(std::string("[1]\0", 4)));
    EXPECT_FALSE(parse_json("\xEF\xBB\xBF{}"));

    // Numbers are read exactly. The unsigned maximum fits u64 but not i64. A negative number or a
    // fraction is not u64, 1e30 is not i64, and a field that is not a string reads as empty.
    const Json j = *parse_json_strict(R"({"u":18446744073709551615,"n":-3,"f":1.5,"s":"t","big":1e30})");
    EXPECT_EQ(json_opt_u64(j, "u"), 18446744073709551615ULL);
    EXPECT_EQ(json_opt_i64(j, "u"), std::nullopt);
    EXPECT_EQ(json_opt_u64(j, "n"), std::nullopt);
    EXPECT_EQ(json_opt_i64(j, "n"), -3);
    EXPECT_EQ(json_opt_u64(j, "f"), std::nullopt);
    EXPECT_EQ(json_opt_i64(j, "big"), std::nullopt);
    EXPECT_EQ(json_string_or_empty(j, "s"), "t");
    EXPECT_EQ(json_string_or_empty(j, "n"), "");
    EXPECT_EQ(json_opt_string(j, "missing"), std::nullopt);
    EXPECT_EQ(json_string_or_empty(Json::array(), "s"), "");
}

TEST(StrictJson, DumpNeverThrowsOnInvalidUtf8) {
    // dump_json replaces invalid bytes with U+FFFD instead of throwing. Indenting an empty object
    // still gives "{}".
    const Json j = {{"k", std::string("a\xff")}};
    EXPECT_EQ(dump_json(j), "{\"k\":\"a\xEF\xBF\xBD\"}");
    EXPECT_EQ(dump_json(Json::object(), 2), "{}");
}

}  // namespace
}  // namespace tolvane::support
