/*
 * Turns a health snapshot of the line into alarms with display text and a start time.
 * EvaluateAlarms works from the snapshot alone and tests each station for idleness, a run of
 * failures and low first-pass yield, so one station can raise several alarms at once. LineAlarms
 * calls it first, then appends the drift alarms, which need the database.
 */
#include "alarms.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "board_config.h"
#include "spc_report.h"

namespace results {

namespace {

std::string Clock(const std::string& stored) {
    // "YYYY-MM-DD HH:MM[:SS...]" -> "HH:MM[:SS]"
    return stored.size() > 11 ? stored.substr(11, std::min<std::size_t>(8, stored.size() - 11)) : stored;
}

// Text that ParseMoment can't read is passed through unchanged, so the alarm still carries a
// start.
std::string Seconds(const std::string& stored) {
    if (const auto t = ParseMoment(stored)) return SecondText(ToCivilMs(*t));
    return stored;
}

// The gap is in percentage points, and a window with too few units is never low. The 1e-9 absorbs
// rounding: 0.95 against 0.90 gives slightly under 5 in floating point, yet must still meet a gap
// of 5.
bool YieldLow(const YieldWindow& w, double line, const BoardConfig& c) {
    const auto y = w.Yield();
    return w.units >= c.yieldMinUnits && y && (line - *y) * 100.0 >= c.yieldGap - 1e-9;
}

}  // namespace

std::string PercentText(double share) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %%", share * 100.0);
    return buf;
}

std::vector<Alarm> EvaluateAlarms(const LineHealth& health) {
    std::vector<Alarm> alarms;
    const BoardConfig& c = health.config;
    const auto lineYield = health.line.window.Yield();
    for (const StationHealth& s : health.stations) {
        if (s.state == StationState::kIdle && s.last) {
            Alarm a{s.station, AlarmKind::kIdle, "", ""};
            if (const auto last = ParseMoment(s.last->testedAt)) {
                // The alarm starts when the allowed idle time ran out, counted in working time,
                // not at the last test. If that test's time can't be parsed, since stays empty.
                a.since = SecondText(AfterWorkingTime(c, ToCivilMs(*last), c.idleMinutes * kMinuteMs));
            }
            const long minutes = std::lround(std::floor(s.idleMinutes.value_or(0)));
            a.text = s.station + ": no test for " + std::to_string(minutes) +
                     (minutes == 1 ? " minute" : " minutes") + " (last test " + Clock(s.last->testedAt) +
                     (s.last->serial.empty() ? "" : ", unit " + s.last->serial) + ", " + s.last->verdict + ")";
            alarms.push_back(a);
        }
        if (s.runSince && s.state != StationState::kOffShift && s.state != StationState::kNotStarted) {
            Alarm a{s.station, AlarmKind::kFailures, Seconds(*s.runSince), ""};
            std::string items;
            for (const ItemCount& i : s.failureItems) {
                if (!items.empty()) items += ", ";
                items += i.item;
                // In a run of 3, an item that failed 3 times reads "in every one" and one that
                // failed twice gets " 2"; a single failure needs no count.
                if (s.consecutiveFailures > 1) {
                    items += i.count == s.consecutiveFailures ? " in every one" : " " + std::to_string(i.count);
                }
            }
            a.text = s.station + ": " +
                     (s.consecutiveFailures == 1 ? std::string("a failed test")
                                                 : std::to_string(s.consecutiveFailures) + " failed tests in a row") +
                     (items.empty() ? "" : " (" + items + ")") + "; last " + s.last->serial + " at " +
                     Clock(s.last->testedAt);
            alarms.push_back(a);
        }
        if (lineYield && (s.state == StationState::kTesting || s.state == StationState::kIdle) &&
            YieldLow(s.window, *lineYield, c)) {
            // Since the newest unit of the oldest window, sliding back from
            // now, that is still low.
            std::string since = s.slides.front().newest;
            // Every slide is held against the line's present yield. Low, low, fine, low stops at
            // the third, so since comes from the second.
            for (const HealthSlide& slide : s.slides) {
                if (!YieldLow(slide.window, *lineYield, c)) break;
                since = slide.newest;
            }
            Alarm a{s.station, AlarmKind::kYield, Seconds(since), ""};
            a.text = s.station + ": first-pass yield " + PercentText(*s.window.Yield()) + " over its last " +
                     std::to_string(s.window.units) + " units (" + std::to_string(s.window.passed) +
                     " passed), the line's " + PercentText(*lineYield);
            alarms.push_back(a);
        }
    }
    return alarms;
}

std::vector<Alarm> LineAlarms(Database& db, const LineHealth& health) {
    std::vector<Alarm> alarms = EvaluateAlarms(health);
    // Drift is evaluated at the snapshot's own time, keeping both kinds of alarm on the same
    // moment.
    for (const StationDrift& d : DriftByStation(DriftAlarms(db, SecondText(health.at)))) {
        alarms.push_back({d.station, AlarmKind::kDrift, d.since, d.text});
    }
    return alarms;
}

}  // namespace results
