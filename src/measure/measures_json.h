// A unit's measures in its record (one line of Tarvotestreport.jsonl), and
// what a reader takes back from a record to re-judge it.
#pragma once

#include <nlohmann/json.hpp>

#include "measure/unit_measures.h"

namespace station {

// Adds the measures to a unit record built by BuildUnitRecord (its
// "stages", "triggers", "sticks" and "verdict"): the old fields stay as
// they are, new ones are added (see docs/records.md).
void AddMeasures(nlohmann::ordered_json& record, const UnitMeasures& measures);

// The windows of a record's "limits" ("L_LEFT": [MIN_X, MAX_X, MIN_Y,
// MAX_Y], ...). Throws std::invalid_argument saying which is missing or bad.
WindowBounds WindowsFromRecord(const nlohmann::json& limits);

// A record's paths of stick "L" or "R" (its "path": slot -> encoded path).
// Throws std::invalid_argument saying which is bad.
SlotPaths PathsFromRecord(const nlohmann::json& stick);

}  // namespace station
