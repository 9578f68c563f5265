/*
 * Holds finished lines and unit records in two queues and writes each to disk in order, removing
 * an entry only when its write has succeeded. Flush takes a line through AppendToReport, completes
 * its record with the number and text actually written, and hands it to the record queue. A failed
 * report write stops Flush with an exception, whereas a failed record write is only remembered, so
 * the CSV report never waits for the JSON file. SaveToSideFile empties the line queue into a
 * separate file instead.
 */
#include "report/report_queue.h"

#include <algorithm>
#include <cstdio>

#include "format/record_format.h"
#include "report/report.h"
#include "report/unit_record_json.h"
#include "state/ansi_text.h"

namespace station {

// The results become text at once, so later changes to the state cannot alter a waiting line. The
// record stays null until the caller sets it.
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

bool ReportQueue::Holds(std::uint64_t unit) const {
    return std::any_of(m_lines.begin(), m_lines.end(), [unit](const PendingLine& l) { return l.unit == unit; });
}

void ReportQueue::Flush(FileSystem& files, Clock& clock, const WrittenHook& written) {
    while (!m_lines.empty()) {
        // A reference, not a copy: AppendToReport stores the chosen archive path in the queued
        // line itself, where it survives an exception for the next attempt.
        PendingLine& line = m_lines.front();
        std::int64_t usedNumber = 0;
        const std::string text = AppendToReport(
            files,
            [&](std::int64_t number) {
                // The number is known only inside AppendToReport, so it is caught here for the
                // record's "over" field.
                usedNumber = number;
                return ReportLineOf(line, number);
            },
            line.archivePath,
            [&] { return FreeArchivePath(files, clock.GetLocalTime()); });
        // Taken off the queue before the record and the hook are dealt with, so trouble in either
        // cannot cause the line to be written twice.
        PendingLine done = std::move(line);
        m_lines.pop_front();
        if (!done.record.is_null()) {
            done.record[record_field::kOver] = done.repeat ? std::string(kRepeatOver) : std::to_string(usedNumber);
            done.record[record_field::kReportLine] = Windows1252ToUtf8(text);
            // The archive path goes along to tell FlushRecords that the record file has to roll
            // over after this record too.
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
    // Moving out of an optional leaves it engaged, so without the reset the same error would be
    // reported again, with its text gone.
    m_recordError.reset();
    return error;
}

bool ReportQueue::FlushRecords(FileSystem& files, std::string& error) {
    const std::string path = files.WorkingPath(kRecordFileName);
    try {
        while (!m_records.empty()) {
            WaitingRecord& r = m_records.front();
            // Each record takes up to two steps, and this flag lets a retry resume at the rollover
            // without appending the record a second time.
            if (!r.appended) {
                // A line torn by a crash is left as it is; the record starts
                // on a line of its own.
                const auto content = files.ReadWholeFile(path);
                // If the file ends in a torn {"a":1 without a line end, a "\n" is written first,
                // so only the torn line is unreadable.
                const bool fresh = !content || content->empty() || content->back() == '\n';
                files.AppendToFile(path, (fresh ? "" : "\n") + r.json + "\n");
                r.appended = true;
            }
            if (r.archiveCsv) {
                // The report rolled over after this line: the records go
                // beside its archive under the same name stem.
                const std::string archive = RecordFileBeside(*r.archiveCsv);
                // Copied before the file is emptied. If the emptying fails, this record stays at
                // the front, and the retry copies the same content to the same name before any
                // later record is appended.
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
    std::int64_t number = 1;
    try {
        if (const auto content = files.ReadWholeFile(files.WorkingPath(kReportFileName))) {
            number = NextSequenceNumber(SplitReportLines(*content));
        }
    } catch (const FileError&) {
        // Numbered as a new report's would be.
    }
    std::vector<std::string> lines;
    std::vector<nlohmann::ordered_json> records;
    for (const PendingLine& line : m_lines) {
        // Repeats use up no number: starting at 8, a normal line, a repeat and another normal line
        // get 8, * and 9.
        lines.push_back(ReportLineOf(line, number));
        if (!line.record.is_null()) {
            // Works on a copy, because the queued line must stay as it was if writing the side
            // file throws.
            nlohmann::ordered_json record = line.record;
            record[record_field::kOver] = line.repeat ? std::string(kRepeatOver) : std::to_string(number);
            record[record_field::kReportLine] = Windows1252ToUtf8(lines.back());
            records.push_back(std::move(record));
        }
        if (!line.repeat) ++number;
    }
    const std::string path = files.WorkingPath(SideFileName(clock.GetLocalTime()));
    files.ReplaceWholeFile(path, JoinReportLines(lines));
    // Only now are the lines on disk; clearing earlier would lose them on a failed write.
    m_lines.clear();
    // Their records follow as usual (the side file's lines are theirs).
    for (auto& record : records) AddRecord(record);
    std::string error;
    // Records that cannot be appended stay in m_records, and RecordsWaiting still tells of them.
    FlushRecords(files, error);
    return path;
}

std::string SideFileName(const SYSTEMTIME& t) { return FormatSideFileName(FileStampOf(t)); }

// Called once per line, because the caller keeps the result: asked again after the archive was
// written, it would find that file and move on to "-2".
std::string FreeArchivePath(FileSystem& files, const SYSTEMTIME& t) {
    const FileStamp stamp = FileStampOf(t);
    std::string path = files.WorkingPath(FormatArchiveName(stamp));
    for (int n = 2; files.FileExists(path); ++n) path = files.WorkingPath(FormatArchiveName(stamp, n));
    return path;
}

}  // namespace station
