#pragma once
// Structural debug forms shared by every error and diagnostic that prints a
// value "as debug": quoted texts, optional texts.
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::support {

// The text in double quotes with `"`, `\`, tab, CR and LF escaped by a
// backslash and every other control character as \u{hex} (lower-case, no
// padding). Invalid UTF-8 is shown as U+FFFD so the result is always valid.
std::string debug_quote(std::string_view text);

// `None`, or `Some("...")` with the text quoted as by debug_quote.
std::string debug_optional(const std::optional<std::string>& value);

}  // namespace tolvane::support
