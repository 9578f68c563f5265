#include "report/report.h"

#include <cstdio>

#include "state/test_items.h"

namespace station {

namespace {

// Optional sign and decimal digits, nothing else.
std::optional<std::int64_t> ParseDecimal(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return std::nullopt;
    std::int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        const int digit = s[i] - '0';
        if (v > (kLargestOverValue - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    return negative ? -v : v;
}

// The text between the first and the second comma, if both are there.
std::optional<std::string_view> OverField(std::string_view line) {
    const std::size_t first = line.find(',');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = line.find(',', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    return line.substr(first + 1, second - first - 1);
}

const char* PassFail(bool pass) { return pass ? "PASS," : "FAIL,"; }

// A result column passes when every item it stands for is done.
bool ColumnPasses(const StationState& st, const ReportColumn& column) {
    for (std::size_t i = 0; i < kTestItems.size(); ++i) {
        const TestItem& item = kTestItems[i];
        const bool inColumn = column.input == ItemInput::Stick
                                  ? item.input == ItemInput::Stick && item.side == column.side
                                  : item.name == column.name;
        if (inColumn && !ItemDone(st, i)) return false;
    }
    return true;
}

std::string BuildHeader() {
    std::string header = "ID,Over,Time";
    for (const ReportColumn& column : kItemReportColumns) {
        header += ",";
        header += column.name;
    }
    return header + ",Vibration,Audio,LED";
}

}  // namespace

const std::string kReportHeader = BuildHeader();

std::vector<std::string> SplitReportLines(std::string_view content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\r' || content[i] == '\n') {
            lines.emplace_back(content.substr(start, i - start));
            if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < content.size()) lines.emplace_back(content.substr(start));
    return lines;
}

std::string JoinReportLines(const std::vector<std::string>& lines) {
    std::string out;
    std::size_t size = 0;
    for (const auto& l : lines) size += l.size() + 2;
    out.reserve(size);
    for (const auto& l : lines) {
        out += l;
        out += "\r\n";
    }
    return out;
}

bool IsTestLine(std::string_view line) {
    std::size_t commas = 0;
    for (char c : line) commas += c == ',';
    if (commas != kReportFields || line.empty() || line.back() != ',') return false;
    const auto over = OverField(line);
    return over && (*over == "*" || ParseDecimal(*over).has_value());
}

std::size_t FirstTestLine(const std::vector<std::string>& lines) {
    if (!lines.empty() && lines[0] != kReportHeader && IsTestLine(lines[0])) return 0;
    return 1;
}

std::int64_t NextSequenceNumber(const std::vector<std::string>& lines) {
    std::int64_t number = 0;
    for (std::size_t i = FirstTestLine(lines); i < lines.size(); ++i) {
        const auto over = OverField(lines[i]);
        if (!over || *over == "*") continue;
        if (const auto value = ParseDecimal(*over)) number = *value + 1;
    }
    return number;
}

std::string ReportTimeField(const SYSTEMTIME& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d", t.wMonth, t.wDay, t.wHour, t.wMinute);
    return buf;
}

std::string ArchiveFileName(const SYSTEMTIME& t) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d.csv", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
    return buf;
}

std::string BuildReportLine(const StationState& st, std::int64_t number, const SYSTEMTIME& t) {
    std::string line = st.serial + ",";
    line += st.repeatSerial ? "*" : std::to_string(number);
    line += ",";
    line += ReportTimeField(t) + ",";
    line += ResultFields(st);
    return line;
}

std::string ResultFields(const StationState& st) {
    std::string line;
    for (const ReportColumn& column : kItemReportColumns) line += PassFail(ColumnPasses(st, column));
    line += PassFail(st.vibrationAnswer == kAnswerYes);
    line += PassFail(st.audioAnswer == kAnswerYes);
    line += PassFail(st.ledAnswer == kAnswerYes);
    return line;
}

std::vector<std::string> AppendReportLine(const std::vector<std::string>& lines, const std::string& line) {
    std::vector<std::string> out;
    out.reserve(lines.size() + 2);
    if (lines.empty()) {
        out.push_back(kReportHeader);
    } else if (lines[0] != kReportHeader) {
        out.push_back(kReportHeader);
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
        if (std::string_view(lines[i]).substr(0, 6) == serial) return true;
    }
    return false;
}

bool CheckRepeatSerial(FileSystem& files, const std::string& serial) {
    const auto content = files.ReadWholeFile(files.WorkingPath(kReportFileName));
    return content && ReportHasSerial(SplitReportLines(*content), serial);
}

void WriteReportLine(FileSystem& files, Clock& clock, const StationState& st) {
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
    const std::int64_t number = content ? NextSequenceNumber(lines) : 1;
    const std::string line = lineOf(number);
    const std::vector<std::string> updated = AppendReportLine(lines, line);
    if (updated.size() >= kReportRolloverLines) {
        // The archive is complete on disk before the report is emptied.
        if (!archivePath) archivePath = chooseArchive();
        files.ReplaceWholeFile(*archivePath, JoinReportLines(updated));
        files.ReplaceWholeFile(path, "");
    } else {
        files.ReplaceWholeFile(path, JoinReportLines(updated));
    }
    return line;
}

}  // namespace station
