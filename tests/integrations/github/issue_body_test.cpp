/*
 * Checks the text formats written to and read from GitHub issues. Card bodies are rendered as
 * sorted, two-space indented JSON inside a ```json fence. The fence reader accepts fenced or bare
 * JSON. Strict readers cover product, product-unit and stored product-reference JSON. The card
 * title template and the `tl-note` comment format are tested too. Several tests feed rendered
 * output back through the readers, so writer and reader must stay in step, and error texts are
 * compared exactly or by prefix.
 */
#include "integrations/github/issue_body.hpp"

#include <gtest/gtest.h>

namespace tolvane::integrations::github {
namespace {

using support::Json;

// Keys come out in alphabetical order at every level, including inside each product reference, and
// absent optionals render as null rather than being dropped.
TEST(GhIssueBodyCard, RendersSortedPrettyFencedJson) {
    // Positional fields match the expected text in this order: schema version 1, card id,
    // recipient key, order id, product references, shipment status, then status date.
    const CardIssueBody body{1,
                             "#1001",
                             "ann",
                             "5001",
                             {{"P1", "SN-1", "Widget"}, {"P2", std::nullopt, std::nullopt}},
                             "In Transit",
                             "2026-01-05"};
    EXPECT_EQ(render_card_issue_body(body),
              "```json\n"
              "{\n"
              "  \"card_id\": \"#1001\",\n"
              "  \"product_refs\": [\n"
              "    {\n"
              "      \"product_id\": \"P1\",\n"
              "      \"product_name\": \"Widget\",\n"
              "      \"serial_id\": \"SN-1\"\n"
              "    },\n"
              "    {\n"
              "      \"product_id\": \"P2\",\n"
              "      \"product_name\": null,\n"
              "      \"serial_id\": null\n"
              "    }\n"
              "  ],\n"
              "  \"recipient_key\": \"ann\",\n"
              "  \"schema_version\": 1,\n"
              "  \"shipment_status\": \"In Transit\",\n"
              "  \"shipment_status_date\": \"2026-01-05\",\n"
              "  \"shopify_order_id\": \"5001\"\n"
              "}\n"
              "```");
}

TEST(GhIssueBodyCard, EmptyListsNullsAndNonAsciiStayReadable) {
    CardIssueBody body;
    body.card_id = "Zoë \"Z\"";
    EXPECT_EQ(render_card_issue_body(body),
              "```json\n"
              "{\n"
              "  \"card_id\": \"Zoë \\\"Z\\\"\",\n"
              "  \"product_refs\": [],\n"
              "  \"recipient_key\": \"\",\n"
              "  \"schema_version\": 1,\n"
              "  \"shipment_status\": null,\n"
              "  \"shipment_status_date\": null,\n"
              "  \"shopify_order_id\": null\n"
              "}\n"
              "```");
    // An empty object keeps the fence layout with {} on its own line.
    EXPECT_EQ(fence_json(Json::object()), "```json\n{}\n```");
}

// Round trip through the fence reader: a present serial comes back as text and an absent order id
// as JSON null.
TEST(GhIssueBodyCard, RenderedBodyReadsBack) {
    const CardIssueBody body{1, "c", "r", std::nullopt, {{"P1", "S1", std::nullopt}}, "Delivered", std::nullopt};
    const auto value = extract_fenced_json(render_card_issue_body(body));
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ((*value)["product_refs"][0]["serial_id"], "S1");
    EXPECT_TRUE((*value)["shopify_order_id"].is_null());
}

// A backtick in a key or value must not end the fence: before it was
// escaped, a state like "```" cut the body short and it never read back.
TEST(GhIssueBodyCard, BackticksInKeysAndValuesKeepTheFence) {
    // Backticks sit in a key, in values, alone and inside an array element, so escaping is checked
    // in each of those places.
    const Json value = {{"serial_id", "SN-```-1"},
                        {"product_id", "P1"},
                        {"schema_version", 1},
                        {"state", "`In Transit`"},
                        {"assigned_card_id", "```"},
                        {"note`s", Json::array({"a```b", "plain"})}};
    const std::string fenced = fence_json(value);
    // Searching from index 3 skips the opening fence; the first backtick found must be the first
    // of the closing three, so none came through from the data.
    EXPECT_EQ(fenced.find('`', 3), fenced.size() - 3) << fenced;
    EXPECT_NE(fenced.find(R"("SN-\u0060\u0060\u0060-1")"), std::string::npos) << fenced;

    const auto back = extract_fenced_json(fenced);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, value);
    // The unit reader ignores keys it does not know, such as note`s, and returns the strings with
    // their backticks restored.
    const auto unit = parse_product_unit_issue_body(fenced);
    ASSERT_TRUE(unit) << unit.error();
    EXPECT_EQ(*unit, (ProductUnitIssueBody{1, "SN-```-1", "P1", "`In Transit`", "```"}));
}

struct FenceCase {
    const char* name;
    std::string body;
    std::string expected;  // JSON text of the value, or the error (prefix when ending in "...")
};
// Lets gtest print just the case name when a case fails instead of a byte dump of the struct.
void PrintTo(const FenceCase& c, std::ostream* os) { *os << c.name; }

class GhIssueBodyFence : public ::testing::TestWithParam<FenceCase> {};

TEST_P(GhIssueBodyFence, ExtractsTheJsonOrExplains) {
    const auto& c = GetParam();
    const auto value = extract_fenced_json(c.body);
    // Three kinds of expectation: a text ending in ... is an error prefix, one starting with { or
    // [ is JSON to compare by value, and anything else is the exact error text.
    if (c.expected.ends_with("...")) {
        ASSERT_FALSE(value) << value->dump();
        EXPECT_TRUE(value.error().starts_with(c.expected.substr(0, c.expected.size() - 3))) << value.error();
    } else if (!c.expected.empty() && (c.expected[0] == '{' || c.expected[0] == '[')) {
        ASSERT_TRUE(value) << value.error();
        // Compared as parsed values, so spacing and line breaks in the body do not matter.
        EXPECT_EQ(*value, Json::parse(c.expected));
    } else {
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error(), c.expected);
    }
}

