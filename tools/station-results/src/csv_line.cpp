#include "csv_line.h"

#include <algorithm>
#include <cstdint>

namespace results {

std::vector<std::string> SplitCsvLines(std::string_view content) {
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

namespace {

bool IsUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size()) return false;  // cut short
        for (std::size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

}  // namespace

std::string AsUtf8(std::string_view line) {
    if (IsUtf8(line)) return std::string(line);
    std::string out;
    for (char ch : line) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool CsvTest::AllPass() const {
    for (bool p : pass) {
        if (!p) return false;
    }
    return true;
}

std::variant<CsvTest, std::string> ParseTestLine(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ',') {
            fields.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    if (fields.size() != 24 || start != line.size()) {
        return std::string("not a test line (24 fields each followed by a comma expected, found ") +
               std::to_string(fields.size() + (start != line.size() ? 1 : 0)) + ")";
    }
    CsvTest t;
    t.serial = fields[0];
    t.over = fields[1];
    // A number as the station reads it: an optional sign and digits.
    const std::string_view digits =
        !t.over.empty() && (t.over[0] == '+' || t.over[0] == '-') ? std::string_view(t.over).substr(1) : t.over;
    const bool number =
        !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (t.over != "*" && !number) {
        return "not a test line (Over is '" + t.over + "', neither '*' nor a number)";
    }
    const std::string_view time = fields[2];
    const auto month = time.size() == 8 ? ParseDigits(time.substr(0, 2)) : std::nullopt;
    const auto day = time.size() == 8 ? ParseDigits(time.substr(2, 2)) : std::nullopt;
    const auto hour = time.size() == 8 ? ParseDigits(time.substr(4, 2)) : std::nullopt;
    const auto minute = time.size() == 8 ? ParseDigits(time.substr(6, 2)) : std::nullopt;
    // 29 February is valid in a leap year; the year is known only later.
    if (!month || !day || !hour || !minute || !IsValidDate(2000, *month, *day) || *hour > 23 || *minute > 59) {
        return "malformed Time '" + std::string(time) + "' (MMDDhhmm expected)";
    }
    t.month = *month;
    t.day = *day;
    t.hour = *hour;
    t.minute = *minute;
    for (std::size_t i = 0; i < kResultCount; ++i) {
        const std::string_view v = fields[3 + i];
        if (v != "PASS" && v != "FAIL") {
            return "malformed " + std::string(kResultColumns[i]) + " '" + std::string(v) + "' (PASS or FAIL expected)";
        }
        t.pass[i] = v == "PASS";
    }
    return t;
}

std::optional<CsvFileName> ClassifyCsvFile(std::string_view name) {
    constexpr std::string_view kCsv = ".csv";
    if (name.size() <= kCsv.size() || name.substr(name.size() - kCsv.size()) != kCsv) return std::nullopt;
    const std::string_view stem = name.substr(0, name.size() - kCsv.size());
    if (name == kReportFile) return CsvFileName{CsvKind::Report, std::string(stem), std::nullopt};

    constexpr std::string_view kUnsaved = "Tarvotestreport-unsaved-";
    const bool unsaved = stem.substr(0, kUnsaved.size()) == kUnsaved;
    const std::string_view stamp = unsaved ? stem.substr(kUnsaved.size()) : stem.substr(0, 12);
    if (unsaved ? stamp.size() != 14 : stem.size() < 12) return std::nullopt;
    if (!unsaved && stem.size() > 12) {
        // "-N": a second archive of the same minute.
        if (stem[12] != '-' || !ParseDigits(stem.substr(13))) return std::nullopt;
    }
    LocalTime t;
    const auto y = ParseDigits(stamp.substr(0, 4));
    const auto mo = ParseDigits(stamp.substr(4, 2));
    const auto d = ParseDigits(stamp.substr(6, 2));
    const auto h = ParseDigits(stamp.substr(8, 2));
    const auto mi = ParseDigits(stamp.substr(10, 2));
    const auto s = unsaved ? ParseDigits(stamp.substr(12, 2)) : std::optional<int>(0);
    if (!y || !mo || !d || !h || !mi || !s || !IsValidDate(*y, *mo, *d) || *h > 23 || *mi > 59 || *s > 59) {
        return std::nullopt;
    }
    t.year = *y;
    t.month = *mo;
    t.day = *d;
    t.hour = *h;
    t.minute = *mi;
    t.second = *s;
    return CsvFileName{unsaved ? CsvKind::Unsaved : CsvKind::Archive, std::string(stem), t};
}

int YearOfLine(int month, int day, const LocalTime& reference) {
    const bool after = month > reference.month || (month == reference.month && day > reference.day);
    return after ? reference.year - 1 : reference.year;
}

}  // namespace results
