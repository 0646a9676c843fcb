#pragma once
// Strict Base64 decoding (standard alphabet): a text that is not exactly the
// encoding of some bytes is refused, never decoded partway.
#include <expected>
#include <string>
#include <string_view>

namespace tolvane::support {

// Decodes `text`, skipping line feeds. Every other character must belong to
// the standard alphabet, the closing "=" padding is required, and the unused
// bits of the last character must be zero. The error names the first fault
// and its offset in `text`.
std::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace tolvane::support