// Bare JSON is accepted without a fence, white space around the body is skipped, a fence may sit
// on one line, and text after the closing fence is ignored; text before the fence, a language word
// other than json, or an empty fence fails with a JSON parse error.
INSTANTIATE_TEST_SUITE_P(
    Bodies, GhIssueBodyFence,
    ::testing::Values(
        FenceCase{"FencedJson", "```json\n{\"a\":1}\n```", R"({"a":1})"},
        FenceCase{"BareJson", "{\"a\": [1, 2]}", R"({"a":[1,2]})"},
        FenceCase{"BarePrettyProductBody", "{\n  \"product_id\": \"P1\",\n  \"schema_version\": 1\n}\n",
                  R"({"product_id":"P1","schema_version":1})"},
        FenceCase{"SurroundingWhiteSpace", " \r\n\t```json\n {\"a\":1} \n```\n\n", R"({"a":1})"},
        FenceCase{"BareFence", "```\n[1]\n```", "[1]"},
        FenceCase{"TextAfterClosingFenceIgnored", "```json\n{\"a\":1}\n```\nmore ``` words", R"({"a":1})"},
        FenceCase{"FencedOnOneLine", "```json{\"a\":1}```", R"({"a":1})"},
        FenceCase{"NoClosingFence", "```json\n{\"a\":1}\n", "Missing closing ``` fence"},
        FenceCase{"BareFenceNoClosingFence", "```\n{\"a\":1}", "Missing closing ``` fence"},
        FenceCase{"TextBeforeFence", "Card data:\n```json\n{}\n```", "JSON parse error: ..."},
        FenceCase{"OtherLanguageWord", "```yaml\n{}\n```", "JSON parse error: ..."},
        FenceCase{"EmptyFence", "```json\n```", "JSON parse error: ..."},
        FenceCase{"EmptyBody", "", "JSON parse error: ..."},
        FenceCase{"BrokenJson", "```json\n{\"a\":}\n```", "JSON parse error: ..."}),
    [](const ::testing::TestParamInfo<FenceCase>& param_info) { return std::string(param_info.param.name); });

