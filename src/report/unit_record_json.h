// A unit's record as one line of Tarvotestreport.jsonl.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "format/report_format.h"
#include "state/station_state.h"
#include "report/unit_recorder.h"

namespace station {

// "2026-12-15T09:41:45.123+01:00"
std::string IsoTime(const RecordTime& t);

// The record of the test in `st` as it stands: verdict "PASS", "FAIL" or
// "ABORTED", ended at `end`. "over" and "report_line" are null until the
// report line is written.
nlohmann::ordered_json BuildUnitRecord(const UnitRecord& record, const StationState& st, const std::string& verdict,
                                       const RecordTime& end);

// The program version the records carry.
const char* ProgramVersion();

}  // namespace station
