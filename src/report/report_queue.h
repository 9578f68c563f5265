// The lines of finished units on their way into the report. A unit's line is
// kept here from its verdict until it is written, whatever the next unit,
// the stage or the mode does; lines are written in the order of their
// verdicts, so their numbers follow that order.
#pragma once

#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/system.h"
#include "platform/win_types.h"
#include "state/station_state.h"

namespace station {

struct PendingLine {
    std::uint64_t unit = 0;  // which armed test the line belongs to
    std::string serial;
    bool repeat = false;        // Over is "*"
    SYSTEMTIME verdictTime{};   // the line's Time: when the verdict was reached
    std::string results;        // every field after Time, each with its comma
    // Set when this line's rollover wrote its archive but the report could
    // not be emptied: the retry writes the same archive again.
    std::optional<std::string> archivePath;
    // The unit's record (without "over" and "report_line", filled in when
    // the line is written); null when the unit has none.
    nlohmann::ordered_json record;
};

// The line of `st`'s finished test without its number.
PendingLine MakePendingLine(const StationState& st, std::uint64_t unit, const SYSTEMTIME& verdictTime);

// The whole report line of a pending line with its number.
std::string ReportLineOf(const PendingLine& line, std::int64_t number);

class ReportQueue {
public:
    // Called with each line once it is in the report (the whole line as
    // written and the pending line it came from).
    using WrittenHook = std::function<void(const PendingLine&, const std::string& reportLine)>;

    void Add(PendingLine line) { m_lines.push_back(std::move(line)); }
    bool Empty() const { return m_lines.empty(); }
    std::size_t Size() const { return m_lines.size(); }
    bool Holds(std::uint64_t unit) const;
    const std::deque<PendingLine>& Lines() const { return m_lines; }

    // Writes the waiting lines in order, each in one step (rolling the
    // report over into an archive at 1000 lines). Stops at the first
    // failure and throws its FileError; that line and the later ones stay.
    void Flush(FileSystem& files, Clock& clock, const WrittenHook& written = {});

    // A record that has no report line (a unit unplugged mid-test): appended
    // after the records already waiting.
    void AddRecord(const nlohmann::ordered_json& record);
    // Appends the waiting records to Tarvotestreport.jsonl (after each
    // written report line this is done by Flush). False with `error` set
    // when one could not be appended; it then waits for the next attempt.
    bool FlushRecords(FileSystem& files, std::string& error);
    bool RecordsWaiting() const { return !m_records.empty(); }
    // The error of the last failed record append since it was taken.
    std::optional<std::string> TakeRecordError();
    std::size_t RecordCount() const { return m_records.size(); }

    // Whether `serial` is in the report as it will stand once the waiting
    // lines are in it (the repeat lookup of a test being armed). Throws
    // FileError when the report cannot be read.
    bool HasSerial(FileSystem& files, const std::string& serial) const;

    // The last resort when the station closes with lines still waiting:
    // writes them (numbered on from the report when it can be read) to a
    // side file beside the report and returns its path. Throws FileError
    // when that fails too. The queue is empty afterwards only on success.
    std::string SaveToSideFile(FileSystem& files, Clock& clock);
    // The same for the waiting records that are not in Tarvotestreport.jsonl:
    // "Tarvotestreport-unsaved-YYYYMMDDhhmmss.jsonl", one record a line.
    std::string SaveRecordsToSideFile(FileSystem& files, Clock& clock);
    // Those records, one a line, each after a line break.
    std::string UnwrittenRecords() const;

private:
    struct WaitingRecord {
        std::string json;  // one line, without its line end
        std::optional<std::string> archiveCsv;  // the report rolled over into this archive after the line
        bool appended = false;
    };
    std::deque<PendingLine> m_lines;
    std::deque<WaitingRecord> m_records;
    std::optional<std::string> m_recordError;
};

// "Tarvotestreport-unsaved-YYYYMMDDhhmmss.csv".
std::string SideFileName(const SYSTEMTIME& t);

// An archive name that no existing file has: "YYYYMMDDhhmm.csv", else
// "YYYYMMDDhhmm-2.csv", "-3", ...
std::string FreeArchivePath(FileSystem& files, const SYSTEMTIME& t);

}  // namespace station
