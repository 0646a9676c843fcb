#pragma once
// Note display: ages in words ("5m ago") from the date texts that notes carry,
// and the record the window layer shows for one note.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/db/sqlite.hpp"
#include "support/civil_time.hpp"

namespace tolvane::app::dashboard {

using support::days_from_civil;

// One note as the window layer shows it.
struct NoteDisplayEntry {
    std::string date;           // the note's date text, unchanged
    std::string content;        // unchanged
    std::string author;         // "You" for the local user's own notes
    std::string relative_time;  // format_relative_time of the date
    friend bool operator==(const NoteDisplayEntry&, const NoteDisplayEntry&) = default;
};

std::string debug_form(const NoteDisplayEntry& entry);

// Age of a date or timestamp text relative to `now` (seconds since the
// epoch): "just now", "{}m ago", "{}h ago", "{}d ago", "{}w ago", "{}mo ago";
// the text itself when it is not a date or is a year old or more.
std::string format_relative_time(std::string_view text, std::int64_t now);

// Seconds since the epoch of "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS..." read
// at fixed byte positions, taken as UTC; none when the text is not such a date.
std::optional<std::int64_t> parse_iso_timestamp(std::string_view text);

// A note without author, or with an empty one, is shown as the user's own.
NoteDisplayEntry note_display_entry(const service::db::NoteEntry& note, std::int64_t now);

}  // namespace tolvane::app::dashboard