TEST(GhIssueBodyFence, ParseErrorNamesLineAndColumn) {
    const auto value = extract_fenced_json("```json\n{\n  \"a\": 1,\n  oops\n}\n```");
    ASSERT_FALSE(value);
    EXPECT_NE(value.error().find("line 3, column 3"), std::string::npos) << value.error();
}

struct ProductCase {
    const char* name;
    std::string json;
    std::optional<ProductIssueBody> expected;  // none: an error naming `reason`
    const char* reason;
};
void PrintTo(const ProductCase& c, std::ostream* os) { *os << c.name; }

class GhIssueBodyProduct : public ::testing::TestWithParam<ProductCase> {};

TEST_P(GhIssueBodyProduct, ReadsStrictly) {
    const auto& c = GetParam();
    // Every product body is wrapped in a fence here, so any failure comes from deserializing, with
    // the fixed prefix and a mention of the field or cause.
    const auto body = parse_product_issue_body("```json\n" + c.json + "\n```");
    if (c.expected) {
        ASSERT_TRUE(body) << body.error();
        EXPECT_EQ(*body, *c.expected);
        return;
    }
    ASSERT_FALSE(body);
    EXPECT_TRUE(body.error().starts_with("ProductIssueBody deserialize error: ")) << body.error();
    EXPECT_NE(body.error().find(c.reason), std::string::npos) << body.error();
}

// schema_version must be a whole number from 0 to 4294967295: the top value passes while
// 4294967296, -1, 1.0 and the text "1" fail. Extra keys are ignored, null counts as absent for the
// optional URLs but not for product_id, and a repeated key fails rather than taking the last
// value.
INSTANTIATE_TEST_SUITE_P(
    Bodies, GhIssueBodyProduct,
    ::testing::Values(
        ProductCase{"Full",
                    R"({"schema_version":1,"product_id":"P1","image_url":"https://i/x.png","shopify_product_url":"https://s/p"})",
                    ProductIssueBody{1, "P1", "https://i/x.png", "https://s/p"}, ""},
        ProductCase{"OptionalsMissingOrNull", R"({"schema_version":1,"product_id":"P1","image_url":null})",
                    ProductIssueBody{1, "P1", std::nullopt, std::nullopt}, ""},
        ProductCase{"OtherVersionAndExtraKeys", R"({"schema_version":7,"product_id":"P1","color":"red","n":[1]})",
                    ProductIssueBody{7, "P1", std::nullopt, std::nullopt}, ""},
        ProductCase{"VersionAtRangeTop", R"({"schema_version":4294967295,"product_id":"P"})",
                    ProductIssueBody{4294967295u, "P", std::nullopt, std::nullopt}, ""},
        ProductCase{"MissingVersion", R"({"product_id":"P1"})", std::nullopt, "missing field `schema_version`"},
        ProductCase{"MissingProductId", R"({"schema_version":1})", std::nullopt, "missing field `product_id`"},
        ProductCase{"VersionAboveRange", R"({"schema_version":4294967296,"product_id":"P"})", std::nullopt,
                    "`schema_version`"},
        ProductCase{"NegativeVersion", R"({"schema_version":-1,"product_id":"P"})", std::nullopt, "`schema_version`"},
        ProductCase{"FractionalVersion", R"({"schema_version":1.0,"product_id":"P"})", std::nullopt,
                    "`schema_version`"},
        ProductCase{"VersionAsText", R"({"schema_version":"1","product_id":"P"})", std::nullopt, "`schema_version`"},
        ProductCase{"NullProductId", R"({"schema_version":1,"product_id":null})", std::nullopt, "`product_id`"},
        ProductCase{"NumericImageUrl", R"({"schema_version":1,"product_id":"P","image_url":3})", std::nullopt,
                    "`image_url`"},
        ProductCase{"DuplicateKey", R"({"schema_version":1,"product_id":"P","product_id":"Q"})", std::nullopt,
                    "duplicate field `product_id`"},
        ProductCase{"NotAnObject", R"(["P1"])", std::nullopt, "invalid type"}),
    [](const ::testing::TestParamInfo<ProductCase>& param_info) { return std::string(param_info.param.name); });

