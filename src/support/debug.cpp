/*
 * Builds the quoted debug form of a text by decoding one UTF-8 step at a time and re-encoding each
 * scalar, so escapes and replacements apply per character rather than per byte.
 */
#include "support/debug.hpp"

#include <fmt/format.h>

#include "support/text.hpp"

namespace tolvane::support {

std::string debug_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    while (!text.empty()) {
        const Utf8Step step = decode_utf8(text);
        text.remove_prefix(step.length);
        const char32_t c = step.valid ? step.scalar : U'\uFFFD';
        switch (c) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\t': out += "\\t"; break;
            case U'\r': out += "\\r"; break;
            case U'\n': out += "\\n"; break;
            default:
                if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    append_utf8(out, c);
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string debug_optional(const std::optional<std::string>& value) {
    if (!value) return "None";
    return "Some(" + debug_quote(*value) + ")";
}

}  // namespace tolvane::support
