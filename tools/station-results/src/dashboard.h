// The dashboard: one self-contained HTML page (Chart.js inlined, no network
// needed) with the yield per hour and station, the failure Pareto and the
// rest-offset histogram.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "queries.h"
#include "unit_view.h"

namespace results {

// Debian's libjs-chart.js.
inline constexpr const char* kDefaultChartJs = "/usr/share/javascript/chart.js/chart.min.js";

// The page, with `chartJs` (the library's source) inlined. `analyses`
// (SpcViewsData: the control charts, capability and failures by item) go
// into the page's data beside the summary's, and their views below it.
// Every unit the page names opens its unit view, with the data `units`
// gives embedded (`prepared`: units made ahead, taken from there).
std::string RenderDashboard(const Summary& s, const std::string& chartJs, const std::string& generatedAt,
                            nlohmann::json analyses = nullptr, const UnitLookup& units = {},
                            const PreparedUnits* prepared = nullptr);

}  // namespace results
