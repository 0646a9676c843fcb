#pragma once
// Unicode text helpers over ICU. Strings are UTF-8 bytes; text order elsewhere
// is plain byte order (std::string::operator<).
#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane::support {

// One decoding step: the scalar value at the front of `text` and how many
// bytes it took. An invalid sequence yields `valid == false` and the length of
// its maximal subpart (at least 1), the unit that lossy decoding replaces.
struct Utf8Step {
    char32_t scalar;
    std::size_t length;
    bool valid;
};
Utf8Step decode_utf8(std::string_view text);

bool is_ascii(std::string_view text);
bool is_valid_utf8(std::string_view text);

// Each maximal invalid subsequence becomes U+FFFD.
std::string from_utf8_lossy(std::string_view bytes);

// UTF-16 code units to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string from_utf16_lossy(std::u16string_view units);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t scalar);

// Full Unicode lower-case mapping (root locale, context-sensitive final
// sigma included). Invalid UTF-8 is decoded lossily first.
std::string to_lower(std::string_view text);

// Full Unicode upper-case mapping of the whole text.
std::string to_upper(std::string_view text);

// The full upper-case mapping of the first scalar value only ("ß..." gives
// "SS"); empty for an empty text.
std::string upper_first_char(std::string_view text);

// Trims characters with the White_Space property from both ends.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// ASCII-only helpers for the rules that fold only A-Z.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace tolvane::support
