#pragma once
// Strict JSON reading over nlohmann: duplicate keys are refused, numbers are
// read without silent conversions, and dumping never throws on bad UTF-8.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvane::support {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Parses a whole JSON text. The error is a one-line reason. Duplicate keys in
// any object are an error ("duplicate field `k`").
std::expected<Json, std::string> parse_json_strict(std::string_view text);

// Like parse_json_strict, but refuses duplicate keys only in objects nested
// `depth` levels deep (1 is the top-level object); elsewhere the last one wins.
std::expected<Json, std::string> parse_json_strict_at_depth(std::string_view text, int depth);

// Parses like parse_json_strict but accepts duplicate keys (last one wins),
// for peers whose answers are read leniently.
std::expected<Json, std::string> parse_json(std::string_view text);

// Member readers for lenient records: a missing member or a member of another
// type gives the empty value. `obj` need not be an object.
const Json* json_member(const Json& obj, std::string_view key);
std::string json_string_or_empty(const Json& obj, std::string_view key);
std::optional<std::string> json_opt_string(const Json& obj, std::string_view key);
std::optional<std::uint64_t> json_opt_u64(const Json& obj, std::string_view key);
std::optional<std::int64_t> json_opt_i64(const Json& obj, std::string_view key);
std::optional<bool> json_opt_bool(const Json& obj, std::string_view key);

// Exact integer views of a value: none for floats, out-of-range or non-numbers.
std::optional<std::uint64_t> json_as_u64(const Json& value);
std::optional<std::int64_t> json_as_i64(const Json& value);

// Dumps compactly (indent < 0) or pretty with `indent` spaces; invalid UTF-8
// in strings is replaced by U+FFFD rather than throwing.
std::string dump_json(const Json& value, int indent = -1);
std::string dump_json(const OrderedJson& value, int indent = -1);

}  // namespace tolvane::support
