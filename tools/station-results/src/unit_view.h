// The unit view, on the dashboard and on the line page: a unit's whole
// history on the line, its margins per stick and direction, and for each test
// with a record both sticks' paths through the button stage drawn over the
// windows in force.
//
// Both pages show serials as <a class="serial" data-serial="...">TEXT</a>
// (the text set as text, never as markup); the view's script installs one
// click handler on the document for every such link, wherever on the page
// it is and whoever drew it, and opens the unit in a dialog (closed with Esc
// or its button; `#unit=SERIAL` in the address opens it too). The data comes
// from /api/units/SERIAL on the line page and from the units embedded in the
// dashboard.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "queries.h"

namespace results {

// What the view shows of a test beyond its history row, added to each test
// of `unit --json` and of /api/units/SERIAL (docs/results-json.md):
// `reason`, `failed_items`, `windows`, `margins`, `paths`, `path_problem`.
// The record is read with simdjson where it reads the line as
// nlohmann/json would, else by the full reading (UnitTestMeasuresSlowly,
// which decides the rest and which the tests compare it with).
nlohmann::json UnitTestMeasures(const UnitTest& t);
nlohmann::json UnitTestMeasuresSlowly(const UnitTest& t);

// A serial as both pages link it, for HTML written by the server: text and
// attribute escaped; "" gives "(no serial)" as plain text.
std::string SerialLinkHtml(const std::string& serial);

// Every string value of a key named "serial" anywhere in `data`, each once,
// in the order met (objects' keys in their stored order); "" is left out.
std::vector<std::string> SerialsIn(const nlohmann::json& data);

// Units' tests, newest first, as UnitsTests gives them: each serial's in
// the order asked.
using UnitLookup = std::function<std::vector<std::vector<UnitTest>>(const std::vector<std::string>& serials)>;

// The dashboard embeds at most this many units, and stops early once their
// data passes kMostEmbeddedBytes, so that a page of a long period stays a
// page a browser opens; the page says so when units were left out.
inline constexpr std::size_t kMostEmbeddedUnits = 2000;
inline constexpr std::size_t kMostEmbeddedBytes = 64u << 20;

struct DashboardUnitParts {
    std::string note;     // HTML to show near the top when units were left out, else ""
    std::string scripts;  // the units' data and the view's script, for the end of the body
};
// Units looked up and written ahead: the JSON text of each (as
// /api/units/SERIAL would answer) by serial.
using PreparedUnits = std::map<std::string, std::string>;
// The first units of `serials` that the dashboard would embed, made ahead
// (on a connection of their own while the rest of the page is read, say).
PreparedUnits PrepareUnits(const std::vector<std::string>& serials, const UnitLookup& lookup,
                           std::size_t mostUnits = kMostEmbeddedUnits, std::size_t mostBytes = kMostEmbeddedBytes);

// The units named anywhere in the page's data (`pageData`), each embedded
// once (as /api/units/SERIAL would answer; from `prepared` where it holds
// them), and the view's script. Without `lookup` nothing is embedded and
// the view says so.
DashboardUnitParts DashboardUnitView(const nlohmann::json& pageData, const UnitLookup& lookup,
                                     std::size_t mostUnits = kMostEmbeddedUnits,
                                     std::size_t mostBytes = kMostEmbeddedBytes,
                                     const PreparedUnits* prepared = nullptr);

// The view's script (its style included), served as /unit-view.js by
// `serve` and inlined in the dashboard. It holds no "</".
extern const char* const kUnitViewScript;

}  // namespace results
