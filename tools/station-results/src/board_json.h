// The line board's answers as JSON: the same contents for `stations --json`,
// `alarms --json`, the HTTP API and the line page (whose summary is
// `summary --json`'s, data_output.h).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "alarms.h"
#include "health.h"
#include "queries.h"

namespace results {

nlohmann::json HealthJson(const LineHealth& health);
nlohmann::json AlarmJson(const Alarm& alarm);
nlohmann::json AlarmsJson(CivilMs at, const std::vector<Alarm>& alarms);
nlohmann::json RecentJson(const std::vector<RecentTest>& tests);
nlohmann::json BoardUnitJson(const std::string& serial, const std::vector<UnitTest>& tests);

// JSON text with invalid UTF-8 replaced (names come from stations' files).
std::string JsonText(const nlohmann::json& j, int indent = -1);

// `stations` and `alarms` as plain text tables.
std::string FormatStations(const LineHealth& health);
std::string FormatAlarms(CivilMs at, const std::vector<Alarm>& alarms);

}  // namespace results
