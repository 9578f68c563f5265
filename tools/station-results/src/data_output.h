// The answers of `unit`, `summary`, `stations` and `alarms` for scripts, as
// JSON and as CSV. The
// field names are described in docs/results-json.md; they stay as they are
// (new fields may be added).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "alarms.h"
#include "health.h"
#include "output.h"
#include "queries.h"

namespace results {

// {"serial": ..., "tests": [...]}, the tests newest first.
nlohmann::json UnitJson(const std::string& serial, const std::vector<UnitTest>& tests);
// One row per test, the serial in the first column.
DataTable UnitTable(const std::string& serial, const std::vector<UnitTest>& tests);

nlohmann::json SummaryJson(const Summary& s);

// The tables of a summary that --csv can write, one at a time.
enum class SummaryTable { Counts, Pareto, Rest, NearDeadZone };
std::optional<SummaryTable> ParseSummaryTable(std::string_view name);
// "counts", "pareto", "rest", "near".
std::vector<std::string> SummaryTableNames();
DataTable SummaryData(const Summary& s, SummaryTable table);

// `stations --csv`: one row per station, the moment in the first column.
DataTable StationsTable(const LineHealth& health);
// `alarms --csv`: one row per alarm, the moment in the first column.
DataTable AlarmsTable(CivilMs at, const std::vector<Alarm>& alarms);

}  // namespace results
