#include "bins.h"

#include <cstdint>
#include <cstdio>

#include "civil_time.h"

namespace results {

namespace {

std::int64_t DaysFrom1970(int y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void DateOf(std::int64_t days, int& y, int& m, int& d) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Days since 1970 of the "YYYY-MM-DD" a text starts with.
std::optional<std::int64_t> Day(std::string_view text) {
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const auto y = ParseDigits(text.substr(0, 4)), m = ParseDigits(text.substr(5, 2)),
               d = ParseDigits(text.substr(8, 2));
    if (!y || !m || !d || !IsValidDate(*y, *m, *d)) return std::nullopt;
    return DaysFrom1970(*y, *m, *d);
}

// Hours since 1970 of a "YYYY-MM-DD HH" key.
std::optional<std::int64_t> Hour(std::string_view key) {
    const auto day = Day(key);
    if (!day || key.size() != 13 || key[10] != ' ') return std::nullopt;
    const auto h = ParseDigits(key.substr(11, 2));
    if (!h || *h > 23) return std::nullopt;
    return *day * 24 + *h;
}

std::string DateText(std::int64_t days) {
    int y = 0, m = 0, d = 0;
    DateOf(days, y, m, d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

}  // namespace

std::string_view BinName(Bin bin) {
    switch (bin) {
        case Bin::Hour: return "hour";
        case Bin::Day: return "day";
        case Bin::Week: return "week";
        case Bin::Auto: break;
    }
    return "auto";
}

std::optional<Bin> ParseBin(std::string_view name) {
    for (Bin b : {Bin::Auto, Bin::Hour, Bin::Day, Bin::Week}) {
        if (BinName(b) == name) return b;
    }
    return std::nullopt;
}

Bin ChooseBin(std::string_view first, std::string_view last) {
    const auto from = Day(first), to = Day(last);
    if (!from || !to) return Bin::Hour;
    const std::int64_t days = *to - *from;
    if (days < 3) return Bin::Hour;
    if (days < 92) return Bin::Day;
    return Bin::Week;
}

std::vector<std::string> BinRange(Bin bin, const std::string& first, const std::string& last, std::size_t most) {
    std::vector<std::string> keys;
    if (bin == Bin::Hour) {
        const auto from = Hour(first), to = Hour(last);
        if (!from || !to || *to < *from || static_cast<std::uint64_t>(*to - *from) >= most) return {};
        for (std::int64_t h = *from; h <= *to; ++h) {
            char buf[8];
            std::snprintf(buf, sizeof buf, " %02d", static_cast<int>(h % 24));
            keys.push_back(DateText(h / 24) + buf);
        }
        return keys;
    }
    const auto from = Day(first), to = Day(last);
    if (!from || !to || first.size() != 10 || last.size() != 10 || *to < *from) return {};
    const std::int64_t step = bin == Bin::Week ? 7 : 1;
    if (static_cast<std::uint64_t>((*to - *from) / step) >= most) return {};
    for (std::int64_t d = *from; d <= *to; d += step) keys.push_back(DateText(d));
    return keys;
}

std::string BinLabel(Bin bin, const std::string& key) { return bin == Bin::Hour ? key + ":00" : key; }

}  // namespace results
