#include "report/report_queue.h"

#include <algorithm>
#include <cstdio>

#include "format/record_format.h"
#include "report/report.h"
#include "report/unit_record_json.h"
#include "state/ansi_text.h"

namespace station {

PendingLine MakePendingLine(const StationState& st, std::uint64_t unit, const SYSTEMTIME& verdictTime) {
    PendingLine line;
    line.unit = unit;
    line.serial = st.serial;
    line.repeat = st.repeatSerial;
    line.verdictTime = verdictTime;
    line.results = ResultFields(st);
    return line;
}

std::string ReportLineOf(const PendingLine& line, std::int64_t number) {
    return line.serial + "," + (line.repeat ? std::string(kRepeatOver) : std::to_string(number)) + "," +
           ReportTimeField(line.verdictTime) + "," + line.results;
}

namespace {

// The report's lines (`content`, none when there is no report) as they will
// stand once `waiting` is written into them line by line, a rollover
// emptying them as it empties the report; `numbers` gets each line's number.
std::vector<std::string> WithWaitingLines(const std::optional<std::string>& content,
                                          const std::deque<PendingLine>& waiting,
                                          std::vector<std::int64_t>* numbers = nullptr) {
    std::vector<std::string> lines = content ? SplitReportLines(*content) : std::vector<std::string>{};
    bool exists = content.has_value();
    for (const PendingLine& line : waiting) {
        const std::int64_t number = exists ? NextSequenceNumber(lines) : 1;
        exists = true;
        if (numbers) numbers->push_back(number);
        lines = AppendReportLine(lines, ReportLineOf(line, number));
        if (lines.size() >= kReportRolloverLines) lines.clear();
    }
    return lines;
}

}  // namespace

bool ReportQueue::HasSerial(FileSystem& files, const std::string& serial) const {
    return ReportHasSerial(WithWaitingLines(files.ReadWholeFile(files.WorkingPath(kReportFileName)), m_lines), serial);
}

bool ReportQueue::Holds(std::uint64_t unit) const {
    return std::any_of(m_lines.begin(), m_lines.end(), [unit](const PendingLine& l) { return l.unit == unit; });
}

void ReportQueue::Flush(FileSystem& files, Clock& /*clock*/, const WrittenHook& written) {
    while (!m_lines.empty()) {
        PendingLine& line = m_lines.front();
        std::int64_t usedNumber = 0;
        const std::string text = AppendToReport(
            files,
            [&](std::int64_t number) {
                usedNumber = number;
                return ReportLineOf(line, number);
            },
            line.archivePath,
            // Named by the verdict's clock reading, like the line's Time.
            [&] { return FreeArchivePath(files, line.verdictTime); });
        PendingLine done = std::move(line);
        m_lines.pop_front();
        if (!done.record.is_null()) {
            done.record[record_field::kOver] = done.repeat ? std::string(kRepeatOver) : std::to_string(usedNumber);
            done.record[record_field::kReportLine] = Windows1252ToUtf8(text);
            m_records.push_back({done.record.dump(), done.archivePath, false});
            // A record never holds the report line back: its failure waits.
            std::string error;
            if (!FlushRecords(files, error)) m_recordError = error;
        }
        if (written) written(done, text);
    }
}

void ReportQueue::AddRecord(const nlohmann::ordered_json& record) { m_records.push_back({record.dump(), std::nullopt, false}); }

std::optional<std::string> ReportQueue::TakeRecordError() {
    auto error = std::move(m_recordError);
    m_recordError.reset();
    return error;
}

bool ReportQueue::FlushRecords(FileSystem& files, std::string& error) {
    const std::string path = files.WorkingPath(kRecordFileName);
    try {
        while (!m_records.empty()) {
            WaitingRecord& r = m_records.front();
            if (!r.appended) {
                // A line torn by a crash is left as it is; the record starts
                // on a line of its own.
                const auto content = files.ReadWholeFile(path);
                const bool fresh = !content || content->empty() || content->back() == '\n';
                files.AppendToFile(path, (fresh ? "" : "\n") + r.json + "\n");
                r.appended = true;
            }
            if (r.archiveCsv) {
                // The report rolled over after this line: the records go
                // beside its archive under the same name stem.
                const std::string archive = RecordFileBeside(*r.archiveCsv);
                files.ReplaceWholeFile(archive, files.ReadWholeFile(path).value_or(std::string()));
                files.ReplaceWholeFile(path, "");
            }
            m_records.pop_front();
        }
    } catch (const FileError& e) {
        error = e.what();
        return false;
    }
    return true;
}

std::string ReportQueue::SaveToSideFile(FileSystem& files, Clock& clock) {
    // Numbered as the report would number them (as a new report's when it
    // cannot be read).
    std::optional<std::string> content;
    try {
        content = files.ReadWholeFile(files.WorkingPath(kReportFileName));
    } catch (const FileError&) {
    }
    std::vector<std::int64_t> numbers;
    WithWaitingLines(content, m_lines, &numbers);
    std::vector<std::string> lines;
    std::vector<nlohmann::ordered_json> records;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const PendingLine& line = m_lines[i];
        lines.push_back(ReportLineOf(line, numbers[i]));
        if (!line.record.is_null()) {
            nlohmann::ordered_json record = line.record;
            record[record_field::kOver] = line.repeat ? std::string(kRepeatOver) : std::to_string(numbers[i]);
            record[record_field::kReportLine] = Windows1252ToUtf8(lines.back());
            records.push_back(std::move(record));
        }
    }
    const std::string path = files.WorkingPath(SideFileName(clock.GetLocalTime()));
    files.ReplaceWholeFile(path, JoinReportLines(lines));
    m_lines.clear();
    // Their records follow as usual (the side file's lines are theirs).
    for (auto& record : records) AddRecord(record);
    std::string error;
    FlushRecords(files, error);
    return path;
}

std::string ReportQueue::UnwrittenRecords() const {
    std::string text;
    for (const WaitingRecord& r : m_records) {
        if (!r.appended) text += "\n" + r.json;
    }
    return text;
}

std::string ReportQueue::SaveRecordsToSideFile(FileSystem& files, Clock& clock) {
    const std::string unwritten = UnwrittenRecords();
    const std::string text = unwritten.empty() ? std::string() : unwritten.substr(1) + "\n";
    const std::string path = files.WorkingPath(RecordFileBeside(SideFileName(clock.GetLocalTime())));
    files.ReplaceWholeFile(path, text);
    m_records.clear();
    return path;
}

std::string SideFileName(const SYSTEMTIME& t) { return FormatSideFileName(FileStampOf(t)); }

std::string FreeArchivePath(FileSystem& files, const SYSTEMTIME& t) {
    const FileStamp stamp = FileStampOf(t);
    std::string path = files.WorkingPath(FormatArchiveName(stamp));
    for (int n = 2; files.FileExists(path); ++n) path = files.WorkingPath(FormatArchiveName(stamp, n));
    return path;
}

}  // namespace station
