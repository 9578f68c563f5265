/*
 * Does its calendar work on whole days or hours since 1970: keys are parsed to a number, stepped,
 * and written back as text. ChooseBin picks a bin size from the first and last times, and BinRange
 * lists the keys of such a bin without gaps. Text that does not parse raises no error but gives
 * hours or an empty list.
 */
#include "bins.h"

#include <cstdint>
#include <cstdio>

#include "civil_time.h"

namespace results {

namespace {

// Days since 1970 of the "YYYY-MM-DD" a text starts with.
std::optional<std::int64_t> Day(std::string_view text) {
    // Text after the date is ignored, so full times work too; BinRange checks the length itself.
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const auto y = ParseDigits(text.substr(0, 4)), m = ParseDigits(text.substr(5, 2)),
               d = ParseDigits(text.substr(8, 2));
    if (!y || !m || !d || !IsValidDate(*y, *m, *d)) return std::nullopt;
    return DaysFromCivil(*y, *m, *d);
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
    CivilFromDays(days, y, m, d);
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
    // Compares with BinName, so each spelling exists once.
    for (Bin b : {Bin::Auto, Bin::Hour, Bin::Day, Bin::Week}) {
        if (BinName(b) == name) return b;
    }
    return std::nullopt;
}

Bin ChooseBin(std::string_view first, std::string_view last) {
    const auto from = Day(first), to = Day(last);
    if (!from || !to) return Bin::Hour;
    // Counts calendar days, not spans of 24 hours: 15 December 23:00 to 18 December 01:00 is 3,
    // hence days, though only 50 hours pass.
    const std::int64_t days = *to - *from;
    if (days < 3) return Bin::Hour;
    if (days < 92) return Bin::Day;
    return Bin::Week;
}

std::vector<std::string> BinRange(Bin bin, const std::string& first, const std::string& last, std::size_t most) {
    std::vector<std::string> keys;
    if (bin == Bin::Hour) {
        const auto from = Hour(first), to = Hour(last);
        // A difference of 23 means 24 keys, so >= refuses just what exceeds the limit. The order
        // test comes first, as a negative difference would wrap when cast.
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
    // Weeks step from the first key, which must itself be a Monday.
    const std::int64_t step = bin == Bin::Week ? 7 : 1;
    if (static_cast<std::uint64_t>((*to - *from) / step) >= most) return {};
    for (std::int64_t d = *from; d <= *to; d += step) keys.push_back(DateText(d));
    return keys;
}

std::string BinLabel(Bin bin, const std::string& key) { return bin == Bin::Hour ? key + ":00" : key; }

}  // namespace results
