// Wall-clock times of a station and instants. The results database shows
// each test at the station's local time as the station wrote it (the CSV
// report's Time field, the local part of a record's ISO time) and orders
// tests by their instant: exact where a record gives its UTC offset, else
// the local time read in the offset of the station's records or this
// computer's zone.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace results {

struct LocalTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
};

bool IsValidDate(int year, int month, int day);
int DaysInMonth(int year, int month);
// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and
// the date of such a day number (negative before 1970).
std::int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(std::int64_t days, int& year, int& month, int& day);

// "YYYY-MM-DD HH:MM:SS.mmm": sorts as text in time order.
std::string FormatTime(const LocalTime& t);
// "YYYY-MM-DD HH:MM": a CSV line's time (the report has minutes only).
std::string FormatMinute(const LocalTime& t);
// "YYYY-MM-DD HH": the hour a test is counted in.
std::string FormatHour(const LocalTime& t);

// A record's time, "2026-12-15T09:41:45.123+01:00": the local time as
// written and its offset from UTC. The fraction may have 0 to 9 digits;
// "Z" stands for +00:00.
struct ZonedTime {
    LocalTime local;
    int offsetMinutes = 0;
    // Milliseconds since 1970-01-01 UTC.
    std::int64_t UtcMilliseconds() const;
};
std::optional<ZonedTime> ParseIsoTime(std::string_view text);

// A --since value: "YYYY-MM-DD", optionally followed by " " or "T" and
// "HH:MM" or "HH:MM:SS". The result is the same instant as text that
// compares with FormatTime/FormatMinute values: "YYYY-MM-DD" or
// "YYYY-MM-DD HH:MM[:SS]".
std::optional<std::string> ParseSince(std::string_view text);

// A file time as this computer's local time.
LocalTime LocalFromTimeT(std::time_t t);

// An instant, milliseconds since 1970-01-01 UTC, as UTC wall time.
LocalTime UtcFromMilliseconds(std::int64_t ms);
// A local time of this computer's zone as an instant (the earlier one when
// the clock went back).
std::int64_t MillisecondsOfMachineLocal(const LocalTime& t);
// The UTC offset, in minutes, of this computer's zone at an instant.
int MachineOffsetAt(std::int64_t ms);
// "+01:00", "-05:30", "+00:00".
std::string FormatOffset(int offsetMinutes);
// The instant of a --since/--until value (as ParseSince gives it): in this
// computer's zone, as text that compares with the instants in the database
// ("YYYY-MM-DD HH:MM:SS.mmm", UTC).
std::string InstantOfWindowValue(const std::string& value);

// Digits only, exactly `text.size()` of them.
std::optional<int> ParseDigits(std::string_view text);

}  // namespace results
