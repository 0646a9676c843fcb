/*
 * Turns GitHub issue texts into records and back. Reading a body goes through fenced_text, which
 * drops an optional code fence, then a strict JSON parse, then a per-record reader built from the
 * field helpers; every failure is a string that names the record and the field. Writing pretty
 * prints the JSON through fence_json, which escapes backticks so the fence holds. Note comments
 * are a marker line followed by quoted, italic lines: format_note_comment writes them and
 * parse_note_comment reads them back, both splitting lines with split_lines. Nothing here keeps
 * state between calls.
 */
#include "integrations/github/issue_body.hpp"

#include <fmt/format.h>

#include "support/text.hpp"

namespace tolvane::integrations::github {
namespace {

using support::Json;

constexpr std::string_view kFence = "```";
constexpr std::string_view kFenceJson = "```json";
// A note comment must begin with this marker (after trimming), or parse_note_comment returns none.
constexpr std::string_view kNoteMarker = "`tl-note`";

// The JSON text of a body, before parsing.
std::expected<std::string_view, std::string> fenced_text(std::string_view body) {
    // Trimming first lets a fence that follows leading whitespace or blank lines still be found.
    std::string_view text = support::trim(body);
    if (text.starts_with(kFence)) {
        // The longer "```json" is tested first, because it also starts with "```" and removing
        // only three characters would leave "json" in the text. For example, "```json\n{}\n```"
        // becomes "\n{}\n```", the close is found at offset 4, and the result trims to "{}". A
        // body that does not start with a fence is returned trimmed, as bare JSON.
        text.remove_prefix(text.starts_with(kFenceJson) ? kFenceJson.size() : kFence.size());
        const auto close = text.find(kFence);
        // An opening fence without a closing one is an error; any text after the closing fence is
        // dropped.
        if (close == std::string_view::npos) return std::unexpected(std::string("Missing closing ``` fence"));
        text = text.substr(0, close);
    }
    return support::trim(text);
}

// Field readers for the strict records: a missing required key, a null where a
// value is due or a value of the wrong type is an error naming the field.
std::expected<const Json*, std::string> required(const Json& obj, std::string_view key) {
    const Json* v = support::json_member(obj, key);
    // Only an absent key fails here; a null value is rejected later by each reader's type check.
    if (v == nullptr) return std::unexpected(fmt::format("missing field `{}`", key));
    return v;
}

std::string invalid(std::string_view key, std::string_view expected) {
    return fmt::format("invalid type for field `{}`: expected {}", key, expected);
}

std::expected<std::string, std::string> read_string(const Json& obj, std::string_view key) {
    const auto v = required(obj, key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_string()) return std::unexpected(invalid(key, "a string"));
    return (*v)->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> read_opt_string(const Json& obj, std::string_view key) {
    const Json* v = support::json_member(obj, key);
    // An absent key and an explicit null both read as an empty optional, so optional fields may be
    // left out of a body.
    if (v == nullptr || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return std::unexpected(invalid(key, "a string or null"));
    return std::optional<std::string>(v->get<std::string>());
}

std::expected<std::uint64_t, std::string> read_u64(const Json& obj, std::string_view key) {
    const auto v = required(obj, key);
    if (!v) return std::unexpected(v.error());
    const auto n = support::json_as_u64(**v);
    if (!n) return std::unexpected(invalid(key, "an unsigned 64-bit integer"));
    return *n;
}

std::expected<std::uint32_t, std::string> read_u32(const Json& obj, std::string_view key) {
    const auto v = required(obj, key);
    if (!v) return std::unexpected(v.error());
    const auto n = support::json_as_u64(**v);
    // The value must also fit 32 bits, so 4294967296 is rejected even though it is a valid u64.
    if (!n || *n > UINT32_MAX) return std::unexpected(invalid(key, "an unsigned 32-bit integer"));
    return static_cast<std::uint32_t>(*n);
}

std::expected<void, std::string> expect_object(const Json& value, std::string_view record) {
    if (!value.is_object()) return std::unexpected(fmt::format("invalid type: expected struct {}", record));
    return {};
}

// Reads a record body: syntax errors keep the extraction's text; a
// duplicate key only counts against the record reading.
template <typename Record, typename Reader>
std::expected<Record, std::string> parse_body(std::string_view body, std::string_view record, Reader read) {
    const auto text = fenced_text(body);
    if (!text) return std::unexpected(text.error());
    // The strict parse fails on a syntax error and also on a duplicate key.
    const auto strict = support::parse_json_strict(*text);
    if (!strict) {
        // Parsed again only to tell a syntax error from a duplicate key.
        const auto lenient = support::parse_json(*text);
        // A syntax error gets the same "JSON parse error: " prefix that extract_fenced_json uses.
        if (!lenient) return std::unexpected("JSON parse error: " + lenient.error());
        // The lenient parse succeeded, so the strict failure was a duplicate key. It is reported
        // as a record error, as in "ProductIssueBody deserialize error: …".
        return std::unexpected(fmt::format("{} deserialize error: {}", record, strict.error()));
    }
    auto result = read(*strict);
    // Field errors are prefixed the same way, for example "ProductIssueBody deserialize error:
    // missing field `product_id`".
    if (!result) return std::unexpected(fmt::format("{} deserialize error: {}", record, result.error()));
    return result;
}

std::expected<ProductIssueBody, std::string> read_product_body(const Json& value) {
    // Fields are read in a fixed order and the first failure is returned. The record is filled
    // only after every read has succeeded. Keys that are not looked up are ignored.
    if (auto ok = expect_object(value, "ProductIssueBody"); !ok) return std::unexpected(ok.error());
    ProductIssueBody body;
    auto version = read_u32(value, "schema_version");
    if (!version) return std::unexpected(version.error());
    auto product_id = read_string(value, "product_id");
    if (!product_id) return std::unexpected(product_id.error());
    auto image_url = read_opt_string(value, "image_url");
    if (!image_url) return std::unexpected(image_url.error());
    auto shop_url = read_opt_string(value, "shopify_product_url");
    if (!shop_url) return std::unexpected(shop_url.error());
    body.schema_version = *version;
    body.product_id = std::move(*product_id);
    body.image_url = std::move(*image_url);
    body.shopify_product_url = std::move(*shop_url);
    return body;
}

std::expected<ProductUnitIssueBody, std::string> read_unit_body(const Json& value) {
    if (auto ok = expect_object(value, "ProductUnitIssueBody"); !ok) return std::unexpected(ok.error());
    ProductUnitIssueBody body;
    auto version = read_u32(value, "schema_version");
    if (!version) return std::unexpected(version.error());
    auto serial_id = read_string(value, "serial_id");
    if (!serial_id) return std::unexpected(serial_id.error());
    auto product_id = read_string(value, "product_id");
    if (!product_id) return std::unexpected(product_id.error());
    auto state = read_string(value, "state");
    if (!state) return std::unexpected(state.error());
    auto assigned = read_opt_string(value, "assigned_card_id");
    if (!assigned) return std::unexpected(assigned.error());
    body.schema_version = *version;
    body.serial_id = std::move(*serial_id);
    body.product_id = std::move(*product_id);
    body.state = std::move(*state);
    body.assigned_card_id = std::move(*assigned);
    return body;
}

// An array of records, each read by `read`; the first bad element ends it.
template <typename Record>
std::expected<std::vector<Record>, std::string> read_sequence(const Json& value,
                                                              std::expected<Record, std::string> (*read)(const Json&)) {
    if (!value.is_array()) return std::unexpected(std::string("invalid type: expected a sequence"));
    std::vector<Record> records;
    records.reserve(value.size());
    for (const Json& element : value) {
        auto record = read(element);
        // The element's error is returned as it is, without its index in the array.
        if (!record) return std::unexpected(record.error());
        records.push_back(std::move(*record));
    }
    return records;
}

// An empty optional is written as null, so every key is always present in the written body.
Json optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// Lines as the note format sees them: split at line feeds, a carriage return
// right before a line feed dropped, no extra line after a final line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
    // For example, "a\r\nb\n" gives ["a","b"], "a\n\nb" gives ["a","","b"], and an empty text
    // gives no lines. A carriage return that is not followed by a line feed is kept.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

std::expected<support::Json, std::string> extract_fenced_json(std::string_view body) {
    const auto text = fenced_text(body);
    if (!text) return std::unexpected(text.error());
    // This uses the lenient parse, so a duplicate key is accepted here, unlike in parse_body.
    auto value = support::parse_json(*text);
    if (!value) return std::unexpected("JSON parse error: " + value.error());
    return value;
}

// Pretty printing cannot fail here (dump_json replaces invalid UTF-8 instead
// of throwing), so no compact fallback is needed. JSON syntax has no backtick
// outside strings, so each one in the text belongs to a key or value; written
// as \u0060 it reads back the same and can never close the fence early.
std::string fence_json(const support::Json& value) {
    const std::string json = support::dump_json(value, 2);
    std::string out;
    // The reserve covers the opening fence; each escaped backtick grows the string by five more
    // characters.
    out.reserve(json.size() + 8);
    out += "```json\n";
    for (const char ch : json) {
        if (ch == '`') {
            out += "\\u0060";
        } else {
            out.push_back(ch);
        }
    }
    out += "\n```";
    return out;
}

std::string render_card_issue_body(const CardIssueBody& body) {
    // References keep the card's order, and each one writes all three of its keys.
    Json refs = Json::array();
    for (const CardProductRef& ref : body.product_refs) {
        refs.push_back(Json{{"product_id", ref.product_id},
                            {"serial_id", optional_json(ref.serial_id)},
                            {"product_name", optional_json(ref.product_name)}});
    }
    Json value = Json::object();
    value["schema_version"] = body.schema_version;
    value["card_id"] = body.card_id;
    value["recipient_key"] = body.recipient_key;
    value["shopify_order_id"] = optional_json(body.shopify_order_id);
    value["product_refs"] = std::move(refs);
    value["shipment_status"] = optional_json(body.shipment_status);
    value["shipment_status_date"] = optional_json(body.shipment_status_date);
    return fence_json(value);
}

std::expected<ProductIssueBody, std::string> parse_product_issue_body(std::string_view body) {
    return parse_body<ProductIssueBody>(body, "ProductIssueBody", read_product_body);
}

std::expected<ProductUnitIssueBody, std::string> parse_product_unit_issue_body(std::string_view body) {
    return parse_body<ProductUnitIssueBody>(body, "ProductUnitIssueBody", read_unit_body);
}

std::expected<GhIssueRow, std::string> read_gh_issue_row(const support::Json& value) {
    if (auto ok = expect_object(value, "GhIssueRow"); !ok) return std::unexpected(ok.error());
    auto number = read_u64(value, "number");
    if (!number) return std::unexpected(number.error());
    auto title = read_string(value, "title");
    if (!title) return std::unexpected(title.error());
    auto body = read_string(value, "body");
    if (!body) return std::unexpected(body.error());
    auto url = read_string(value, "url");
    if (!url) return std::unexpected(url.error());
    return GhIssueRow{*number, std::move(*title), std::move(*body), std::move(*url)};
}

std::expected<std::vector<GhIssueRow>, std::string> read_gh_issue_rows(const support::Json& value) {
    return read_sequence(value, read_gh_issue_row);
}

std::expected<CardProductRef, std::string> read_card_product_ref(const support::Json& value) {
    if (auto ok = expect_object(value, "CardProductRef"); !ok) return std::unexpected(ok.error());
    auto product_id = read_string(value, "product_id");
    if (!product_id) return std::unexpected(product_id.error());
    auto serial_id = read_opt_string(value, "serial_id");
    if (!serial_id) return std::unexpected(serial_id.error());
    auto product_name = read_opt_string(value, "product_name");
    if (!product_name) return std::unexpected(product_name.error());
    return CardProductRef{std::move(*product_id), std::move(*serial_id), std::move(*product_name)};
}

std::expected<std::vector<CardProductRef>, std::string> parse_card_product_refs(std::string_view json_text) {
    // The parse is strict, so a duplicate key is an error; the parser's error text is returned
    // with no prefix.
    const auto value = support::parse_json_strict(json_text);
    if (!value) return std::unexpected(value.error());
    return read_sequence(*value, read_card_product_ref);
}

std::string card_issue_title(std::string_view recipient_name, const std::vector<std::string>& product_names,
                             const std::optional<std::string>& serial_id,
                             const std::optional<std::string>& order_label) {
    // For example, ("R", ["Mug","Cap"], "S-1", "#42") builds "R - Mug", then appends " S-1", "
    // (+1)" and " [#42]". With no products the title reads "R - (no products)".
    std::string title = fmt::format("{} - {}", recipient_name,
                                    product_names.empty() ? std::string_view("(no products)")
                                                          : std::string_view(product_names.front()));
    if (serial_id) title += fmt::format(" {}", *serial_id);
    if (product_names.size() > 1) title += fmt::format(" (+{})", product_names.size() - 1);
    if (order_label) title += fmt::format(" [{}]", *order_label);
    return title;
}

std::string format_note_comment(std::string_view note) {
    // A note of "hi\nthere" becomes "`tl-note`\n\n> _hi_\n> _there_". An empty note leaves only
    // the marker and the blank line.
    std::string out(kNoteMarker);
    out += "\n\n";
    bool first = true;
    for (const std::string_view line : split_lines(note)) {
        if (!first) out += '\n';
        first = false;
        out += "> _";
        out += line;
        out += '_';
    }
    return out;
}

std::optional<std::string> parse_note_comment(std::string_view body) {
    const std::string_view trimmed = support::trim(body);
    if (!trimmed.starts_with(kNoteMarker)) return std::nullopt;
    const auto lines = split_lines(trimmed);
    std::string out;
    bool first = true;
    // Starting at index 1 skips the marker line, together with anything written after the marker
    // on that line.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = support::trim(lines[i]);
        // This skips the blank separator line and also any blank line inside the note, so those
        // lines do not come back.
        if (line.empty()) continue;
        // The prefix and the suffix are removed independently, and a line that has neither is kept
        // as written. A comment holding only the marker yields an empty string, not none.
        if (line.starts_with("> _")) line.remove_prefix(3);
        if (line.ends_with('_')) line.remove_suffix(1);
        if (!first) out += '\n';
        first = false;
        out += line;
    }
    return out;
}

}  // namespace tolvane::integrations::github
