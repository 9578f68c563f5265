/*
 * Turns a finished test into one CSV line and appends it to the report, which is read whole,
 * changed in memory and written back whole. AppendToReport carries the sequence: read, number,
 * build the line, repair the header, then replace the file or roll it over. The repeat lookup and
 * the numbering start at the same first test line, so a report that lost its header is searched
 * and numbered in full. Nothing is cached here between calls; the file itself holds the numbering.
 */
#include "report/report.h"

#include <cstdio>


namespace station {

namespace {

// The text between the first and the second comma, if both are there.
std::optional<std::string_view> OverField(std::string_view line) {
    // For "AB1234,12,..." the commas are at 6 and 9, so the result is "12"; two adjacent commas
    // give an empty field, not nullopt. The view points into the caller's line and must not
    // outlive it.
    const std::size_t first = line.find(',');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = line.find(',', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    return line.substr(first + 1, second - first - 1);
}

// The answer of a question stage (LED, vibration or audio).
std::int32_t StageAnswer(const StationState& st, Stage stage) {
    if (stage == kStageLed) return st.ledAnswer;
    if (stage == kStageVibration) return st.vibrationAnswer;
    if (stage == kStageAudio) return st.audioAnswer;
    return kNoAnswer;
}

// A result column passes when every item it stands for is done, or when
// its stage was answered yes.
bool ColumnPasses(const StationState& st, const ResultColumn& column) {
    switch (column.source) {
    case ColumnSource::Item:
        return ItemDone(st, column.item);
    case ColumnSource::StickWindows:
        // One undone item on the column's side fails the whole column; items of the other side or
        // of other inputs are ignored.
        for (std::size_t i = 0; i < kTestItems.size(); ++i) {
            const TestItem& item = kTestItems[i];
            if (item.input == ItemInput::Stick && item.side == column.side && !ItemDone(st, i)) return false;
        }
        return true;
    case ColumnSource::Answer:
        return StageAnswer(st, column.stage) == kAnswerYes;
    }
    // Reached only by a source value outside the cases above, which counts as not passed.
    return false;
}

}  // namespace

std::size_t FirstTestLine(const std::vector<std::string>& lines) {
    // An empty report also gives 1, which is past its end. Callers may therefore loop from this
    // index without a check of their own, but must not use it as an iterator offset unless there
    // is a line.
    if (!lines.empty() && lines[0] != kReportHeader && IsTestLine(lines[0])) return 0;
    return 1;
}

// The last numbered line decides, not the highest number: Over fields 4, 7, *, 3 give 4, since
// each number found replaces the one before.
std::int64_t NextSequenceNumber(const std::vector<std::string>& lines) {
    std::int64_t number = 0;
    for (std::size_t i = FirstTestLine(lines); i < lines.size(); ++i) {
        const auto over = OverField(lines[i]);
        if (!over || *over == kRepeatOver) continue;
        if (const auto value = OverNumber(*over)) number = *value + 1;
    }
    return number;
}

std::string ReportTimeField(const SYSTEMTIME& t) {
    return FormatReportTime({t.wMonth, t.wDay, t.wHour, t.wMinute});
}

FileStamp FileStampOf(const SYSTEMTIME& t) { return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond}; }

std::string ArchiveFileName(const SYSTEMTIME& t) { return FormatArchiveName(FileStampOf(t)); }

std::string BuildReportLine(const StationState& st, std::int64_t number, const SYSTEMTIME& t) {
    // Must keep the same field order as ReportLineOf in report_queue.cpp, which builds the line
    // from stored fields instead of the live state.
    std::string line = st.serial + ",";
    line += st.repeatSerial ? std::string(kRepeatOver) : std::to_string(number);
    line += ",";
    line += ReportTimeField(t) + ",";
    line += ResultFields(st);
    return line;
}

std::string ResultFields(const StationState& st) {
    std::string line;
    // The comma after the last field is part of the format: the unit record's Results takes a
    // field only when it meets the comma that ends it.
    for (bool pass : ColumnResults(st)) {
        line += pass ? kPassText : kFailText;
        line += ',';
    }
    return line;
}

std::array<bool, kResultColumnCount> ColumnResults(const StationState& st) {
    std::array<bool, kResultColumnCount> results{};
    for (std::size_t i = 0; i < kResultColumnCount; ++i) results[i] = ColumnPasses(st, kResultColumns[i]);
    return results;
}

std::vector<std::string> AppendReportLine(const std::vector<std::string>& lines, const std::string& line) {
    std::vector<std::string> out;
    // Room for the two lines that can be added, a header and the new test line.
    out.reserve(lines.size() + 2);
    if (lines.empty()) {
        out.emplace_back(kReportHeader);
    } else if (lines[0] != kReportHeader) {
        out.emplace_back(kReportHeader);
        // A first line that is a test line keeps its place behind the header.
        out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(FirstTestLine(lines)), lines.end());
    } else {
        out = lines;
    }
    out.push_back(line);
    return out;
}

bool ReportHasSerial(const std::vector<std::string>& lines, const std::string& serial) {
    for (std::size_t i = FirstTestLine(lines); i < lines.size(); ++i) {
        // On a line shorter than six characters substr gives what there is instead of throwing.
        if (std::string_view(lines[i]).substr(0, 6) == serial) return true;
    }
    return false;
}

bool CheckRepeatSerial(FileSystem& files, const std::string& serial) {
    const auto content = files.ReadWholeFile(files.WorkingPath(kReportFileName));
    return content && ReportHasSerial(SplitReportLines(*content), serial);
}

void WriteReportLine(FileSystem& files, Clock& clock, const StationState& st) {
    // The clock is read once, so the line's Time and a possible archive name come from the same
    // moment even if the minute changes during the write.
    const SYSTEMTIME now = clock.GetLocalTime();
    std::optional<std::string> archive;
    AppendToReport(
        files, [&](std::int64_t number) { return BuildReportLine(st, number, now); }, archive,
        [&] { return files.WorkingPath(ArchiveFileName(now)); });
}

std::string AppendToReport(FileSystem& files, const std::function<std::string(std::int64_t)>& lineOf,
                           std::optional<std::string>& archivePath,
                           const std::function<std::string()>& chooseArchive) {
    const std::string path = files.WorkingPath(kReportFileName);
    const auto content = files.ReadWholeFile(path);
    // A report that does not exist yet starts at 1; an existing one goes on
    // from its last numbered line (0 when it has none).
    const std::vector<std::string> lines = content ? SplitReportLines(*content) : std::vector<std::string>{};
    // A missing report and an emptied one differ here: the first line ever gets 1, while the first
    // line after a rollover finds an existing file without numbers and gets 0.
    const std::int64_t number = content ? NextSequenceNumber(lines) : 1;
    const std::string line = lineOf(number);
    const std::vector<std::string> updated = AppendReportLine(lines, line);
    // The count includes the header and the new line, so the rollover comes with the 999th test
    // line behind the header.
    if (updated.size() >= kReportRolloverLines) {
        // The archive is complete on disk before the report is emptied.
        if (!archivePath) archivePath = chooseArchive();
        files.ReplaceWholeFile(*archivePath, JoinReportLines(updated));
        // If this throws, the report still holds the old lines without the new one. A retry with
        // the kept archive path then builds the same content again and overwrites the archive,
        // instead of leaving two archives with the same lines.
        files.ReplaceWholeFile(path, "");
    } else {
        files.ReplaceWholeFile(path, JoinReportLines(updated));
    }
    return line;
}

}  // namespace station
