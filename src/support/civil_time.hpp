#pragma once
// Civil (proleptic Gregorian) dates from day counts and back, and the UTC time
// texts built on them. One implementation for the whole system.
#include <chrono>
#include <cstdint>
#include <string>

namespace tolvane::support {

struct CivilDate {
    std::uint64_t year;
    std::uint64_t month;  // 1..12
    std::uint64_t day;    // 1..31
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Days since 1970-01-01 to a civil date (era-based conversion).
CivilDate civil_from_days(std::uint64_t days);

// Signed day count from 1970-01-01 for a civil date; negative before it.
// Month 1..12 is expected; the day is not checked against the month.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

bool is_leap_year(std::int64_t year);

// "YYYY-MM-DDTHH:MM:SSZ"; years above 9999 keep all their digits.
std::string format_utc_timestamp(std::uint64_t secs);

// "YYYY-MM-DD" of the UTC day that holds `secs`.
std::string format_utc_date(std::uint64_t secs);

// Whole seconds of a system time since the Unix epoch; times before 1970 give 0.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point t);
std::uint64_t unix_seconds_now();

// Today's UTC date as "YYYY-MM-DD".
std::string today_utc_date();

}  // namespace tolvane::support
