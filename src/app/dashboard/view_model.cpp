#include "app/dashboard/view_model.hpp"

#include <fmt/format.h>

#include "support/debug.hpp"

namespace tolvane::app::dashboard {
namespace {

// An optional sign then one or more decimal digits, nothing else. Fields are
// at most four bytes, so the value cannot overflow.
std::optional<std::int64_t> parse_field(std::string_view field) {
    std::size_t pos = 0;
    bool negative = false;
    if (!field.empty() && (field[0] == '+' || field[0] == '-')) {
        negative = field[0] == '-';
        pos = 1;
    }
    if (pos == field.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; pos < field.size(); ++pos) {
        const char c = field[pos];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

}  // namespace

std::optional<std::int64_t> parse_iso_timestamp(std::string_view text) {
    if (text.size() < 10) return std::nullopt;
    // The fields sit at fixed byte positions; text that is not ASCII there
    // cannot be a date, and slicing it would cut characters apart.
    const std::size_t examined = text.size() < 19 ? text.size() : 19;
    for (std::size_t i = 0; i < examined; ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) return std::nullopt;
    }
    const auto year = parse_field(text.substr(0, 4));
    const auto month = parse_field(text.substr(5, 2));
    const auto day = parse_field(text.substr(8, 2));
    if (!year || !month || !day) return std::nullopt;
    if (text[4] != '-' || text[7] != '-') return std::nullopt;

    std::int64_t hour = 0;
    std::int64_t minute = 0;
    std::int64_t second = 0;
    if (text.size() >= 19) {
        if (text[13] == ':') {
            const auto h = parse_field(text.substr(11, 2));
            if (!h) return std::nullopt;
            hour = *h;
        }
        if (text[16] == ':') {
            const auto m = parse_field(text.substr(14, 2));
            if (!m) return std::nullopt;
            minute = *m;
        }
        const auto s = parse_field(text.substr(17, 2));
        if (!s) return std::nullopt;
        second = *s;
    }

    if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
    return days_from_civil(*year, *month, *day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::string format_relative_time(std::string_view text, std::int64_t now) {
    if (text.empty()) return std::string();
    const auto parsed = parse_iso_timestamp(text);
    if (!parsed) return std::string(text);
    std::int64_t age = 0;
    if (__builtin_sub_overflow(now, *parsed, &age)) {
        // Only a clock value near the ends of the range gets here: the age is
        // then either far in the past or far in the future.
        return now > *parsed ? std::string(text) : std::string("just now");
    }
    if (age < 60) return "just now";
    if (age < 3'600) return fmt::format("{}m ago", age / 60);
    if (age < 86'400) return fmt::format("{}h ago", age / 3'600);
    if (age < 604'800) return fmt::format("{}d ago", age / 86'400);
    if (age < 2'592'000) return fmt::format("{}w ago", age / 604'800);
    if (age < 31'536'000) return fmt::format("{}mo ago", age / 2'592'000);
    return std::string(text);
}

NoteDisplayEntry note_display_entry(const service::db::NoteEntry& note, std::int64_t now) {
    const bool own = !note.author || note.author->empty();
    return NoteDisplayEntry{note.date, note.content, own ? std::string("You") : *note.author,
                            format_relative_time(note.date, now)};
}

std::string debug_form(const NoteDisplayEntry& entry) {
    return fmt::format("NoteDisplayEntry {{ date: {}, content: {}, author: {}, relative_time: {} }}",
                       support::debug_quote(entry.date), support::debug_quote(entry.content),
                       support::debug_quote(entry.author), support::debug_quote(entry.relative_time));
}

}  // namespace tolvane::app::dashboard
