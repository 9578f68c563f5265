// The line's alarms as rules evaluated at a moment over the data up to it:
// each alarm that stands then, since when it stands and a text a person can
// act on. Replaying a past moment (`alarms --at`) gives what the board
// showed then.
#pragma once

#include <string>
#include <vector>

#include "database.h"
#include "health.h"

namespace results {

struct AlarmKind {
    static constexpr const char* kIdle = "idle";            // stopped testing
    static constexpr const char* kFailures = "failures";    // a run of failures
    static constexpr const char* kYield = "yield";          // rolling first-pass yield well below the line's
    static constexpr const char* kDrift = "drift";          // a control chart rule fired on the newest units
};

struct Alarm {
    std::string station, kind;
    std::string since;  // "YYYY-MM-DD HH:MM:SS", station local time
    std::string text;
    // Identity across evaluations: a station has at most one alarm of a kind.
    std::string Key() const { return station + "\n" + kind; }
};

// The alarms standing at the health's moment, by station and kind. Outside
// the shifts nothing stands; in a planned break only a run of failures (the
// units stay failed).
std::vector<Alarm> EvaluateAlarms(const LineHealth& health);

// The line's alarms: those above and, per station, a drift alarm when a
// control chart's rule fires on its newest units (see DriftAlarms), as one
// list by station and kind.
std::vector<Alarm> LineAlarms(Database& db, const LineHealth& health);

// "95.0 %" with one decimal.
std::string PercentText(double share);

}  // namespace results
