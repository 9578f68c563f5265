// Reading a station's working folder (the report, its archives and side
// files, the record files) into the results database.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "csv_line.h"
#include "database.h"

namespace results {

// One test as it goes into the `tests` table.
struct TestRow {
    std::string station;
    std::string key;  // identity of the test at its station
    std::string serial;
    std::string verdict;
    std::optional<std::string> over;
    std::string testedAt, testedHour;
    std::optional<std::string> startAt, endAt, abortedIn, version, reportLine;
    std::optional<std::string> csvSource, recordSource, record;
    std::optional<double> duration;
    std::optional<std::int64_t> restL, restR;
    std::array<bool, kResultCount> pass{};
};

// The tests found in a folder's files. Files whose size and modification
// time are in `unchanged` (path -> size, time) are passed over together with
// the other files of their stem.
struct FolderContent {
    std::string station;  // the name CSV lines without a record are filed under
    std::vector<TestRow> tests;
    struct File {
        std::string path;
        std::int64_t size = 0, modified = 0;
    };
    std::vector<File> filesRead;
    int filesUnchanged = 0;
};
using Warn = std::function<void(const std::string&)>;
using FileMemory = std::function<bool(const std::string& path, std::int64_t size, std::int64_t modified)>;
FolderContent ReadFolder(const std::filesystem::path& folder, const FileMemory& unchanged, const Warn& warn);

struct IngestCount {
    std::string station;
    int added = 0;      // tests new to the database
    int completed = 0;  // tests already there that got their record or CSV line now
    int known = 0;      // tests already there as they are
    int filesRead = 0, filesUnchanged = 0;
};
// Reads the folder and stores its tests in one transaction. Malformed lines
// are passed to `warn` ("FILE:LINE: why") and skipped.
IngestCount IngestFolder(Database& db, const std::filesystem::path& folder, const Warn& warn);

}  // namespace results
