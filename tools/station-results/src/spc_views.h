// The control charts, the capability table, the failures by test item and
// the "failed here, passed elsewhere" table as the dashboard and the live
// line page show them: one script (its style inside) for both pages, drawn
// from the JSON of `spc --json` and `failures --json`. On the dashboard the
// script finds that JSON in the page's data (keys "spc" and "failures"); on
// the live page it fetches it from /api/spc and /api/failures.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "database.h"
#include "measures.h"

namespace results {

// The script. It holds no "</" (it goes inside a <script> element as it is)
// and sets every text from the data as text, never as markup; serials are
// links <a class="serial" data-serial="..."> for the unit view to open.
extern const char* const kSpcViewsScript;

// The dashboard's data for the views: {"spc": ..., "failures": ...}, the
// same JSON as the commands give with --json over `period` (the p-chart per
// day with `perDay`, else per hour), the charts' points in columns
// (ChartPoints::Columns in spc_report.h: a third of the bytes and of the
// work for a long period's tens of thousands of points).
// The views chart each station's newest mostTests finished tests of the
// period at most (by default kMostDashboardChartTests: two days of a
// station that tests a unit a minute around the clock, a day of one that
// tests a unit every 30 s), limits from the first points charted, so that
// the page of a long period stays one that a browser opens and is made in
// a moment (`dashboard --chart-tests` takes more). With a station cut so,
// "spc" carries "newest": {"most": N, "stations": {STATION: tested_at of
// its oldest charted test}}, and the page says so.
inline constexpr std::size_t kMostDashboardChartTests = 3000;
nlohmann::json SpcViewsData(Database& db, const TestPeriod& period, bool perDay,
                            std::size_t mostTests = kMostDashboardChartTests);

// SpcViewsData in two steps, so that a caller can read the rest (the
// summary, the failures) meanwhile on other connections: the tests the
// views chart, which do not depend on how the p-chart is binned, then the
// JSON from them and from `failures` (FailuresJson over the period).
struct SpcViewsTests {
    TestPeriod period;
    std::size_t most = kMostDashboardChartTests;
    std::map<std::string, std::string> newestFrom;  // the stations cut to their newest tests
    std::vector<MeasuredTest> tests;
};
SpcViewsTests ReadSpcViewsTests(Database& db, const TestPeriod& period,
                                std::size_t mostTests = kMostDashboardChartTests);
nlohmann::json SpcViewsJson(const SpcViewsTests& charted, bool perDay, nlohmann::json failures);

}  // namespace results
