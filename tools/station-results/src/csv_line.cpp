/*
 * Turns the text of a station's CSV report into typed values: a line into a CsvTest, a file name
 * into its kind, stem and stamp. Splitting and the field forms come from the station namespace;
 * the code here adds the messages for lines that don't fit. A test line carries month, day, hour
 * and minute but no year, so YearOfLine derives one from a reference date. The functions share no
 * state, and bad input comes back as a value, not as an exception of their own.
 */
#include "csv_line.h"

#include <cstdint>

namespace results {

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
        // i + n is the index of the last continuation byte, so it must lie inside the string
        // before the loop reads it.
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

// Valid UTF-8 passes unchanged; otherwise the whole line is taken as Latin-1, so even a valid
// sequence in it is converted byte by byte. Byte 0xE9 becomes 0xC3 0xA9.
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

// Gives the test, or the reason for the first check that failed.
std::variant<CsvTest, std::string> ParseTestLine(std::string_view line) {
    const station::LineFields split = station::SplitLineFields(line);
    if (!split.HasReportForm()) {
        return "not a test line (" + std::to_string(station::kReportFields) +
               " fields each followed by a comma expected, found " +
               std::to_string(split.count + (split.rest.empty() ? 0 : 1)) + ")";
    }
    const auto& fields = split.fields;
    CsvTest t;
    t.serial = fields[0];
    t.over = fields[1];
    if (!station::IsOverForm(t.over)) {
        return "not a test line (Over is '" + t.over + "', neither '*' nor a number)";
    }
    const auto time = station::ParseReportTime(fields[2]);
    if (!time) return "malformed Time '" + std::string(fields[2]) + "' (MMDDhhmm expected)";
    t.month = time->month;
    t.day = time->day;
    t.hour = time->hour;
    t.minute = time->minute;
    for (std::size_t i = 0; i < kResultCount; ++i) {
        const std::string_view v = fields[station::kFirstResultField + i];
        if (v != station::kPassText && v != station::kFailText) {
            return "malformed " + std::string(kResultColumns[i]) + " '" + std::string(v) + "' (PASS or FAIL expected)";
        }
        t.pass[i] = v == station::kPassText;
    }
    return t;
}

std::optional<CsvFileName> ClassifyCsvFile(std::string_view name) {
    const auto file = station::ClassifyReportFile(name);
    if (!file) return std::nullopt;
    CsvFileName out{file->kind, file->stem, std::nullopt};
    if (const auto& s = file->stamp) out.stamp = LocalTime{s->year, s->month, s->day, s->hour, s->minute, s->second, 0};
    return out;
}

// A day later in the year than the reference must belong to the year before: with reference 2
// January 2024, 31 December gives 2023. The reference's own day stays in its year, as the time
// isn't compared.
int YearOfLine(int month, int day, const LocalTime& reference) {
    const bool after = month > reference.month || (month == reference.month && day > reference.day);
    return after ? reference.year - 1 : reference.year;
}

}  // namespace results
