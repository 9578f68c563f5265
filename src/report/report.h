// The test report "Tarvotestreport.csv": its lines, numbering and rollover.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/report_format.h"
#include "platform/system.h"
#include "platform/win_types.h"
#include "state/station_state.h"

namespace station {

// The report's form (its header, columns, line rules and file names) is in
// format/report_format.h; this is how the station keeps its report.
constexpr std::size_t kReportRolloverLines = 1000;

// Index of the first test line: 1 after a header (or any other first line),
// 0 when the first line is itself a test line that lost its header.
std::size_t FirstTestLine(const std::vector<std::string>& lines);

// One more than the Over value of the last numbered line, 0 when there is
// none. Lines whose Over field is neither "*" nor a decimal number are
// passed over.
std::int64_t NextSequenceNumber(const std::vector<std::string>& lines);

// "%02d%02d%02d%02d": month, day, hour, minute.
std::string ReportTimeField(const SYSTEMTIME& t);
// The name of the report's archive rolled over at `t` (its minute).
std::string ArchiveFileName(const SYSTEMTIME& t);
// `t` as the names of archives and side files carry it.
FileStamp FileStampOf(const SYSTEMTIME& t);

// The line of a finished test, from the stored fields.
std::string BuildReportLine(const StationState& st, std::int64_t number, const SYSTEMTIME& t);
// Its result fields after Time (each followed by a comma).
std::string ResultFields(const StationState& st);
// Whether each result column passes, in the columns' order.
std::array<bool, kResultColumnCount> ColumnResults(const StationState& st);

// The report's new lines after appending `line` (header repaired: a first
// line that is not the header is replaced by it, unless it is a test line,
// which is kept behind the header).
std::vector<std::string> AppendReportLine(const std::vector<std::string>& lines, const std::string& line);

// Whether a line after the header begins with `serial` (its first six
// characters, or the whole line when shorter).
bool ReportHasSerial(const std::vector<std::string>& lines, const std::string& serial);

// Whether the report in the working directory already has `serial`; false
// when there is no report. Throws FileError when it cannot be read.
bool CheckRepeatSerial(FileSystem& files, const std::string& serial);

// Appends the line of the finished test in `st` to the report (numbered,
// timed now), rolling it over into an archive at 1000 lines. Throws
// FileError when the report cannot be read or written; it is then unchanged.
void WriteReportLine(FileSystem& files, Clock& clock, const StationState& st);

// Appends one line built by `lineOf(number)` to the report, numbered on
// from the report, rolling it over at 1000 lines into the archive at
// `*archivePath` (chosen by `chooseArchive` when empty and kept there, so
// that a retry after a failed emptying writes the same archive). Returns the
// line written. Throws FileError; the report is then unchanged.
std::string AppendToReport(FileSystem& files, const std::function<std::string(std::int64_t)>& lineOf,
                           std::optional<std::string>& archivePath,
                           const std::function<std::string()>& chooseArchive);

}  // namespace station
