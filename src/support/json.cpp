/*
 * Wraps nlohmann parsing in std::expected. parse_impl first refuses a raw NUL or a leading byte
 * order mark. When duplicates are refused, a parser callback keeps one key set per open object,
 * and the three public parsers differ only in the depth they pass. The member readers all go
 * through json_member and give an empty string or optional for a missing member or one of the
 * wrong type.
 */
#include "support/json.hpp"

#include <set>
#include <vector>

namespace tolvane::support {
namespace {

// `duplicate_depth`: 0 accepts duplicates, -1 refuses them in every object,
// n > 0 only in objects nested n levels deep (1 is the top-level object).
std::expected<Json, std::string> parse_impl(std::string_view text, int duplicate_depth) {
    // The stack's size is the nesting depth of the object whose keys arrive next. Only objects
    // push, so an object inside an array inside the top-level object is at depth 2.
    std::vector<std::set<std::string>> keys_seen;
    std::string duplicate;
    bool has_duplicate = false;
    // nlohmann's own depth argument is ignored because it also counts arrays. Returning true keeps
    // every value.
    const Json::parser_callback_t callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                keys_seen.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!keys_seen.empty()) keys_seen.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!keys_seen.empty() && parsed.is_string() &&
                    (duplicate_depth < 0 || keys_seen.size() == static_cast<std::size_t>(duplicate_depth))) {
                    const auto& key = parsed.get_ref<const std::string&>();
                    // Only the first duplicate is recorded. Parsing still runs to the end, so a
                    // later syntax error is thrown and reported instead of the duplicate.
                    if (!keys_seen.back().insert(key).second && !has_duplicate) {
                        has_duplicate = true;
                        duplicate = key;
                    }
                }
                break;
            default:
                break;
        }
        return true;
    };
    // nlohmann stops at a raw NUL as if the input ended there, which would let
    // trailing garbage through; valid JSON never holds one unescaped.
    if (text.find('\0') != std::string_view::npos) {
        return std::unexpected(std::string("invalid JSON: unescaped NUL byte"));
    }
    // It also skips a leading byte order mark, which is no JSON value.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected(std::string("invalid JSON: byte order mark"));
    }
    try {
        // With depth 0 no callback is installed, so no key sets are built at all.
        Json value = duplicate_depth != 0 ? Json::parse(text.begin(), text.end(), callback)
                                       : Json::parse(text.begin(), text.end());
        if (has_duplicate) return std::unexpected("duplicate field `" + duplicate + "`");
        return value;
    } catch (const Json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace

std::expected<Json, std::string> parse_json_strict(std::string_view text) { return parse_impl(text, -1); }

std::expected<Json, std::string> parse_json_strict_at_depth(std::string_view text, int depth) {
    // A depth below 1 is raised to 1, because 0 would accept duplicates and -1 would refuse them
    // everywhere. So a depth of 0 or -5 checks the top-level object only.
    return parse_impl(text, depth < 1 ? 1 : depth);
}

std::expected<Json, std::string> parse_json(std::string_view text) { return parse_impl(text, 0); }

const Json* json_member(const Json& obj, std::string_view key) {
    // An array, string or number holds no members, so it gives nullptr for any key.
    if (!obj.is_object()) return nullptr;
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

std::string json_string_or_empty(const Json& obj, std::string_view key) {
    const Json* v = json_member(obj, key);
    return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

std::optional<std::string> json_opt_string(const Json& obj, std::string_view key) {
    const Json* v = json_member(obj, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<std::uint64_t> json_as_u64(const Json& value) {
    // Only a value held as unsigned qualifies. One held as a signed integer, even a positive one,
    // gives none, and so does a float such as 2.0.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    return std::nullopt;
}

std::optional<std::int64_t> json_as_i64(const Json& value) {
    // is_number_integer is also true for unsigned values, hence the separate branch below. An
    // unsigned value converts only up to INT64_MAX, so 9223372036854775808 gives none.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> json_opt_u64(const Json& obj, std::string_view key) {
    const Json* v = json_member(obj, key);
    return v == nullptr ? std::nullopt : json_as_u64(*v);
}

std::optional<std::int64_t> json_opt_i64(const Json& obj, std::string_view key) {
    const Json* v = json_member(obj, key);
    return v == nullptr ? std::nullopt : json_as_i64(*v);
}

std::optional<bool> json_opt_bool(const Json& obj, std::string_view key) {
    const Json* v = json_member(obj, key);
    if (v == nullptr || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::string dump_json(const Json& value, int indent) {
    // The false turns off ASCII escaping, so non-ASCII text stays as UTF-8. replace puts U+FFFD
    // where the bytes are invalid instead of throwing.
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string dump_json(const OrderedJson& value, int indent) {
    return value.dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace tolvane::support