// Fence and syntax errors are returned as the fence reader words them, without the deserialize
// prefix.
TEST(GhIssueBodyProduct, FenceErrorsPassUnchanged) {
    EXPECT_EQ(parse_product_issue_body("```json\n{}").error(), "Missing closing ``` fence");
    EXPECT_TRUE(parse_product_issue_body("nope").error().starts_with("JSON parse error: "));
    EXPECT_TRUE(parse_product_unit_issue_body("```json\n{").error().starts_with("Missing closing"));
}

// Four unit fields are required and assigned_card_id may be null or absent, which reads as none.
TEST(GhIssueBodyUnit, ReadsRequiredAndOptionalFields) {
    const auto unit = parse_product_unit_issue_body(
        "```json\n{\"assigned_card_id\":\"ann\",\"product_id\":\"P1\",\"schema_version\":1,\"serial_id\":\"SN-1\","
        "\"state\":\"Assigned\"}\n```");
    ASSERT_TRUE(unit) << unit.error();
    EXPECT_EQ(*unit, (ProductUnitIssueBody{1, "SN-1", "P1", "Assigned", "ann"}));

    // Bare JSON without a fence is read as well.
    const auto free_unit = parse_product_unit_issue_body(
        R"({"product_id":"P1","schema_version":1,"serial_id":"SN-2","state":"Available","assigned_card_id":null})");
    ASSERT_TRUE(free_unit) << free_unit.error();
    EXPECT_EQ(free_unit->assigned_card_id, std::nullopt);

    // Each pass rebuilds the full object, removes one key and fences it; assigned_card_id is
    // absent throughout, so the only error left is the removed key.
    for (const char* missing : {"state", "serial_id", "product_id", "schema_version"}) {
        Json value = {{"schema_version", 1}, {"serial_id", "S"}, {"product_id", "P"}, {"state", "Available"}};
        value.erase(missing);
        const auto result = parse_product_unit_issue_body(fence_json(value));
        ASSERT_FALSE(result) << missing;
        EXPECT_EQ(result.error(), std::string("ProductUnitIssueBody deserialize error: missing field `") + missing + "`");
    }
}

TEST(GhIssueBodyRefs, StoredProductReferencesRead) {
    // Stored references are a bare JSON array, not a fenced body; unknown keys such as extra are
    // ignored and missing optionals become none.
    const auto refs = parse_card_product_refs(
        R"([{"product_id":"P1","serial_id":"S1","product_name":null},{"product_id":"P2","extra":1}])");
    ASSERT_TRUE(refs) << refs.error();
    EXPECT_EQ(*refs, (std::vector<CardProductRef>{{"P1", "S1", std::nullopt}, {"P2", std::nullopt, std::nullopt}}));
    EXPECT_TRUE(parse_card_product_refs("[]")->empty());
    // Rejected in turn: empty text, an object instead of an array, an entry without product_id, a
    // numeric product_id, and text after the array.
    for (const char* bad : {"", "{}", R"([{"serial_id":"S"}])", R"([{"product_id":1}])", "[] x"}) {
        EXPECT_FALSE(parse_card_product_refs(bad)) << bad;
    }
}

