#pragma once
// Note display: ages in words ("5m ago") from the date texts that notes carry,
// and the record the window layer shows for one note.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/civil_time.hpp"

namespace tolvane::app::dashboard {

using support::days_from_civil;

// Age of a date or timestamp text relative to `now` (seconds since the
// epoch): "just now", "{}m ago", "{}h ago", "{}d ago", "{}w ago", "{}mo ago";
// the text itself when it is not a date or is a year old or more.
std::string format_relative_time(std::string_view text, std::int64_t now);

// Seconds since the epoch of "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS..." read
// at fixed byte positions, taken as UTC; none when the text is not such a date.
std::optional<std::int64_t> parse_iso_timestamp(std::string_view text);

}  // namespace tolvane::app::dashboard
