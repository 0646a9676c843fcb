/*
 * Checks how project board rows, each an item id plus a map of named text fields, become
 * recipients and per-row warnings. The recipient key comes from a github.com profile URL when its
 * path names a segment, otherwise from the trimmed Title, and otherwise the row is skipped with
 * one fixed warning. Other fields are copied with per-field cleaning, the purpose colour name is
 * mapped to a hex code, and comma lists are split and trimmed. Row order and duplicate keys are
 * kept as given.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integrations/github/project_rows.hpp"

namespace tolvane::integrations::github {
namespace {

// Expected warning for rows with no usable key; the tests compare it exactly, so it must match the
// mapper's message byte for byte.
const std::string kWarning = "missing Title and github_profile_url \xE2\x80\x94 cannot derive recipient key";

struct KeyCase {
    const char* name;
    std::optional<std::string> url;
    std::optional<std::string> title;
    std::string key;  // empty: no recipient, one warning
};

class ProjectRowsKey : public testing::TestWithParam<KeyCase> {};

TEST_P(ProjectRowsKey, DerivesKeyOrWarns) {
    const KeyCase& c = GetParam();
    // Each case sets only the fields it names, so an absent optional means the field is missing
    // from the map, not present and empty.
    ProjectRow row{.id = "item-7", .fields = {}};
    if (c.url) row.fields["github_profile_url"] = *c.url;
    if (c.title) row.fields["Title"] = *c.title;
    const MappedProjectRows mapped = map_project_rows({row});
    // An empty expected key means no recipient and exactly one warning carrying the row id.
    if (c.key.empty()) {
        EXPECT_TRUE(mapped.recipients.empty());
        ASSERT_EQ(mapped.warnings.size(), 1u);
        EXPECT_EQ(mapped.warnings[0], (ProjectRowWarning{"item-7", kWarning}));
    } else {
        ASSERT_EQ(mapped.recipients.size(), 1u);
        EXPECT_EQ(mapped.recipients[0].recipient_key, c.key);
        EXPECT_EQ(mapped.recipients[0].github_item_id, "item-7");
        EXPECT_TRUE(mapped.warnings.empty());
    }
}

// The URL wins only when its host is github.com, in any letter case, scheme optional, and a path
// segment follows: the last non-empty segment is taken and lower-cased. The Title fallback keeps
// its case and is only trimmed. A bare host, another host or a blank URL falls back to Title, and
// with no usable Title the row warns.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectRowsKey,
    testing::Values(
        KeyCase{"ProfileWithTrailingSlash", "https://github.com/octocat/", "Title", "octocat"},
        KeyCase{"UpperCaseUserLowered", "https://GitHub.com/OctoCat", std::nullopt, "octocat"},
        KeyCase{"PaddedUrlAndManySlashes", "  https://github.com/octocat///  ", std::nullopt, "octocat"},
        KeyCase{"LastPieceOfLongerPath", "https://github.com/orgs/team/people/ana", std::nullopt, "ana"},
        KeyCase{"NoSchemeStillNamesHost", "github.com/bo", std::nullopt, "bo"},
        KeyCase{"TitleKeepsCaseTrimmed", std::nullopt, "  Ana B  ", "Ana B"},
        KeyCase{"OtherHostFallsBackToTitle", "https://gitlab.com/octocat", "Ana", "Ana"},
        KeyCase{"HostWithoutSlashFallsBack", "https://github.com", "Ana", "Ana"},
        KeyCase{"BareHostFallsBack", "https://github.com/", "Ana", "Ana"},
        KeyCase{"BareHostManySlashesFallsBack", "https://github.com///", "Ana", "Ana"},
        KeyCase{"BlankUrlFallsBack", "   ", "Ana", "Ana"},
        KeyCase{"NonAsciiTitle", std::nullopt, "\xE2\x80\x83J\xC3\xB6rg\xE2\x80\x83", "J\xC3\xB6rg"},
        KeyCase{"NothingUsable", std::nullopt, std::nullopt, ""},
        KeyCase{"BlankTitle", std::nullopt, " \t ", ""},
        KeyCase{"BareHostAndNoTitle", "https://github.com/", std::nullopt, ""},
        KeyCase{"OtherHostAndBlankTitle", "https://example.com/x", "", ""}),
    [](const testing::TestParamInfo<KeyCase>& p) { return std::string(p.param.name); });

// Each field has its own rule: an empty discord_user_id stays empty text, blank Shopify Profile
// URL and Vision Rx - OS become none, avatar_hash keeps its blanks, product_names is split on
// commas, PURPLE maps to its hex code, and unknown fields are dropped.
TEST(ProjectRowsMap, CopiesAndCleansFields) {
    const ProjectRow row{
        .id = "PVTI_1",
        .fields = {{"Title", "Ana"},
                   {"discord_username", "ana#1"},
                   {"discord_user_id", ""},
                   {"avatar_hash", " h "},
                   {"Shopify Profile URL", "   "},
                   {"Purpose", " Research "},
                   {"Purpose_color", "PURPLE"},
                   {"Vision Rx - OD", "-1.25"},
                   {"Vision Rx - OS", "\t"},
                   {"product_names", "a, ,b,, c"},
                   {"product_shopify_urls", "https://shop/p/1"},
                   {"unknown field", "ignored"}},
    };
    const MappedProjectRows mapped = map_project_rows({row});
    ASSERT_EQ(mapped.recipients.size(), 1u);
    const ProjectRecipient expected{
        .github_item_id = "PVTI_1",
        .recipient_key = "Ana",
        .product_names = {"a", "b", "c"},
        .product_shopify_urls = {"https://shop/p/1"},
        .discord_username = "ana#1",
        .discord_user_id = "",  // present but empty stays a text
        .avatar_hash = " h ",
        .avatar_gh_sha = std::nullopt,
        .shopify_profile_url = std::nullopt,
        .purpose = " Research ",  // not blank: taken untrimmed
        .purpose_color = "#9060e0",
        .vision_rx_od = "-1.25",
        .vision_rx_os = std::nullopt,
    };
    EXPECT_EQ(mapped.recipients[0], expected);
}

// Missing fields give empty lists, none for optional texts, and white for the purpose colour.
TEST(ProjectRowsMap, AbsentFieldsGiveDefaults) {
    const MappedProjectRows mapped = map_project_rows({ProjectRow{.id = "r", .fields = {{"Title", "T"}}}});
    ASSERT_EQ(mapped.recipients.size(), 1u);
    const ProjectRecipient& r = mapped.recipients[0];
    EXPECT_TRUE(r.product_names.empty());
    EXPECT_TRUE(r.product_shopify_urls.empty());
    EXPECT_EQ(r.discord_username, std::nullopt);
    EXPECT_EQ(r.discord_user_id, std::nullopt);
    EXPECT_EQ(r.purpose, std::nullopt);
    EXPECT_EQ(r.purpose_color, "#ffffff");
}

// Rows 1 and 3 both yield key b, since the URL user B is lower-cased, and both stay in input
// order; rows 2 and 4 have no usable key and become warnings in the same order.
TEST(ProjectRowsMap, KeepsRowOrderDuplicatesAndWarnings) {
    const std::vector<ProjectRow> rows = {
        {.id = "1", .fields = {{"Title", "b"}}},
        {.id = "2", .fields = {}},
        {.id = "3", .fields = {{"github_profile_url", "https://github.com/B"}}},
        {.id = "4", .fields = {{"github_profile_url", "https://github.com/"}}},
        {.id = "5", .fields = {{"Title", "a"}}},
    };
    const MappedProjectRows mapped = map_project_rows(rows);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& r : mapped.recipients) got.emplace_back(r.github_item_id, r.recipient_key);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"1", "b"}, {"3", "b"}, {"5", "a"}}));
    EXPECT_EQ(mapped.warnings, (std::vector<ProjectRowWarning>{{"2", kWarning}, {"4", kWarning}}));
}

// The URL path ends with the segment etc after odd's line break and dots, so that is the key. The
// unknown colour name falls back to white, and odd holds no comma, so the product list has two
// entries.
TEST(ProjectRowsMap, HostileAndOddValuesNeverBreakMapping) {
    const std::string odd = std::string("\x00\xff\xfe", 3) + "'; DROP TABLE recipients; --\n../../etc";
    const ProjectRow row{.id = odd,
                         .fields = {{"github_profile_url", "https://github.com/../" + odd},
                                    {"Title", odd},
                                    {"Purpose", odd},
                                    {"Purpose_color", odd},
                                    {"product_names", odd + "," + odd}}};
    const MappedProjectRows mapped = map_project_rows({row});
    ASSERT_EQ(mapped.recipients.size(), 1u);
    EXPECT_EQ(mapped.recipients[0].recipient_key, "etc");
    EXPECT_EQ(mapped.recipients[0].purpose, odd);
    EXPECT_EQ(mapped.recipients[0].purpose_color, "#ffffff");
    EXPECT_EQ(mapped.recipients[0].product_names.size(), 2u);
}

// Only the eight upper-case names map to colours; other case, surrounding blanks or another
// spelling such as GREY gives white.
TEST(ProjectRowsColor, MatchesNamesExactly) {
    const std::pair<const char*, const char*> cases[] = {
        {"BLUE", "#4a7cff"},   {"GREEN", "#4caf50"}, {"YELLOW", "#f0c030"}, {"ORANGE", "#f0a030"},
        {"RED", "#e05050"},    {"PINK", "#e060a0"},  {"PURPLE", "#9060e0"}, {"GRAY", "#8a92a8"},
        {"Blue", "#ffffff"},   {" BLUE", "#ffffff"}, {"BLUE ", "#ffffff"},  {"GREY", "#ffffff"},
        {"", "#ffffff"},
    };
    for (const auto& [name, hex] : cases) EXPECT_EQ(purpose_color_hex(name), hex) << '"' << name << '"';
}

// Absent and empty input both give an empty list; pieces are trimmed with their inner blanks kept,
// and empty pieces are dropped wherever they fall.
TEST(ProjectRowsCommaList, SplitsTrimsAndDropsEmptyPieces) {
    struct Case {
        std::optional<std::string> in;
        std::vector<std::string> out;
    };
    const Case cases[] = {
        {std::nullopt, {}},
        {"", {}},
        {" , ,, ", {}},
        {"a, ,b,, c", {"a", "b", "c"}},
        {"  one  ", {"one"}},
        {"x y, z", {"x y", "z"}},
        {",lead,trail,", {"lead", "trail"}},
        {"\xC2\xA0n\xC3\xA9\xC2\xA0,\tm", {"n\xC3\xA9", "m"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_comma_list(c.in), c.out) << c.in.value_or("<none>");
}

// The helper appends to the caller's warning list rather than returning one, and gives an empty
// key when Title is blank after trimming.
TEST(ProjectRowsTitleFallback, AddsWarningOnlyWithoutTitle) {
    std::vector<ProjectRowWarning> warnings;
    EXPECT_EQ(title_fallback_key({.id = "a", .fields = {{"Title", " T "}}}, warnings), "T");
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(title_fallback_key({.id = "b", .fields = {{"Title", "  "}}}, warnings), "");
    EXPECT_EQ(warnings, (std::vector<ProjectRowWarning>{{"b", kWarning}}));
}

}  // namespace
}  // namespace tolvane::integrations::github
