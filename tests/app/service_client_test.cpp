/*
 * Tests the JSON text form of product references and the debug text of a recipient card snapshot.
 * write_product_refs is checked against exact compact output and through a round trip with
 * read_product_refs. read_product_refs is driven by a table of named cases: each case either reads
 * to an exact list or must fail. debug_form is first compared in full, then probed by substring
 * after the notes and time are changed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/service_client.hpp"

namespace tolvane::app {
namespace {

using namespace std::string_literals;

// Serial and name default to absent, so ref("p2") stands for an entry whose serial_id and
// product_name are both null in the text.
ProductRef ref(std::string id, std::optional<std::string> serial = std::nullopt,
               std::optional<std::string> name = std::nullopt) {
    return ProductRef{std::move(id), std::move(serial), std::move(name)};
}

TEST(CardsProductRefWriter, WritesCompactObjectsInFieldOrder) {
    EXPECT_EQ(write_product_refs({}), "[]");
    // Absent fields are written as null rather than left out. Keys follow the order product_id,
    // serial_id, product_name, with no blanks between tokens.
    EXPECT_EQ(write_product_refs({ref("p1", "SN-01", "Headset"), ref("p2")}),
              R"([{"product_id":"p1","serial_id":"SN-01","product_name":"Headset"},)"
              R"({"product_id":"p2","serial_id":null,"product_name":null}])");
    // Quotes, backslashes and control characters are escaped; other text is kept as is.
    EXPECT_EQ(write_product_refs({ref("a\"b\\c\n\x01", std::nullopt, "Brille \xC3\xA9")}),
              "[{\"product_id\":\"a\\\"b\\\\c\\n\\u0001\",\"serial_id\":null,\"product_name\":\"Brille \xC3\xA9\"}]");
}

TEST(CardsProductRefWriter, RoundTripsThroughTheReader) {
    // The last entry uses empty strings. They must come back as present but empty, not as null,
    // for the equality to hold.
    const std::vector<ProductRef> refs = {ref("p1", "SN-01"), ref("p2"), ref("p3", std::nullopt, "Name"),
                                          ref("", "", "")};
    const auto back = read_product_refs(write_product_refs(refs));
    // If reading fails, the reader's error text is added to the assertion message.
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, refs);
}

struct ReadCase {
    const char* name;
    std::string text;
    std::optional<std::vector<ProductRef>> expected;  // none: unreadable
};

class CardsProductRefReader : public testing::TestWithParam<ReadCase> {};

// A case either reads completely to the expected list or yields an error; a partial result never
// passes.
TEST_P(CardsProductRefReader, ReadsWholeTextOrNothing) {
    const ReadCase& c = GetParam();
    const auto got = read_product_refs(c.text);
    if (c.expected) {
        ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
        EXPECT_EQ(*got, *c.expected) << c.text;
    } else {
        EXPECT_FALSE(got.has_value()) << c.text;
    }
}

// Accepted: objects with keys in any order, unknown keys skipped, white space around the text, and
// [id, serial] or [id, serial, name] arrays. Rejected: anything but one top-level array, trailing
// bytes, a leading byte order mark, a missing or non-string product_id, a serial or name that is
// neither string nor null, duplicate keys, arrays of one or four, invalid UTF-8 and cut-off text.
// The s suffix keeps embedded NULs in the case text.
INSTANTIATE_TEST_SUITE_P(
    Cases, CardsProductRefReader,
    testing::Values(
        ReadCase{"Empty", "[]", std::vector<ProductRef>{}},
        ReadCase{"SerialAndNull",
                 R"([{"product_id":"abc","serial_id":"HMD-001"},{"product_id":"def","serial_id":null}])",
                 std::vector<ProductRef>{ref("abc", "HMD-001"), ref("def")}},
        ReadCase{"AllFields", R"([{"product_name":"N","serial_id":"S","product_id":"P"}])",
                 std::vector<ProductRef>{ref("P", "S", "N")}},
        ReadCase{"UnknownKeysIgnored", R"([{"product_id":"p","extra":{"x":[1,2]},"qty":3}])",
                 std::vector<ProductRef>{ref("p")}},
        ReadCase{"SurroundingWhiteSpace", " \n[ {\"product_id\" : \"p\"} ]\t", std::vector<ProductRef>{ref("p")}},
        ReadCase{"ArrayOfTwo", R"([["p","s"],["q",null]])", std::vector<ProductRef>{ref("p", "s"), ref("q")}},
        ReadCase{"ArrayOfThree", R"([["p",null,"n"]])", std::vector<ProductRef>{ref("p", std::nullopt, "n")}},
        ReadCase{"MixedForms", R"([["p","s"],{"product_id":"q"}])", std::vector<ProductRef>{ref("p", "s"), ref("q")}},
        ReadCase{"NotJson", "not json", std::nullopt},
        ReadCase{"EmptyText", "", std::nullopt},
        ReadCase{"Object", R"({"product_id":"p"})", std::nullopt},
        ReadCase{"Null", "null", std::nullopt},
        ReadCase{"TrailingText", R"([{"product_id":"p"}] x)", std::nullopt},
        ReadCase{"TwoArrays", "[][]", std::nullopt},
        ReadCase{"TextAfterNulByte", "[]\0[\"x\"]"s, std::nullopt},
        ReadCase{"NulPaddedArray", "[{\"product_id\":\"p\"}]\0\0"s, std::nullopt},
        ReadCase{"ByteOrderMark", "\xEF\xBB\xBF[]", std::nullopt},
        ReadCase{"MissingProductId", R"([{"product_id":"p"},{"serial_id":"s"}])", std::nullopt},
        ReadCase{"NumericProductId", R"([{"product_id":5}])", std::nullopt},
        ReadCase{"NullProductId", R"([{"product_id":null}])", std::nullopt},
        ReadCase{"NumericSerial", R"([{"product_id":"p","serial_id":7}])", std::nullopt},
        ReadCase{"BooleanName", R"([{"product_id":"p","product_name":true}])", std::nullopt},
        ReadCase{"DuplicateKey", R"([{"product_id":"p","product_id":"q"}])", std::nullopt},
        ReadCase{"StringElement", R"(["p"])", std::nullopt},
        ReadCase{"NullElement", "[null]", std::nullopt},
        ReadCase{"ArrayOfOne", R"([["p"]])", std::nullopt},
        ReadCase{"ArrayOfFour", R"([["p","s","n","x"]])", std::nullopt},
        ReadCase{"ArrayWrongType", R"([["p",1]])", std::nullopt},
        ReadCase{"InvalidUtf8", "[{\"product_id\":\"\xff\"}]", std::nullopt},
        ReadCase{"Truncated", R"([{"product_id":"p")", std::nullopt}),
    [](const testing::TestParamInfo<ReadCase>& p) { return std::string(p.param.name); });

TEST(CardsSnapshotDebugForm, NamesEveryFieldInOrder) {
    RecipientCardSnapshot s;
    s.recipient_id = "r\"1";
    // An id that is set but empty prints as Some(""), while unset optional fields print None.
    s.discord_user_id = "";
    s.product_names = {"A", "B"};
    s.product_refs = {ref("p1", "SN"), ref("p2", std::nullopt, "N")};
    s.partial_data = true;
    // 86400 s plus 5 ns after the epoch, expected as tv_sec 86400 and tv_nsec 5.
    s.last_updated_at = std::chrono::system_clock::time_point{std::chrono::seconds{86400} + std::chrono::nanoseconds{5}};
    s.purpose_color = "#ffffff";
    // Every field is named in declaration order. Strings are quoted with inner quotes escaped, as
    // the recipient_id r"1 shows.
    EXPECT_EQ(debug_form(s),
              R"(RecipientCardSnapshot { recipient_id: "r\"1", recipient_name: "", discord_username: None, )"
              R"(discord_user_id: Some(""), shopify_customer_id: None, shopify_order_id: None, )"
              R"(shopify_order_name: None, email: None, shipment_status: None, shipment_status_date: None, )"
              R"(product_names: ["A", "B"], product_refs: [ProductRef { product_id: "p1", serial_id: Some("SN"), )"
              R"(product_name: None }, ProductRef { product_id: "p2", serial_id: None, product_name: Some("N") }], )"
              R"(notes: [], partial_data: true, last_updated_at: Some(SystemTime { tv_sec: 86400, tv_nsec: 5 }), )"
              R"(is_unassigned: false, unassigned_customer_name: None, purpose: None, purpose_color: Some("#ffffff"), )"
              R"(vision_rx_od: None, vision_rx_os: None, recipient_product_names: [], )"
              R"(recipient_product_shopify_urls: [] })");

    s.notes = {service::db::NoteEntry{"2026-01-01", "hi", std::nullopt}};
    // 1.5 s before the epoch: the seconds round down and the nanoseconds stay non-negative. So
    // -1.5 = -2 + 0.5, giving tv_sec -2 and tv_nsec 500000000.
    s.last_updated_at = std::chrono::system_clock::time_point{-std::chrono::milliseconds{1500}};
    const std::string form = debug_form(s);
    // Only checks that a NoteEntry follows the notes label, leaving its own field layout unpinned.
    EXPECT_NE(form.find(", notes: [NoteEntry {"), std::string::npos) << form;
    EXPECT_NE(form.find("Some(SystemTime { tv_sec: -2, tv_nsec: 500000000 })"), std::string::npos) << form;
}

}  // namespace
}  // namespace tolvane::app
