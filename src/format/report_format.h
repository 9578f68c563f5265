// The form of the test report "Tarvotestreport.csv" and of the files beside
// it, written by the station and read by the line's tools: the header and
// its result columns (derived from the test items), a line's fields and
// their rules, and the names of the report, its archives and side files.
// Standard library only; the results tool links this and nothing else of
// the station.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/checklist_items.h"

namespace station {

constexpr const char* kReportFileName = "Tarvotestreport.csv";
// The unit records, one JSON object a line, beside the report.
constexpr const char* kRecordFileName = "Tarvotestreport.jsonl";

constexpr std::string_view kPassText = "PASS";
constexpr std::string_view kFailText = "FAIL";
// Over of a line whose serial was already in the report.
constexpr std::string_view kRepeatOver = "*";

// --- The result columns: everything after ID, Over and Time ---

enum class ColumnSource {
    Item,          // one button or trigger item, by its own name
    StickWindows,  // all the direction windows of one stick
    Answer,        // the answer of a question stage
};

struct ResultColumn {
    std::string_view name;
    ColumnSource source = ColumnSource::Item;
    std::size_t item = 0;      // Item: its checklist position
    int side = 0;              // StickWindows: kStickLeft or kStickRight
    Stage stage = kStageLed;   // Answer: the stage whose answer it is
};

namespace format_detail {
constexpr std::size_t CountItems(ItemInput input) {
    std::size_t n = 0;
    for (const TestItem& item : kTestItems) n += item.input == input;
    return n;
}
}  // namespace format_detail

// The buttons, the triggers, one column per stick, then the three answers.
constexpr std::size_t kResultColumnCount =
    format_detail::CountItems(ItemInput::Button) + format_detail::CountItems(ItemInput::Trigger) + 2 + 3;

// In the header's order: each button and trigger item by its name (in
// checklist order, buttons first), "L3DVR" and "R3DVR" for the sticks'
// windows, then "Vibration", "Audio" and "LED".
constexpr std::array<ResultColumn, kResultColumnCount> kResultColumns = [] {
    std::array<ResultColumn, kResultColumnCount> columns{};
    std::size_t n = 0;
    for (ItemInput input : {ItemInput::Button, ItemInput::Trigger}) {
        for (std::size_t i = 0; i < kTestItems.size(); ++i) {
            if (kTestItems[i].input == input) columns[n++] = {kTestItems[i].name, ColumnSource::Item, i, 0, kStageLed};
        }
    }
    columns[n++] = {"L3DVR", ColumnSource::StickWindows, 0, kStickLeft, kStageLed};
    columns[n++] = {"R3DVR", ColumnSource::StickWindows, 0, kStickRight, kStageLed};
    columns[n++] = {"Vibration", ColumnSource::Answer, 0, 0, kStageVibration};
    columns[n++] = {"Audio", ColumnSource::Answer, 0, 0, kStageAudio};
    columns[n++] = {"LED", ColumnSource::Answer, 0, 0, kStageLed};
    return columns;
}();

constexpr std::array<std::string_view, kResultColumnCount> kResultColumnNames = [] {
    std::array<std::string_view, kResultColumnCount> names{};
    for (std::size_t i = 0; i < kResultColumnCount; ++i) names[i] = kResultColumns[i].name;
    return names;
}();

// ID, Over and Time, then the result columns; a test line has this many
// fields, each followed by a comma.
constexpr std::size_t kReportFields = 3 + kResultColumnCount;
constexpr std::size_t kFirstResultField = 3;

namespace format_detail {
constexpr std::string_view kLeadingColumns = "ID,Over,Time";
constexpr std::size_t HeaderLength() {
    std::size_t n = kLeadingColumns.size();
    for (std::string_view name : kResultColumnNames) n += 1 + name.size();
    return n;
}
constexpr std::array<char, HeaderLength() + 1> kHeaderText = [] {
    std::array<char, HeaderLength() + 1> text{};
    std::size_t n = 0;
    for (char c : kLeadingColumns) text[n++] = c;
    for (std::string_view name : kResultColumnNames) {
        text[n++] = ',';
        for (char c : name) text[n++] = c;
    }
    text[n] = '\0';
    return text;
}();
}  // namespace format_detail

// "ID,Over,Time,DUP,...,R3DVR,Vibration,Audio,LED" (no comma at its end).
constexpr std::string_view kReportHeaderText{format_detail::kHeaderText.data(), format_detail::kHeaderText.size() - 1};
inline const std::string kReportHeader{kReportHeaderText};

// --- Lines and fields ---

// CR LF, a lone CR and a lone LF each end a line; a last line without a
// break counts; a final break starts no further line.
std::vector<std::string> SplitReportLines(std::string_view content);
// Every line followed by CR LF.
std::string JoinReportLines(const std::vector<std::string>& lines);

// A line taken apart at its commas: the fields that a comma ends (the first
// kReportFields of them kept), their count, and what follows the last comma.
struct LineFields {
    std::array<std::string_view, kReportFields> fields{};
    std::size_t count = 0;
    std::string_view rest;

    // The report's form: kReportFields fields, each followed by a comma.
    bool HasReportForm() const { return count == kReportFields && rest.empty(); }
};
LineFields SplitLineFields(std::string_view line);

// The largest Over value the station counts on (one more must still fit).
constexpr std::int64_t kLargestOverValue = 9223372036854775806;

// Over written as "*" or as an optional sign and decimal digits.
bool IsOverForm(std::string_view over);
// Over as a number: an optional sign and decimal digits whose value is at
// most kLargestOverValue in size.
std::optional<std::int64_t> OverNumber(std::string_view over);

// A test line of the report: kReportFields fields each followed by a
// comma, Over "*" or a number (OverNumber). The station numbers on from
// such lines; a line whose Over is too large to count on is not one.
bool IsTestLine(std::string_view line);

// Time: month, day, hour and minute of the verdict, "MMDDhhmm".
struct ReportTime {
    int month = 1, day = 1, hour = 0, minute = 0;
};
std::string FormatReportTime(const ReportTime& t);
// Eight digits of a valid time; 29 February counts (the year is not known).
std::optional<ReportTime> ParseReportTime(std::string_view field);

// --- File names ---

// A time to the second, as the names of archives and side files carry it.
struct FileStamp {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// "YYYYMMDDhhmm.csv": the report rolled over at that minute; the n-th
// archive of the same minute (n > 1) is "YYYYMMDDhhmm-n.csv".
std::string FormatArchiveName(const FileStamp& t, int n = 1);
// "Tarvotestreport-unsaved-YYYYMMDDhhmmss.csv": lines saved when the report
// could not be written as the station closed.
std::string FormatSideFileName(const FileStamp& t);
// The records beside a CSV file: the same name with ".jsonl" for ".csv".
std::string RecordFileBeside(std::string_view csvPath);

enum class ReportFileKind { Report, Archive, Unsaved };
struct ReportFileName {
    ReportFileKind kind = ReportFileKind::Report;
    std::string stem;                // the name without ".csv"
    std::optional<FileStamp> stamp;  // archives and side files (second 0 for archives)
};
// Recognises the report, its archives ("-n" too) and side files by name,
// with valid dates; anything else is none of them.
std::optional<ReportFileName> ClassifyReportFile(std::string_view fileName);

}  // namespace station
