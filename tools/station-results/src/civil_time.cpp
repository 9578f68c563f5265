/*
 * Parses, checks and formats calendar times and converts them to and from milliseconds since 1970
 * UTC. Text goes through ParseDate and ParseClock, which take fixed positions and hand what
 * follows the clock back to the caller, who decides whether it may stay. Calendar arithmetic rests
 * on DaysFromCivil and its inverse CivilFromDays, which need no time zone. Only the functions that
 * deal with this computer's zone call the C library for it, so their results depend on the
 * machine's zone setting. Malformed text gives an empty optional, not an exception.
 */
#include "civil_time.h"

#include <cstdio>

namespace results {

namespace {

// Rounds towards minus infinity, where C++ division rounds towards zero. For one millisecond
// before 1970, FloorDiv(-1, 1000) is -1 while -1 / 1000 is 0, which would put the instant in the
// wrong second.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "HH:MM" or "HH:MM:SS" at the start of `text`; the rest is returned in `rest`.
bool ParseClock(std::string_view text, LocalTime& t, bool secondsRequired, std::string_view& rest) {
    // The length test comes first because the fixed positions below are read without further
    // checks.
    if (text.size() < 5 || text[2] != ':') return false;
    const auto h = ParseDigits(text.substr(0, 2));
    const auto m = ParseDigits(text.substr(3, 2));
    if (!h || !m || *h > 23 || *m > 59) return false;
    t.hour = *h;
    t.minute = *m;
    // Seconds are reset so that a clock without them means the full minute, whatever `t` held
    // before.
    t.second = 0;
    rest = text.substr(5);
    // A colon with fewer than two characters after it is not taken as seconds. "09:41:5" leaves
    // ":5" in `rest`, and ParseSince refuses it there.
    if (rest.size() >= 3 && rest[0] == ':') {
        const auto s = ParseDigits(rest.substr(1, 2));
        // 59 is the highest second taken, so a leap second written as 60 is refused. Hour and
        // minute are already stored by then, so `t` is not to be used after a false.
        if (!s || *s > 59) return false;
        t.second = *s;
        rest = rest.substr(3);
    } else if (secondsRequired) {
        return false;
    }
    return true;
}

// "YYYY-MM-DD" at the start of `text`.
bool ParseDate(std::string_view text, LocalTime& t) {
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return false;
    const auto y = ParseDigits(text.substr(0, 4));
    const auto m = ParseDigits(text.substr(5, 2));
    const auto d = ParseDigits(text.substr(8, 2));
    // The fields are stored after the whole date has passed, so a refused date leaves `t` as it
    // was.
    if (!y || !m || !d || !IsValidDate(*y, *m, *d)) return false;
    t.year = *y;
    t.month = *m;
    t.day = *d;
    return true;
}

}  // namespace

std::int64_t DaysFromCivil(int y, int m, int d) {
    // Years are counted from March, which puts the leap day at the end of the year. January and
    // February therefore belong to the year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Days since 1 March. (153 * month + 2) / 5 gives the days before a month counted from March
    // as 0: January is month 10, and 1532 / 5 = 306.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years, or 146097 days, and 719468 is the day number of 1970-01-01 in this
    // count. For that date era is 4, yoe 369 and doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    // The subtraction makes the division round down for negative days, so that doe stays between 0
    // and 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. Day 0 gives doe 135080, then 134991 / 365 =
    // 369, the year of the era that DaysFromCivil used.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

std::optional<int> ParseDigits(std::string_view text) {
    // Nine digits are the limit because 999999999 still fits a 32-bit int, so the loop below
    // cannot overflow.
    if (text.empty() || text.size() > 9) return std::nullopt;
    int v = 0;
    for (char c : text) {
        if (!IsDigit(c)) return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A month out of range has 0 days, which makes IsValidDate refuse any day in it and keeps the
    // table index within bounds.
    if (month < 1 || month > 12) return 0;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

bool IsValidDate(int year, int month, int day) {
    // Years stop at 9999 because a fifth digit would break the fixed columns and the text order of
    // the formatted times.
    return year >= 1 && year <= 9999 && day >= 1 && day <= DaysInMonth(year, month);
}

std::string FormatTime(const LocalTime& t) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.millisecond);
    return buf;
}

std::string FormatMinute(const LocalTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
    return buf;
}

std::string FormatHour(const LocalTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d", t.year, t.month, t.day, t.hour);
    return buf;
}

std::int64_t ZonedTime::UtcMilliseconds() const {
    const std::int64_t days = DaysFromCivil(local.year, local.month, local.day);
    // The offset is subtracted because local time runs ahead of UTC when it is positive: 09:41:45
    // at +01:00 is 08:41:45 UTC.
    const std::int64_t seconds = days * 86400 + local.hour * 3600 + local.minute * 60 + local.second -
                                 static_cast<std::int64_t>(offsetMinutes) * 60;
    return seconds * 1000 + local.millisecond;
}

std::optional<ZonedTime> ParseIsoTime(std::string_view text) {
    ZonedTime z;
    if (!ParseDate(text, z.local) || text.size() < 11 || text[10] != 'T') return std::nullopt;
    std::string_view rest;
    if (!ParseClock(text.substr(11), z.local, true, rest)) return std::nullopt;
    if (!rest.empty() && rest[0] == '.') {
        std::size_t n = 1;
        while (n < rest.size() && IsDigit(rest[n])) ++n;
        const std::string_view fraction = rest.substr(1, n - 1);
        if (fraction.empty() || fraction.size() > 9) return std::nullopt;
        int ms = 0;
        // Takes three digits, filling up with zeros and cutting the rest without rounding: ".5" is
        // 500 ms and ".1239" is 123 ms.
        for (std::size_t i = 0; i < 3; ++i) ms = ms * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
        z.local.millisecond = ms;
        rest = rest.substr(n);
    }
    if (rest == "Z") return z;
    // A time without an offset is refused, since it would not name an instant.
    if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':') return std::nullopt;
    const auto oh = ParseDigits(rest.substr(1, 2));
    const auto om = ParseDigits(rest.substr(4, 2));
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    // The sign applies to hours and minutes together: "-05:30" is -330 minutes.
    z.offsetMinutes = (*oh * 60 + *om) * (rest[0] == '-' ? -1 : 1);
    return z;
}

std::optional<std::string> ParseSince(std::string_view text) {
    LocalTime t;
    if (!ParseDate(text, t)) return std::nullopt;
    // A date alone stays a date alone; as a prefix it sorts before the times of that day.
    if (text.size() == 10) return std::string(text);
    if (text[10] != ' ' && text[10] != 'T') return std::nullopt;
    std::string_view rest;
    if (!ParseClock(text.substr(11), t, false, rest) || !rest.empty()) return std::nullopt;
    // Rebuilding the text turns a "T" into the space that the other formatted times have, so that
    // both compare.
    std::string out = FormatMinute(t);
    // Date, separator and HH:MM take 16 characters, so a longer text that got this far has
    // seconds. They are written back only when given.
    if (text.size() > 16) {
        char buf[8];
        std::snprintf(buf, sizeof buf, ":%02d", t.second);
        out += buf;
    }
    return out;
}

LocalTime LocalFromTimeT(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    LocalTime l;
    l.year = tm.tm_year + 1900;
    l.month = tm.tm_mon + 1;
    l.day = tm.tm_mday;
    l.hour = tm.tm_hour;
    l.minute = tm.tm_min;
    l.second = tm.tm_sec;
    return l;
}

LocalTime UtcFromMilliseconds(std::int64_t ms) {
    // Rounding down keeps `rest` from 0 to 86399999 before 1970 too: -1 ms is day -1 with 86399999
    // left, which is 1969-12-31 23:59:59.999.
    const std::int64_t days = FloorDiv(ms, 86400000);
    std::int64_t rest = ms - days * 86400000;
    LocalTime t;
    CivilFromDays(days, t.year, t.month, t.day);
    t.hour = static_cast<int>(rest / 3600000);
    rest %= 3600000;
    t.minute = static_cast<int>(rest / 60000);
    rest %= 60000;
    t.second = static_cast<int>(rest / 1000);
    t.millisecond = static_cast<int>(rest % 1000);
    return t;
}

std::int64_t MillisecondsOfMachineLocal(const LocalTime& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    // -1 lets mktime find out whether summer time applies on that date; 0 would read summer times
    // as standard time.
    tm.tm_isdst = -1;
    const std::time_t s = std::mktime(&tm);
    // mktime returns -1 for a time it cannot represent. The time is then read as UTC, so the
    // caller still gets a value.
    if (s == static_cast<std::time_t>(-1)) return ZonedTime{t, 0}.UtcMilliseconds();
    return static_cast<std::int64_t>(s) * 1000 + t.millisecond;
}

int MachineOffsetAt(std::int64_t ms) {
    const std::time_t s = static_cast<std::time_t>(FloorDiv(ms, 1000));
    std::tm tm{};
    localtime_r(&s, &tm);
    return static_cast<int>(tm.tm_gmtoff / 60);
}

std::string FormatOffset(int offsetMinutes) {
    const int a = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char buf[16];
    // The sign is printed apart from the hours, because -30 minutes has 0 hours and would lose it:
    // the result is "-00:30".
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", offsetMinutes < 0 ? '-' : '+', a / 60, a % 60);
    return buf;
}

std::string InstantOfWindowValue(const std::string& value) {
    LocalTime t;
    std::string_view rest;
    // Text that does not start with a date is handed back unchanged.
    if (!ParseDate(value, t)) return value;
    // A date alone keeps the zero clock of a new LocalTime and so means local midnight. In a zone
    // at +01:00, "2026-12-14" becomes "2026-12-13 23:00:00.000".
    if (value.size() > 11) ParseClock(std::string_view(value).substr(11), t, false, rest);
    return FormatTime(UtcFromMilliseconds(MillisecondsOfMachineLocal(t)));
}

}  // namespace results
