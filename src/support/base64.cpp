/*
 * Decodes standard Base64 strictly, one group of four characters at a time, refusing any text that
 * is not the exact encoding of some bytes. A 256-entry table built at compile time maps each byte
 * to its 6-bit value or to the invalid marker, and describe formats the offending character for
 * the error.
 */
#include "support/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace tolvane::support {
namespace {

constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kInvalid);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kTable = make_table();

std::string describe(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x21 && byte < 0x7F) return fmt::format("'{}'", c);
    return fmt::format("byte 0x{:02x}", byte);
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
    std::string out;
    // An upper bound: every four characters give at most three bytes.
    out.reserve(text.size() / 4 * 3);
    std::uint32_t quantum = 0;
    int filled = 0;       // characters of the current group of four
    int padding = 0;      // '=' seen in the current group
    bool ended = false;   // a padded group closed the text
    std::size_t last_offset = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') continue;
        if (ended) return std::unexpected(fmt::format("{} after the padding at offset {}", describe(c), i));
        last_offset = i;
        if (c == '=') {
            // Padding may only fill the third and fourth places of a group.
            if (filled < 2) return std::unexpected(fmt::format("misplaced padding at offset {}", i));
            ++padding;
        } else {
            const std::uint8_t value = kTable[static_cast<unsigned char>(c)];
            if (value == kInvalid) return std::unexpected(fmt::format("invalid {} at offset {}", describe(c), i));
            if (padding > 0) return std::unexpected(fmt::format("{} after the padding at offset {}", describe(c), i));
            // Each character adds 6 bits to a 24-bit quantum, the first at bits 18..23: for "TWE="
            // the values 19, 22 and 4 give 0x4D6100.
            quantum |= static_cast<std::uint32_t>(value) << (6 * (3 - filled));
        }
        if (++filled < 4) continue;
        const int bytes = 3 - padding;
        // Bits that no byte takes must be zero, or two texts would decode alike.
        const std::uint32_t unused_mask = padding == 2 ? 0xFFFFu : padding == 1 ? 0xFFu : 0u;
        if ((quantum & unused_mask) != 0) {
            return std::unexpected(fmt::format("non-zero unused bits in the group ending at offset {}", last_offset));
        }
        for (int b = 0; b < bytes; ++b) out.push_back(static_cast<char>((quantum >> (16 - 8 * b)) & 0xFF));
        // A padded group must be the last; anything but a line feed after it is refused at the top
        // of the loop.
        ended = padding > 0;
        quantum = 0;
        filled = 0;
        padding = 0;
    }
    // A trailing partial group such as "TWE" is refused, never padded implicitly.
    if (filled != 0) {
        return std::unexpected(fmt::format("missing padding: the text ends inside a group at offset {}", text.size()));
    }
    return out;
}

}  // namespace tolvane::support
