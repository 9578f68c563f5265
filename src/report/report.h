// The test report "Tarvotestreport.csv": its lines, numbering and rollover.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/station_state.h"
#include "platform/win_types.h"

namespace station {

constexpr const char* kReportFileName = "Tarvotestreport.csv";
constexpr const char* kReportHeader =
    "ID,Over,Time,DUP,DOWN,LEFT,RIGHT,START,BACK,LTHUMB,RTHUMB,LB,RB,A,B,X,Y,LT,RT,L3DVR,R3DVR,Vibration,Audio,LED";
constexpr std::size_t kReportFields = 24;
constexpr std::size_t kReportRolloverLines = 1000;

// CR LF, a lone CR and a lone LF each end a line; a last line without a
// break counts; a final break starts no further line.
std::vector<std::string> SplitReportLines(std::string_view content);
// Every line followed by CR LF.
std::string JoinReportLines(const std::vector<std::string>& lines);

// A line of the station's own form: 24 fields each followed by a comma, the
// second "*" or a decimal number.
bool IsTestLine(std::string_view line);

// Index of the first test line: 1 after a header (or any other first line),
// 0 when the first line is itself a test line that lost its header.
std::size_t FirstTestLine(const std::vector<std::string>& lines);

// One more than the Over value of the last numbered line, 0 when there is
// none. Lines whose Over field is neither "*" nor a decimal number are
// passed over.
std::int64_t NextSequenceNumber(const std::vector<std::string>& lines);

// "%02d%02d%02d%02d": month, day, hour, minute.
std::string ReportTimeField(const SYSTEMTIME& t);
// "%04d%02d%02d%02d%02d.csv": year, month, day, hour, minute.
std::string ArchiveFileName(const SYSTEMTIME& t);

// The line of a finished test, from the stored fields.
std::string BuildReportLine(const StationState& st, std::int64_t number, const SYSTEMTIME& t);

// The report's new lines after appending `line` (header repaired: a first
// line that is not the header is replaced by it, unless it is a test line,
// which is kept behind the header).
std::vector<std::string> AppendReportLine(const std::vector<std::string>& lines, const std::string& line);

// Whether a line after the header begins with `serial` (its first six
// characters, or the whole line when shorter).
bool ReportHasSerial(const std::vector<std::string>& lines, const std::string& serial);

}  // namespace station
