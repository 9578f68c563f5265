#include "report/report_queue.h"

#include <algorithm>
#include <cstdio>

#include "report/report.h"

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
    return line.serial + "," + (line.repeat ? std::string("*") : std::to_string(number)) + "," +
           ReportTimeField(line.verdictTime) + "," + line.results;
}

bool ReportQueue::Holds(std::uint64_t unit) const {
    return std::any_of(m_lines.begin(), m_lines.end(), [unit](const PendingLine& l) { return l.unit == unit; });
}

void ReportQueue::Flush(FileSystem& files, Clock& clock, const WrittenHook& written) {
    while (!m_lines.empty()) {
        PendingLine& line = m_lines.front();
        const std::string text = AppendToReport(
            files, [&](std::int64_t number) { return ReportLineOf(line, number); }, line.archivePath,
            [&] { return FreeArchivePath(files, clock.GetLocalTime()); });
        const PendingLine done = std::move(line);
        m_lines.pop_front();
        if (written) written(done, text);
    }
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
    for (const PendingLine& line : m_lines) {
        lines.push_back(ReportLineOf(line, number));
        if (!line.repeat) ++number;
    }
    const std::string path = files.WorkingPath(SideFileName(clock.GetLocalTime()));
    files.ReplaceWholeFile(path, JoinReportLines(lines));
    m_lines.clear();
    return path;
}

std::string SideFileName(const SYSTEMTIME& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Tarvotestreport-unsaved-%04d%02d%02d%02d%02d%02d.csv", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond);
    return buf;
}

std::string FreeArchivePath(FileSystem& files, const SYSTEMTIME& t) {
    const std::string name = ArchiveFileName(t);  // YYYYMMDDhhmm.csv
    const std::string stem = name.substr(0, name.size() - 4);
    std::string path = files.WorkingPath(name);
    for (int n = 2; files.FileExists(path); ++n) path = files.WorkingPath(stem + "-" + std::to_string(n) + ".csv");
    return path;
}

}  // namespace station
