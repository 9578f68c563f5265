// The answers of the analyses (`spc`, `drift`, `failures`, `limits`) as
// tables for scripts: what --csv writes, one table at a time (--table), and
// where a JSON list has the same rows, what --json writes too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "failures.h"
#include "output.h"
#include "spc_report.h"
#include "what_if.h"

namespace results {

// The tables --csv can write for a command (`suggest`: limits --suggest),
// the default first.
std::vector<std::string> AnalysisTableNames(const std::string& command, bool suggest);

// spc: "charts" (one row per station and measure: limits and baseline),
// "points" (every point with the rules it breaks), "p" (each station's
// failure-rate samples) or "capability".
DataTable SpcTable(const SpcReport& report, std::string_view table);

// drift at `at`: "alarms" (one per chart) or "stations" (one per station).
DataTable DriftTable(const std::string& at, const std::vector<DriftAlarm>& alarms, std::string_view table);

// failures: "items" (most failures first, a column per station), "stations"
// (failed units per station) or "passed" (the units that failed at a
// station and passed on another later).
DataTable FailuresTable(const FailureReport& report, std::string_view table);

// limits: "flipped" (the units whose verdict flips), "directions" (the
// flips per direction) or "totals" (one row: tests judged, first-pass
// yield before and after).
DataTable WhatIfTable(const WhatIf& w, std::string_view table);
// limits --suggest: each direction's suggested edge.
DataTable SuggestionTable(const Suggestion& s);

}  // namespace results
