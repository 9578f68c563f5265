// `failures`: which test items fail most (the 32 items of the records, per
// station), and per station the units that failed there and then passed on
// another station: the strongest sign of a station failing good units.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "database.h"
#include "measures.h"

namespace results {

struct ItemFailures {
    // "L_LEFT_TOP", "A", "LT", ... (the records' items) or "LED",
    // "Vibration", "Audio" (the operator's answers)
    std::string item;
    std::int64_t failures = 0;
    std::map<std::string, std::int64_t> perStation;
};

struct PassedElsewhere {
    std::string serial;
    std::string failedAt;                    // its first failure at the station in the period
    std::string passedStation, passedAt;     // its first pass on another station after that
};
struct StationFailures {
    std::string station;
    std::int64_t failedUnits = 0;   // serials that failed here in the period
    std::vector<PassedElsewhere> passedElsewhere;  // of them, passed on another station later
};

struct FailureReport {
    TestPeriod period;
    std::int64_t failedTests = 0;
    std::int64_t failedWithoutItems = 0;  // FAIL tests without a readable record: not in the Pareto
    std::vector<ItemFailures> items;      // most failures first, ties in the records' item order
    std::vector<StationFailures> stations;  // in name order
};

FailureReport BuildFailures(Database& db, const TestPeriod& period);

// What a failed test's record says of its items: each entry of "items" in
// order (its name and whether its result is "FAIL"; no name for an entry
// that names none), and the operator's answers in kRecordAnswers' order.
// None for a record without a list of items (or a line that is no JSON
// object): such a test is not in the Pareto.
inline constexpr std::array<const char*, 3> kRecordAnswers = {"LED", "Vibration", "Audio"};
struct RecordItems {
    struct Item {
        std::optional<std::string> name;
        bool failed = false;
        bool operator==(const Item&) const = default;
    };
    std::vector<Item> items;
    std::array<bool, 3> answerFailed{};
    bool operator==(const RecordItems&) const = default;
};
// Read with simdjson where it reads the line as nlohmann/json would, else
// by the full reading (ReadRecordItemsSlowly, which decides the rest and
// which the tests compare it with).
std::optional<RecordItems> ReadRecordItems(const std::string& line);
std::optional<RecordItems> ReadRecordItemsSlowly(const std::string& line);
std::string FormatFailures(const FailureReport& r);
nlohmann::json FailuresJson(const FailureReport& r);

}  // namespace results
