// The periods a summary counts tests in: hours, days or weeks (from
// Monday), chosen to fit the range so that a chart of a month shows about
// 30 bars rather than 700.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace results {

enum class Bin { Auto, Hour, Day, Week };

// "hour", "day", "week" (and "auto").
std::string_view BinName(Bin bin);
std::optional<Bin> ParseBin(std::string_view name);

// The bin for tests from `first` to `last` (times as the database holds
// them, "YYYY-MM-DD..."): hours up to 3 days, days up to 92 days, weeks
// beyond.
Bin ChooseBin(std::string_view first, std::string_view last);

// A bin's key as the queries give it: "YYYY-MM-DD HH" for an hour,
// "YYYY-MM-DD" for a day and for a week (its Monday).
// Every key from `first` to `last` in order, empty when there would be more
// than `most` of them (or a key is not one of these forms).
std::vector<std::string> BinRange(Bin bin, const std::string& first, const std::string& last, std::size_t most);

// A key as people read it: "2026-12-15 10:00", "2026-12-15", "2026-12-14".
std::string BinLabel(Bin bin, const std::string& key);

}  // namespace results
