#include "support/file_name.hpp"

#include "support/text.hpp"

namespace tolvane::support {

bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    while (!name.empty()) {
        const Utf8Step step = decode_utf8(name);
        name.remove_prefix(step.length);
        // Bytes that are not UTF-8 pass: they cannot form a separator.
        if (!step.valid) continue;
        const char32_t c = step.scalar;
        if (c == U'/' || c == U'\\' || c == U':') return false;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    }
    return true;
}

}  // namespace tolvane::support
