#include "support/file_name.hpp"

#include <string>

#include "support/text.hpp"

namespace tolvane::support {
namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows opens the device whatever follows the first dot, and ignores
// blanks before that dot ("nul .txt" is NUL too).
bool is_device_name(std::string_view name) {
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    std::string upper;
    for (const char c : base) upper.push_back(ascii_upper(c));
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
           upper[3] <= '9';
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Windows drops a final dot or blank, so such a name would open another file.
    if (name.back() == '.' || name.back() == ' ') return false;
    if (is_device_name(name)) return false;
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
