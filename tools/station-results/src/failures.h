// `failures`: which test items fail most (the 32 items of the records, per
// station), and per station the units that failed there and then passed on
// another station: the strongest sign of a station failing good units.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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

// What ReadRecordItems gives for a failed test's record as test_records
// keeps it beside the record (the `items` column, written by the ingest and
// by the migration to version 6 for FAIL tests only), so that the failures
// read no records. A text, exactly:
//   "n"                          no list of items (ReadRecordItems' none)
//   "i" A A A E...               A: an answer in kRecordAnswers' order, 'F'
//                                failed or 'P' not; then every entry in order:
//     "-" / "~"                  an entry that names no item (not / failed)
//     'F' or 'P', N, ':', name   a named entry, failed or not: N the decimal
//                                length of the name as written, the name's
//                                bytes with \x00 written \x01 '0' and \x01
//                                written \x01 '1' (a text column holds no NUL)
// e.g. "iPFPF10:L_LEFT_TOP-P1:A". Any name (commas, quotes, empty, any bytes)
// reads back as it was; about 15 bytes an item, where the record takes
// about 1 300 deflated.
std::string EncodeRecordItems(const std::optional<RecordItems>& items);
// What was encoded: the outer none when the text is not of that form (the
// record is read instead), else the items or their none.
std::optional<std::optional<RecordItems>> DecodeRecordItems(std::string_view text);
std::string FormatFailures(const FailureReport& r);
nlohmann::json FailuresJson(const FailureReport& r);

}  // namespace results