// The title is the name, a dash, the first product plus the serial when given, (+N) counting the
// remaining products, and the label in brackets; with no products the text (no products) stands
// in.
TEST(GhIssueBodyTitle, FillsTheTemplate) {
    struct Case {
        std::string name;
        std::vector<std::string> products;
        std::optional<std::string> serial;
        std::optional<std::string> label;
        std::string expected;
    };
    // Three products give (+2): Widget is shown and the other two are counted. A present but empty
    // serial or label still adds its space and brackets, and name and product are used untrimmed.
    const Case cases[] = {
        {"R", {"Widget", "Gadget", "Cable"}, "SN-1", "#1001", "R - Widget SN-1 (+2) [#1001]"},
        {"R", {}, std::nullopt, std::nullopt, "R - (no products)"},
        {"R", {"Widget"}, std::nullopt, std::nullopt, "R - Widget"},
        {"R", {"Widget", "Gadget"}, std::nullopt, "5001", "R - Widget (+1) [5001]"},
        {"", {}, "", "", " - (no products)  []"},
        {" Ann ", {" W "}, std::nullopt, std::nullopt, " Ann  -  W "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(card_issue_title(c.name, c.products, c.serial, c.label), c.expected) << c.expected;
    }
}

struct NoteCase {
    const char* name;
    std::string note;
    std::string comment;
    std::string read_back;
};
void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }

class GhIssueBodyNote : public ::testing::TestWithParam<NoteCase> {};

TEST_P(GhIssueBodyNote, WritesAndReadsBack) {
    const auto& c = GetParam();
    // The writer's exact text is checked, then that text is read back, which may differ from the
    // note where line endings were normalized.
    EXPECT_EQ(format_note_comment(c.note), c.comment);
    EXPECT_EQ(parse_note_comment(c.comment), c.read_back);
}

// Each line becomes > _line_, and an empty line becomes > __ so it survives reading. CR LF becomes
// LF, a final line break is dropped, and an empty note leaves only the marker and a blank line.
// Reading strips one underscore at each end, so x_ is written x__ and comes back whole.
INSTANTIATE_TEST_SUITE_P(
    Notes, GhIssueBodyNote,
    ::testing::Values(
        NoteCase{"LinesWithAnEmptyOne", "a\n\nb", "`tl-note`\n\n> _a_\n> __\n> _b_", "a\n\nb"},
        NoteCase{"Empty", "", "`tl-note`\n\n", ""},
        NoteCase{"TrailingUnderscore", "x_", "`tl-note`\n\n> _x__", "x_"},
        NoteCase{"CrLf", "a\r\nb\r\n", "`tl-note`\n\n> _a_\n> _b_", "a\nb"},
        NoteCase{"FinalLineBreak", "done\n", "`tl-note`\n\n> _done_", "done"},
        NoteCase{"NonAscii", "naïve ✓", "`tl-note`\n\n> _naïve ✓_", "naïve ✓"},
        NoteCase{"InnerBlanksKept", "a  b", "`tl-note`\n\n> _a  b_", "a  b"}),
    [](const ::testing::TestParamInfo<NoteCase>& param_info) { return std::string(param_info.param.name); });

// A note must start with the exact lower-case `tl-note` marker after optional white space. Words
// after the marker on its line are ignored, blank lines are skipped, and hand-written lines are
// trimmed and lose one trailing underscore. A line without the > _ prefix keeps its leading
// characters, so >_a_ reads >_a, while > ___ reads _.
TEST(GhIssueBodyNote, ReadsHandWrittenAndForeignComments) {
    struct Case {
        std::string body;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"`tl-note`", ""},
        {"  \n\t`tl-note`\n\n> _a_\n", "a"},
        {"Looks good", std::nullopt},
        {"note: `tl-note`\n\n> _a_", std::nullopt},
        {"`TL-NOTE`\n\n> _a_", std::nullopt},
        {"", std::nullopt},
        {"`tl-note` lost words\n> _a_", "a"},
        {"`tl-note`\r\n\r\n> _a_\r\n> _b_", "a\nb"},
        {"`tl-note`\n\n  \t \n> _a_\n\n> _b_", "a\nb"},
        {"`tl-note`\n\n  hand written_  \n> _b_", "hand written\nb"},
        {"`tl-note`\n\n> _open", "open"},
        {"`tl-note`\n\n>_a_", ">_a"},
        {"`tl-note`\n\n> ___", "_"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_note_comment(c.body), c.expected) << c.body;
}

}  // namespace
}  // namespace tolvane::integrations::github
