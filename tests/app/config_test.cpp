/*
 * Tests the AppConfig record and its TOML text. Rendering gives one line per present field in
 * record order, and loading the rendered text gives back the same record, even for strings hostile
 * to quoting. A table of texts fixes which documents load and what they load as. Further tests fix
 * is_complete, the debug form and the place config_path gives the file.
 */
#include <gtest/gtest.h>

#include "app/config.hpp"

namespace tolvane::app {
namespace {

// The three required fields are set and the three optional ones are left empty. Most cases below
// change one field of this record.
AppConfig basic() {
    return AppConfig{
        .shopify_store_slug = "my-store",
        .shopify_secret_ref = "wincred:shopify/token",
        .github_project_node_id = "PVT_kwDOBH1234",
    };
}

TEST(AppConfigText, RendersPresentFieldsInRecordOrder) {
    // Positional order is slug, secret ref and node id, then the optional URL, bot secret ref and
    // guild id.
    const AppConfig config{"round-trip-store", "wincred:shopify/token", "PVT_kwDOBH9999",
                           std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(config_to_toml(config),
              "shopify_store_slug = \"round-trip-store\"\n"
              "shopify_secret_ref = \"wincred:shopify/token\"\n"
              "github_project_node_id = \"PVT_kwDOBH9999\"\n");
    EXPECT_EQ(load_config_from_string(config_to_toml(config).value()), config);

    // Empty required strings are still rendered as "", while a missing optional (nullopt) is left
    // out entirely.
    const AppConfig full{"", "", "", "https://github.com/orgs/o/projects/1", "wincred:discord/bot",
                         "99"};
    EXPECT_EQ(config_to_toml(full),
              "shopify_store_slug = \"\"\n"
              "shopify_secret_ref = \"\"\n"
              "github_project_node_id = \"\"\n"
              "github_project_url = \"https://github.com/orgs/o/projects/1\"\n"
              "discord_bot_secret_ref = \"wincred:discord/bot\"\n"
              "discord_guild_id = \"99\"\n");
    EXPECT_EQ(load_config_from_string(config_to_toml(full).value()), full);
}

TEST(AppConfigText, HostileStringsRoundTripExactly) {
    // The third string gets an explicit length of 17 so that its embedded NUL is kept. Each hex
    // escape ends its literal so that a following letter such as 'e' is not read as another hex
    // digit. The set covers quotes, backslashes, control and C1 characters, non-ASCII text and
    // TOML syntax inside a value.
    const std::string hostile[] = {
        "quote\" and back\\slash",
        "line\nbreak\r\ttab",
        std::string("nul\0bell\x07" "esc\x1b" "del\x7f", 17),
        "\xc2\x85 c1 and é 名 😀",
        "\"\"\" triple ''' single",
        "= [table]\n# not a comment",
        "\\u0041 stays literal",
    };
    for (const std::string& text : hostile) {
        AppConfig config = basic();
        config.shopify_store_slug = text;
        config.shopify_secret_ref = text;
        config.github_project_url = text;
        config.discord_guild_id = text;
        const auto rendered = config_to_toml(config);
        ASSERT_TRUE(rendered.has_value()) << debug_form(config);
        // Five present fields give five lines: the three required ones plus the URL and the guild
        // id. A raw line break left in a value would add lines, so line breaks must be escaped.
        EXPECT_EQ(std::count(rendered->begin(), rendered->end(), '\n'), 5) << *rendered;
        EXPECT_EQ(load_config_from_string(*rendered), config) << *rendered;
    }
}

TEST(AppConfigText, FieldThatIsNotUtf8CannotBeRendered) {
    AppConfig config = basic();
    // 0xFF never occurs in UTF-8, so the value cannot become a TOML string, and the whole render
    // fails, naming the field.
    config.discord_guild_id = "bad\xff";
    EXPECT_EQ(config_to_toml(config),
              std::unexpected(std::string(
                  "failed to serialize config: the value of discord_guild_id is not valid UTF-8")));
}

TEST(AppConfigText, ParsesTheDocumentedExample) {
    // A leading blank line is accepted.
    const auto config = load_config_from_string(
        "\n"
        "shopify_store_slug = \"my-store\"\n"
        "shopify_secret_ref = \"wincred:shopify/token\"\n"
        "github_project_node_id = \"PVT_kwDOBH1234\"\n");
    EXPECT_EQ(config, basic());
}

TEST(AppConfigText, ParsingRules) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<AppConfig> expected;
    };
    AppConfig no_secret = basic();
    no_secret.shopify_secret_ref = "";
    AppConfig literal = basic();
    literal.shopify_store_slug = "  My-Store  ";
    AppConfig with_url = basic();
    with_url.github_project_url = "u";
    const std::string slug = "shopify_store_slug = \"my-store\"\n";
    const std::string secret = "shopify_secret_ref = \"wincred:shopify/token\"\n";
    const std::string node = "github_project_node_id = \"PVT_kwDOBH1234\"\n";
    // Only the slug and the node id are required, and a missing secret ref loads as empty. Values
    // are not trimmed. A wrong type, a repeated key, the fields inside a table, invalid UTF-8 even
    // in an unknown key, and a raw NUL byte each refuse the whole text.
    const Case cases[] = {
        {"empty text", "", std::nullopt},
        {"not toml", "this is not [valid toml = at all !!!", std::nullopt},
        {"only the slug", slug, std::nullopt},
        {"no node id", slug + secret, std::nullopt},
        {"no slug", secret + node, std::nullopt},
        {"no secret ref", slug + node, no_secret},
        {"unknown key ignored", slug + "colour = 3\n" + secret + node, basic()},
        {"keys in any order", node + secret + slug, basic()},
        {"literal and multi-line strings", "shopify_store_slug = '''  My-Store  '''\n" + secret + node,
         literal},
        {"node id a number", slug + secret + "github_project_node_id = 1234\n", std::nullopt},
        {"secret ref a boolean", slug + "shopify_secret_ref = true\n" + node, std::nullopt},
        {"optional an array", slug + secret + node + "discord_guild_id = [\"1\"]\n", std::nullopt},
        {"optional a table", slug + secret + node + "[github_project_url]\nx = \"y\"\n", std::nullopt},
        {"optional present", slug + secret + node + "github_project_url = \"u\"\n", with_url},
        {"duplicate key", slug + slug + secret + node, std::nullopt},
        {"fields inside a table", "[config]\n" + slug + secret + node, std::nullopt},
        {"invalid UTF-8", slug + secret + node + "x = \"\xff\"\n", std::nullopt},
        {"bare NUL byte", slug + secret + node + std::string("x = \"a\0\"\n", 9), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(load_config_from_string(c.text), c.expected) << c.name;
    }
}

TEST(AppConfigRecord, CompletenessNeedsSlugAndNodeId) {
    struct Case {
        const char* name;
        AppConfig config;
        bool complete;
    };
    AppConfig no_slug = basic();
    no_slug.shopify_store_slug = "";
    AppConfig no_node = basic();
    no_node.github_project_node_id = "";
    AppConfig blanks = basic();
    blanks.shopify_store_slug = " ";
    blanks.github_project_node_id = "\t";
    AppConfig no_secret = basic();
    no_secret.shopify_secret_ref = "";
    // Only emptiness counts: blank strings still make a record complete, and the secret ref is not
    // needed.
    const Case cases[] = {
        {"basic", basic(), true},
        {"empty slug", no_slug, false},
        {"empty node id", no_node, false},
        {"blanks count", blanks, true},
        {"secret ref plays no part", no_secret, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.config.is_complete(), c.complete) << c.name;
    }
}

TEST(AppConfigRecord, DebugFormListsTheFieldsByName) {
    AppConfig config = basic();
    config.discord_guild_id = "g\"1";
    // Optionals print as None or Some(...), and strings are quoted with inner quotes escaped by a
    // backslash.
    EXPECT_EQ(debug_form(config),
              "AppConfig { shopify_store_slug: \"my-store\", shopify_secret_ref: "
              "\"wincred:shopify/token\", github_project_node_id: \"PVT_kwDOBH1234\", "
              "github_project_url: None, discord_bot_secret_ref: None, discord_guild_id: "
              "Some(\"g\\\"1\") }");
}

TEST(AppConfigRecord, PathIsTolvaneConfigTomlUnderTheBase) {
    // A given base gets Tolvane/config.toml appended. Without an argument the base comes from the
    // system, and the test is skipped where there is none.
    EXPECT_EQ(config_path("/base"), std::filesystem::path("/base/Tolvane/config.toml"));
    const auto path = config_path();
    if (!path) GTEST_SKIP() << "no roaming application-data folder here";
    EXPECT_EQ(path->filename(), "config.toml");
    EXPECT_EQ(path->parent_path().filename(), "Tolvane");
}

}  // namespace
}  // namespace tolvane::app
