/*
 * Turns report text, times and file names into values and back, holding no state of its own. A
 * reader splits the content into lines and then tests a line through SplitLineFields and
 * OverNumber; the time and name parsers share one calendar check. Parsers answer false or
 * std::nullopt for input they refuse. The formatters check no ranges, so a caller must supply a
 * valid time if the result is to parse again.
 */
#include "format/report_format.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace station {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Exactly text.size() decimal digits (at most nine).
std::optional<int> Digits(std::string_view text) {
    // At most nine digits keeps the value within a 32-bit int (999999999), which is why the
    // outcome of from_chars is not looked at. The digit test also keeps out a minus sign, which
    // from_chars would accept.
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), IsDigit)) return std::nullopt;
    int v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool IsValidDay(int year, int month, int day) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    // The checks above keep month - 1 inside the table. 29 February passes for 2000 and fails for
    // 1900.
    return day <= kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

}  // namespace

std::vector<std::string> SplitReportLines(std::string_view content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\r' || content[i] == '\n') {
            lines.emplace_back(content.substr(start, i - start));
            // A CR LF pair is one break; without this skip, "a\r\nb" would give "a", an empty line
            // and "b".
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

LineFields SplitLineFields(std::string_view line) {
    LineFields split;
    std::size_t start = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != ',') continue;
        // Fields beyond the kept ones are counted but not stored, so a line with too many commas
        // fails HasReportForm instead of writing past the array. The stored views point into the
        // caller's text and must not outlive it.
        if (split.count < kReportFields) split.fields[split.count] = line.substr(start, i - start);
        ++split.count;
        start = i + 1;
    }
    split.rest = line.substr(start);
    return split;
}

// Judges the form alone, with no limit on length: a number too large for OverNumber still passes
// here. A lone sign does not.
bool IsOverForm(std::string_view over) {
    if (over == kRepeatOver) return true;
    if (!over.empty() && (over[0] == '+' || over[0] == '-')) over.remove_prefix(1);
    if (over.empty()) return false;
    for (char c : over) {
        if (!IsDigit(c)) return false;
    }
    return true;
}

std::optional<std::int64_t> OverNumber(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return std::nullopt;
    std::int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (!IsDigit(s[i])) return std::nullopt;
        const int digit = s[i] - '0';
        // Tested before multiplying, so v cannot overflow. With v at 922337203685477580, a 6 gives
        // the bound 922337203685477580 and is taken, while a 7 gives 922337203685477579 and is
        // refused.
        if (v > (kLargestOverValue - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    return negative ? -v : v;
}

bool IsTestLine(std::string_view line) {
    const LineFields split = SplitLineFields(line);
    if (!split.HasReportForm()) return false;
    const std::string_view over = split.fields[1];
    return over == kRepeatOver || OverNumber(over).has_value();
}

std::string FormatReportTime(const ReportTime& t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d", t.month, t.day, t.hour, t.minute);
    return buf;
}

std::optional<ReportTime> ParseReportTime(std::string_view field) {
    if (field.size() != 8) return std::nullopt;
    const auto month = Digits(field.substr(0, 2));
    const auto day = Digits(field.substr(2, 2));
    const auto hour = Digits(field.substr(4, 2));
    const auto minute = Digits(field.substr(6, 2));
    // 2000 is a leap year, which is what lets a field beginning "0229" through.
    if (!month || !day || !hour || !minute || !IsValidDay(2000, *month, *day) || *hour > 23 || *minute > 59) {
        return std::nullopt;
    }
    return ReportTime{*month, *day, *hour, *minute};
}

std::string FormatArchiveName(const FileStamp& t, int n) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute);
    std::string name = buf;
    if (n > 1) name += "-" + std::to_string(n);
    return name + ".csv";
}

std::string FormatSideFileName(const FileStamp& t) {
    char buf[112];
    std::snprintf(buf, sizeof buf, "Tarvotestreport-unsaved-%04d%02d%02d%02d%02d%02d.csv", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return buf;
}

std::string RecordFileBeside(std::string_view csvPath) {
    constexpr std::string_view kCsv = ".csv";
    // Case matters: a path ending in ".CSV" keeps that ending and gains ".jsonl" after it.
    if (csvPath.size() >= kCsv.size() && csvPath.substr(csvPath.size() - kCsv.size()) == kCsv) {
        csvPath.remove_suffix(kCsv.size());
    }
    return std::string(csvPath) + ".jsonl";
}

std::optional<ReportFileName> ClassifyReportFile(std::string_view name) {
    constexpr std::string_view kCsv = ".csv";
    if (name.size() <= kCsv.size() || name.substr(name.size() - kCsv.size()) != kCsv) return std::nullopt;
    const std::string_view stem = name.substr(0, name.size() - kCsv.size());
    // This must come before the stamp checks: the report's own stem has 15 characters and no '-'
    // at position 12, so it would be refused as an archive name.
    if (name == kReportFileName) return ReportFileName{ReportFileKind::Report, std::string(stem), std::nullopt};

    constexpr std::string_view kUnsaved = "Tarvotestreport-unsaved-";
    const bool unsaved = stem.substr(0, kUnsaved.size()) == kUnsaved;
    const std::string_view stamp = unsaved ? stem.substr(kUnsaved.size()) : stem.substr(0, 12);
    // The length is settled before the stamp is cut up, because substr throws when its start lies
    // past the end.
    if (unsaved ? stamp.size() != 14 : stem.size() < 12) return std::nullopt;
    if (!unsaved && stem.size() > 12) {
        // "-n": a further archive of the same minute.
        if (stem[12] != '-' || !Digits(stem.substr(13))) return std::nullopt;
    }
    const auto y = Digits(stamp.substr(0, 4));
    const auto mo = Digits(stamp.substr(4, 2));
    const auto d = Digits(stamp.substr(6, 2));
    const auto h = Digits(stamp.substr(8, 2));
    const auto mi = Digits(stamp.substr(10, 2));
    const auto s = unsaved ? Digits(stamp.substr(12, 2)) : std::optional<int>(0);
    if (!y || !mo || !d || !h || !mi || !s || !IsValidDay(*y, *mo, *d) || *h > 23 || *mi > 59 || *s > 59) {
        return std::nullopt;
    }
    return ReportFileName{unsaved ? ReportFileKind::Unsaved : ReportFileKind::Archive, std::string(stem),
                          FileStamp{*y, *mo, *d, *h, *mi, *s}};
}

}  // namespace station
