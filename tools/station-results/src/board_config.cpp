/*
 * Converts between clock texts and civil milliseconds, reads the board's settings, and does the
 * arithmetic on shifts and breaks. Settings from a file and from the command line both end in
 * ApplySetting, which checks a value before storing it. Shifts and breaks are kept as minutes of a
 * day; ForEachOccurrence lays them out on real dates as half-open spans of milliseconds. PeriodAt,
 * BreakTimeBetween and AfterWorkingTime are built on those spans and keep no state between calls.
 */
#include "board_config.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <stdexcept>

#include "output.h"

namespace results {

namespace {

// Minutes since midnight, so "07:30" gives 450. Both parts need two digits: "7:30" and "24:00" are
// refused.
std::optional<int> ParseClockMinutes(std::string_view text) {
    if (text.size() != 5 || text[2] != ':') return std::nullopt;
    const auto h = ParseDigits(text.substr(0, 2));
    const auto m = ParseDigits(text.substr(3, 2));
    if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
    return *h * 60 + *m;
}

std::string Trim(std::string s) {
    // The carriage return is included so that settings files with Windows line ends read the same.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.back())) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && blank(s[i])) ++i;
    return s.substr(i);
}

int WholeNumber(const std::string& name, const std::string& value, int least) {
    const auto n = ParseDigits(value);
    if (!n || *n < least) {
        throw std::invalid_argument(name + " '" + value + "' is not a whole number of at least " + std::to_string(least));
    }
    return *n;
}

// The span's occurrences that can touch [from, to): starting the day before
// `from` up to the day of `to`.
template <typename F>
void ForEachOccurrence(const std::vector<DailySpan>& spans, CivilMs from, CivilMs to, F f) {
    // One day early, because a span over midnight may have begun the day before: at 02:00 a
    // 22:00-06:00 shift is yesterday's occurrence. Some spans passed to f can therefore miss the
    // range, and each caller tests or clips them.
    const CivilMs firstDay = (from / kDayMs - 1) * kDayMs;
    for (CivilMs day = firstDay; day <= to; day += kDayMs) {
        for (const DailySpan& s : spans) {
            const CivilMs b = day + s.from * kMinuteMs;
            // An end not after the start belongs to the next day: 22:00-06:00 ends at minute 360 +
            // 1440 = 1800 counted from the day it starts.
            const CivilMs e = day + (s.to > s.from ? s.to : s.to + 24 * 60) * kMinuteMs;
            f(b, e);
        }
    }
}

}  // namespace

CivilMs ToCivilMs(const LocalTime& t) {
    return DaysFromCivil(t.year, t.month, t.day) * kDayMs +
           ((t.hour * 60 + t.minute) * 60 + t.second) * 1000LL + t.millisecond;
}

LocalTime FromCivilMs(CivilMs ms) {
    std::int64_t days = ms / kDayMs;
    CivilMs rest = ms % kDayMs;
    // Division rounds towards zero, so a moment before 1970 leaves a negative rest. Borrowing a
    // day mends that: -1 becomes day -1 with 86399999 ms, which is 23:59:59.999.
    if (rest < 0) {
        rest += kDayMs;
        --days;
    }
    LocalTime t;
    CivilFromDays(days, t.year, t.month, t.day);
    t.hour = static_cast<int>(rest / 3'600'000);
    t.minute = static_cast<int>(rest / 60'000 % 60);
    t.second = static_cast<int>(rest / 1000 % 60);
    t.millisecond = static_cast<int>(rest % 1000);
    return t;
}

// Reads from left to right and returns as soon as the text ends after a complete part, so the
// accepted lengths are 10, 16, 19 and 23 characters. Anything left over makes the whole text
// invalid.
std::optional<LocalTime> ParseMoment(std::string_view text) {
    LocalTime t;
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const auto y = ParseDigits(text.substr(0, 4)), mo = ParseDigits(text.substr(5, 2)), d = ParseDigits(text.substr(8, 2));
    if (!y || !mo || !d || !IsValidDate(*y, *mo, *d)) return std::nullopt;
    t.year = *y;
    t.month = *mo;
    t.day = *d;
    if (text.size() == 10) return t;
    if ((text[10] != ' ' && text[10] != 'T') || text.size() < 16) return std::nullopt;
    const auto minutes = ParseClockMinutes(text.substr(11, 5));
    if (!minutes) return std::nullopt;
    t.hour = *minutes / 60;
    t.minute = *minutes % 60;
    std::string_view rest = text.substr(16);
    if (rest.empty()) return t;
    if (rest.size() < 3 || rest[0] != ':') return std::nullopt;
    const auto s = ParseDigits(rest.substr(1, 2));
    if (!s || *s > 59) return std::nullopt;
    t.second = *s;
    rest = rest.substr(3);
    if (rest.empty()) return t;
    // Milliseconds need exactly three digits, so ".5" is refused rather than read as 5 ms.
    if (rest.size() != 4 || rest[0] != '.') return std::nullopt;
    const auto ms = ParseDigits(rest.substr(1));
    if (!ms) return std::nullopt;
    t.millisecond = *ms;
    return t;
}

CivilMs NowCivilMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Local time is worked out for whole seconds; the milliseconds are added afterwards, rounded
    // down.
    return ToCivilMs(LocalFromTimeT(ts.tv_sec)) + ts.tv_nsec / 1'000'000;
}

std::string MomentText(CivilMs ms) { return FormatTime(FromCivilMs(ms)); }

// Cuts off ".mmm" without rounding, so 10:00:59.999 shows as 10:00:59.
std::string SecondText(CivilMs ms) { return MomentText(ms).substr(0, 19); }

std::string DailySpan::Text() const {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d:%02d-%02d:%02d", from / 60, from % 60, to / 60, to % 60);
    return buf;
}

std::optional<DailySpan> ParseDailySpan(std::string_view text) {
    if (text.size() != 11 || text[5] != '-') return std::nullopt;
    const auto from = ParseClockMinutes(text.substr(0, 5)), to = ParseClockMinutes(text.substr(6, 5));
    // Equal ends are refused because ForEachOccurrence would stretch them to a full 24 hours. A
    // span up to midnight is written with 00:00 as its end, such as 16:00-00:00.
    if (!from || !to || *from == *to) return std::nullopt;
    return DailySpan{*from, *to};
}

bool IsSetting(const std::string& name) {
    // Has to list the same names as ApplySetting. A name missing here would work in a settings
    // file but be an unknown option on the command line.
    static const char* const kNames[] = {"idle-minutes", "failure-run", "yield-window", "yield-min-units",
                                         "yield-gap", "shift", "break"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

void ApplySetting(BoardConfig& c, const std::string& name, const std::string& value) {
    if (name == "idle-minutes") {
        c.idleMinutes = WholeNumber(name, value, 1);
    } else if (name == "failure-run") {
        c.failureRun = WholeNumber(name, value, 1);
    } else if (name == "yield-window") {
        c.yieldWindow = WholeNumber(name, value, 1);
    } else if (name == "yield-min-units") {
        c.yieldMinUnits = WholeNumber(name, value, 1);
    } else if (name == "yield-gap") {
        std::size_t used = 0;
        // Starts out of range, so a text std::stod cannot read fails the check below along with
        // the rest.
        double gap = -1;
        try {
            gap = std::stod(value, &used);
        } catch (const std::exception&) {
        }
        // The length test catches trailing text: "15%" stops after 2 of 3 characters. Writing the
        // range as a negated "inside" also refuses NaN, for which both comparisons are false.
        if (used != value.size() || !(gap >= 0 && gap <= 100)) {
            throw std::invalid_argument("yield-gap '" + value + "' is not a number of percentage points (0 to 100)");
        }
        c.yieldGap = gap;
    } else if (name == "shift" || name == "break") {
        const auto span = ParseDailySpan(value);
        if (!span) throw std::invalid_argument(name + " '" + value + "' is not HH:MM-HH:MM");
        (name == "shift" ? c.shifts : c.breaks).push_back(*span);
    } else {
        throw std::invalid_argument("unknown setting '" + name + "'");
    }
}

// Lines take effect as they are read, so when a bad one throws, the settings before it are already
// in config.
void ReadSettingsFile(BoardConfig& config, const std::string& path) {
    // A file that cannot be read is no wrong call (std::runtime_error from
    // ReadTextFile); a bad line in it is (std::invalid_argument).
    std::istringstream in(ReadTextFile(path));
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counted before blank and comment lines are skipped, so the number in a message matches
        // the one in an editor.
        ++number;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        line = Trim(line);
        if (line.empty()) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) throw std::invalid_argument(where + "not NAME = VALUE");
        try {
            ApplySetting(config, Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument(where + e.what());
        }
    }
}

// Every line has the NAME = VALUE form that ReadSettingsFile accepts; %g writes 15.0 as "15".
std::string SettingsText(const BoardConfig& c) {
    char gap[32];
    std::snprintf(gap, sizeof gap, "%g", c.yieldGap);
    std::string out = "idle-minutes = " + std::to_string(c.idleMinutes) + "\nfailure-run = " +
                      std::to_string(c.failureRun) + "\nyield-window = " + std::to_string(c.yieldWindow) +
                      "\nyield-min-units = " + std::to_string(c.yieldMinUnits) + "\nyield-gap = " + gap + "\n";
    for (const auto& s : c.shifts) out += "shift = " + s.Text() + "\n";
    for (const auto& b : c.breaks) out += "break = " + b.Text() + "\n";
    return out;
}

Period PeriodAt(const BoardConfig& config, CivilMs at) {
    Period p;
    if (config.shifts.empty()) {
        // Midnight at or before the moment. The second modulo keeps the remainder positive for
        // moments before 1970.
        p.start = at - ((at % kDayMs) + kDayMs) % kDayMs;
    } else {
        p.onShift = false;
        // The latest-starting shift occurrence that holds `at`.
        ForEachOccurrence(config.shifts, at, at, [&](CivilMs b, CivilMs e) {
            // With shifts 06:00-14:00 and 13:00-21:00, 13:30 lies in both and the period starts at
            // 13:00. The end is exclusive, so 14:00 sharp no longer belongs to the first.
            if (b <= at && at < e && (!p.onShift || b > p.start)) {
                p.onShift = true;
                p.start = b;
            }
        });
        // Outside the shifts the period has no length: it starts at the moment itself.
        if (!p.onShift) p.start = at;
    }
    ForEachOccurrence(config.breaks, at, at, [&](CivilMs b, CivilMs e) {
        if (b <= at && at < e) p.onBreak = true;
    });
    return p;
}

CivilMs BreakTimeBetween(const BoardConfig& config, CivilMs from, CivilMs to) {
    if (to <= from || config.breaks.empty()) return 0;
    // Merge the occurrences first: two breaks may overlap.
    std::vector<std::pair<CivilMs, CivilMs>> spans;
    ForEachOccurrence(config.breaks, from, to, [&](CivilMs b, CivilMs e) {
        b = std::max(b, from);
        e = std::min(e, to);
        if (b < e) spans.emplace_back(b, e);
    });
    std::sort(spans.begin(), spans.end());
    // Everything before reached is already counted. Breaks 10:00-10:15 and 10:10-10:30 add 15
    // minutes each, the second from 10:15 on, 30 in all and not 35.
    CivilMs total = 0, reached = from;
    for (const auto& [b, e] : spans) {
        const CivilMs start = std::max(b, reached);
        if (e > start) total += e - start;
        reached = std::max(reached, e);
    }
    return total;
}

CivilMs AfterWorkingTime(const BoardConfig& config, CivilMs from, CivilMs length) {
    std::vector<std::pair<CivilMs, CivilMs>> spans;
    // Breaks within the next days are enough: a day has working time unless
    // breaks fill it.
    ForEachOccurrence(config.breaks, from, from + length + 3 * kDayMs, [&](CivilMs b, CivilMs e) {
        // The end is not clipped, since the result may lie past it. A break already running at
        // from is cut to start there and so yields no working time.
        if (e > from) spans.emplace_back(std::max(b, from), e);
    });
    // Occurrences come day by day in the order of the settings, not by start time, and the walk
    // below needs them by start.
    std::sort(spans.begin(), spans.end());
    CivilMs cursor = from, remaining = length;
    for (const auto& [b, e] : spans) {
        if (e <= cursor) continue;
        if (b > cursor) {
            // Starting at 09:55 with 10 minutes and a break 10:00-10:15, 5 minutes pass before the
            // break and 5 remain, so the result is 10:20. A length that runs out exactly as a
            // break begins returns the break's start.
            if (b - cursor >= remaining) return cursor + remaining;
            remaining -= b - cursor;
        }
        cursor = std::max(cursor, e);
    }
    return cursor + remaining;
}

}  // namespace results
