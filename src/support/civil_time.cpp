/*
 * Converts between Unix day counts and proleptic Gregorian dates using 400-year eras of 146097
 * days, and formats UTC seconds as date and timestamp texts on top of that.
 */
#include "support/civil_time.hpp"

#include <limits>

#include <fmt/format.h>

#include "support/fatal.hpp"

namespace tolvane::support {

CivilDate civil_from_days(std::uint64_t days) {
    // The shift below is the only step that can leave 64 bits (no count made
    // from 64-bit seconds reaches it); wrapping would give a wrong date.
    if (days > std::numeric_limits<std::uint64_t>::max() - 719468) {
        fatal_fault(fmt::format("civil_from_days: day count {} overflows", days));
    }
    // Shift to an epoch of 0000-03-01 so leap days fall at the end of a year.
    const std::uint64_t z = days + 719468;
    // era is the 400-year block and doe the day within it (0..146096); yoe removes the leap days
    // of the 4, 100 and 400-year cycles to get the year of the era, 0..399.
    const std::uint64_t era = z / 146097;
    const std::uint64_t doe = z % 146097;
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::uint64_t y = yoe + era * 400;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March, so mp 10 and 11 are January and February of the next year, hence
    // the year plus one. Day 0: z 719468, era 4, doe 135080, yoe 369, y 1969, doy 306, mp 10,
    // giving 1970-01-01.
    const std::uint64_t mp = (5 * doy + 2) / 153;
    const std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
    return CivilDate{month <= 2 ? y + 1 : y, month, day};
}

std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    if (m <= 2) y -= 1;
    // Subtracting 399 makes truncating division round down for negative years, so year -1 falls in
    // era -1.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = m > 2 ? m - 3 : m + 9;
    const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool is_leap_year(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::string format_utc_timestamp(std::uint64_t secs) {
    const std::uint64_t rest = secs % 86400;
    const CivilDate date = civil_from_days(secs / 86400);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", date.year, date.month, date.day,
                       rest / 3600, (rest % 3600) / 60, rest % 60);
}

std::string format_utc_date(std::uint64_t secs) {
    const CivilDate date = civil_from_days(secs / 86400);
    return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::uint64_t unix_seconds_now() { return unix_seconds(std::chrono::system_clock::now()); }

std::string today_utc_date() { return format_utc_date(unix_seconds_now()); }

}  // namespace tolvane::support
