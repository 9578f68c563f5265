// The station's CSV report: its lines, its test lines and the file names of
// the report, its archives and its side files.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "civil_time.h"
#include "format/report_format.h"

namespace results {

// The report's form is the station's own (format/report_format.h).
inline constexpr std::string_view kReportFile = station::kReportFileName;
inline constexpr std::string_view kRecordFile = station::kRecordFileName;
inline constexpr std::string_view kReportHeader = station::kReportHeaderText;
inline constexpr std::size_t kResultCount = station::kResultColumnCount;
// The result columns of the report, in the header's order.
inline constexpr const std::array<std::string_view, kResultCount>& kResultColumns = station::kResultColumnNames;

// CR LF, a lone CR and a lone LF each end a line; a last line without a
// break counts; a final break starts no further line.
inline std::vector<std::string> SplitCsvLines(std::string_view content) { return station::SplitReportLines(content); }

// The report is 8-bit text: a line that is not UTF-8 is taken as Latin-1
// and converted, so that it can be stored as text.
std::string AsUtf8(std::string_view line);

// A test line of the report, taken apart.
struct CsvTest {
    std::string serial;
    std::string over;  // "*" or a decimal number
    int month = 0, day = 0, hour = 0, minute = 0;
    std::array<bool, kResultCount> pass{};  // per result column

    bool AllPass() const;
};

// A line with 24 fields each followed by a comma whose Over field is "*" or
// a decimal number (of any size): a test line. Anything else gives the reason it is not
// one (or what is wrong with its Time or result fields).
std::variant<CsvTest, std::string> ParseTestLine(std::string_view line);

// The files of a station's working folder that hold test lines.
using CsvKind = station::ReportFileKind;
struct CsvFileName {
    CsvKind kind;
    std::string stem;                 // the file name without ".csv"
    std::optional<LocalTime> stamp;   // from the name (archives and side files)
};
// Recognises "Tarvotestreport.csv", "YYYYMMDDhhmm.csv", "YYYYMMDDhhmm-N.csv"
// and "Tarvotestreport-unsaved-YYYYMMDDhhmmss.csv" (with valid dates).
std::optional<CsvFileName> ClassifyCsvFile(std::string_view fileName);

// The year of a line's month and day, given the reference time of its file:
// the reference's year, or the year before when the month and day lie after
// the reference's.
int YearOfLine(int month, int day, const LocalTime& reference);

}  // namespace results
