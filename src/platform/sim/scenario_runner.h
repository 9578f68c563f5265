// station-sim: runs the whole station on the simulated platform from a script.
//
//   station-sim SCRIPT [--dir DIR] [--out OUT] [--start YYYY-MM-DDTHH:MM:SS]
//
// DIR is the station's working directory (padset.ini, the report; default the
// current directory), OUT receives the snapshots and final.json (default DIR),
// --start is the local time at virtual time 0 (default 2011-03-07T09:05:00).
// docs/scenarios.md is the user's description.
#pragma once

#include <optional>
#include <ostream>
#include <string_view>

#include "platform/win_types.h"

namespace station::sim {

// Exit status: 0 when the script was valid and ran (whatever the station
// did), 2 for a bad command line or script (nothing run, nothing written),
// 1 when an output file could not be written.
int RunScenario(int argc, char** argv, std::ostream& err);

// "YYYY-MM-DDTHH:MM:SS" as a local time (with its day of the week), or
// nullopt when it is not exactly that form or not a real date and time.
std::optional<SYSTEMTIME> ParseStartTime(std::string_view text);

}  // namespace station::sim
