/*
 * Builds case mapping and trimming on a single UTF-8 step decoder. decode_utf8 reads one scalar or
 * one maximal invalid subpart, and the validators and lossy converters loop over it. Case mapping
 * converts to UTF-16 for ICU and converts back. All-ASCII text takes byte loops that skip ICU.
 */
#include "support/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <vector>

namespace tolvane::support {
namespace {

constexpr char32_t kReplacement = U'\uFFFD';

// UTF-8 <-> UTF-16 for the ICU calls; input is lossily decoded.
std::u16string to_utf16(std::string_view text) {
    std::u16string out;
    // Each scalar needs no more UTF-16 units than it has UTF-8 bytes, so one unit per byte is
    // enough.
    out.reserve(text.size());
    while (!text.empty()) {
        const Utf8Step step = decode_utf8(text);
        text.remove_prefix(step.length);
        const char32_t c = step.valid ? step.scalar : kReplacement;
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            // A supplementary scalar splits into a surrogate pair: U+1F600 becomes D83D DE00.
            out.push_back(static_cast<char16_t>(U16_LEAD(c)));
            out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        }
    }
    return out;
}

using CaseMapFn = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

std::string map_case(std::string_view text, CaseMapFn fn) {
    const std::u16string src = to_utf16(text);
    // The 16 spare units allow for mappings that lengthen the text. On overflow ICU returns the
    // length it needs, and the second attempt gets exactly that plus one.
    std::vector<UChar> dest(src.size() + 16);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode err = U_ZERO_ERROR;
        const int32_t n = fn(dest.data(), static_cast<int32_t>(dest.size()),
                             reinterpret_cast<const UChar*>(src.data()),
                             static_cast<int32_t>(src.size()), "", &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            dest.resize(static_cast<std::size_t>(n) + 1);
            continue;
        }
        // On any other ICU failure the text comes back unmapped, though lossily decoded.
        if (U_FAILURE(err)) return from_utf16_lossy(src);
        return from_utf16_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(dest.data()), static_cast<std::size_t>(n)));
    }
    // This is reached only if ICU overflows twice, and then the text is likewise returned
    // unmapped.
    return from_utf16_lossy(src);
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

}  // namespace

Utf8Step decode_utf8(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t need;
    char32_t c;
    // Narrowing the second byte refuses overlong forms (E0 80..9F, F0 80..8F), surrogates (ED
    // A0..BF) and values past U+10FFFF (F4 90..BF).
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        c = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        c = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // C0, C1, F5..FF and lone continuation bytes cannot start a sequence, so each is one
        // invalid byte.
        return {kReplacement, 1, false};
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        // For truncated input the length covers the lead byte and the continuation bytes already
        // checked, so E2 82 at the end gives an invalid step of length 2.
        if (i >= text.size()) return {kReplacement, i, false};
        const unsigned char b = byte(i);
        const unsigned char min = i == 1 ? lo : 0x80;
        const unsigned char max = i == 1 ? hi : 0xBF;
        // The offending byte is not consumed and starts the next step: E2 41 gives an invalid step
        // of length 1, then 'A'.
        if (b < min || b > max) return {kReplacement, i, false};
        // For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, which is é.
        c = (c << 6) | (b & 0x3F);
    }
    return {c, i, true};
}

bool is_ascii(std::string_view text) {
    for (const char ch : text) {
        if (static_cast<unsigned char>(ch) >= 0x80) return false;
    }
    return true;
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const Utf8Step step = decode_utf8(text);
        if (!step.valid) return false;
        text.remove_prefix(step.length);
    }
    return true;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // U+00E9 becomes 0xC0 | 0x03 = C3, then 0x80 | 0x29 = A9.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string from_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Utf8Step step = decode_utf8(bytes);
        if (step.valid) {
            // A valid sequence is copied as its original bytes. Only invalid subparts are
            // replaced, each by the three bytes EF BF BD.
            out.append(bytes.substr(0, step.length));
        } else {
            append_utf8(out, kReplacement);
        }
        bytes.remove_prefix(step.length);
    }
    return out;
}

std::string from_utf16_lossy(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size();) {
        char32_t c = units[i++];
        // A lead unit followed by a trail unit forms one scalar (D83D DE00 gives U+1F600). A lead
        // unit at the end or before a non-trail unit, and any lone trail unit, become U+FFFD.
        if (U16_IS_LEAD(c) && i < units.size() && U16_IS_TRAIL(units[i])) {
            c = static_cast<char32_t>(U16_GET_SUPPLEMENTARY(c, units[i]));
            ++i;
        } else if (U16_IS_SURROGATE(c)) {
            c = kReplacement;
        }
        append_utf8(out, c);
    }
    return out;
}

std::string to_lower(std::string_view text) {
    // For ASCII text the full mappings only fold A-Z, so the byte loops give the same result
    // without calling ICU.
    if (is_ascii(text)) return ascii_lower(text);
    return map_case(text, &u_strToLower);
}

std::string to_upper(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& ch : out) {
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        }
        return out;
    }
    return map_case(text, &u_strToUpper);
}

std::string upper_first_char(std::string_view text) {
    if (text.empty()) return {};
    const Utf8Step step = decode_utf8(text);
    // Only the first scalar's bytes are mapped and the rest of the text is dropped. An invalid
    // first byte comes back as U+FFFD.
    return to_upper(text.substr(0, step.length));
}

std::string_view trim_start(std::string_view text) {
    while (!text.empty()) {
        const Utf8Step step = decode_utf8(text);
        // An invalid sequence stops the trim, since it is never treated as white space.
        if (!step.valid || !is_white_space(step.scalar)) break;
        text.remove_prefix(step.length);
    }
    return text;
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty()) {
        // Step back to the start of the last scalar value.
        std::size_t start = text.size() - 1;
        // A scalar takes at most four bytes, so at most three continuation bytes are stepped over.
        while (start > 0 && text.size() - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const Utf8Step step = decode_utf8(text.substr(start));
        // The decoded step must end exactly at the text's end, otherwise a stray continuation byte
        // or a truncated sequence stops the trim. Text ending in C2 A0 (no-break space) loses both
        // bytes.
        if (!step.valid || start + step.length != text.size() || !is_white_space(step.scalar)) break;
        text.remove_suffix(step.length);
    }
    return text;
}

// The start is trimmed first, so text made only of white space ends up empty.
std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // ASCII folding never changes the byte length, so strings of different sizes can never match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace tolvane::support
