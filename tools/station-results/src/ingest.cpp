#include "ingest.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "record.h"

namespace results {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJsonl = ".jsonl";

// The files of one stem: a report and its record file, an archive pair, or
// a side file.
struct Group {
    std::string stem;
    CsvFileName name;
    std::optional<fs::path> csv, jsonl;
};

struct FileInfo {
    std::int64_t size = 0, modified = 0;  // modified: nanoseconds since 1970
    std::time_t mtime = 0;
};

std::optional<FileInfo> Stat(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    FileInfo f;
    f.size = static_cast<std::int64_t>(st.st_size);
    f.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    f.mtime = st.st_mtim.tv_sec;
    return f;
}

std::optional<std::string> ReadWhole(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return s.str();
}

std::string Source(const fs::path& file, std::size_t line) {
    return AsUtf8(file.string()) + ":" + std::to_string(line);
}

// The stem of a record file that belongs to a report or an archive.
std::optional<CsvFileName> ClassifyJsonl(const std::string& name) {
    if (name.size() <= kJsonl.size() || name.compare(name.size() - kJsonl.size(), kJsonl.size(), kJsonl) != 0) {
        return std::nullopt;
    }
    auto csv = ClassifyCsvFile(name.substr(0, name.size() - kJsonl.size()) + ".csv");
    if (!csv || csv->kind == CsvKind::Unsaved) return std::nullopt;
    return csv;
}

// The lines of a record file with their numbers; a last line without its
// line feed is marked.
struct JsonlLine {
    std::string_view text;
    std::size_t number;
    bool complete;
};
std::vector<JsonlLine> SplitJsonl(std::string_view content) {
    std::vector<JsonlLine> lines;
    std::size_t start = 0, number = 1;
    while (start < content.size()) {
        const std::size_t end = content.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back({content.substr(start), number, false});
            break;
        }
        lines.push_back({content.substr(start, end - start), number++, true});
        start = end + 1;
    }
    return lines;
}

bool IsBlank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// The station named by the newest readable record of a record file, read
// from its end.
std::optional<std::string> LastStationIn(const fs::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    const std::streamoff from = std::max<std::streamoff>(0, size - 256 * 1024);
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    in.seekg(from);
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    auto lines = SplitJsonl(tail);
    for (std::size_t i = lines.size(); i-- > (from > 0 ? 1u : 0u);) {
        const auto r = ParseRecord(lines[i].text);
        if (const auto* record = std::get_if<Record>(&r)) return record->station;
    }
    return std::nullopt;
}

LocalTime CsvTime(const CsvTest& t, int year) {
    LocalTime l;
    l.year = year;
    l.month = t.month;
    l.day = t.day;
    l.hour = t.hour;
    l.minute = t.minute;
    return l;
}

std::string CsvKey(const LocalTime& t, const std::string& line, int occurrence) {
    return FormatMinute(t) + " " + line + " #" + std::to_string(occurrence);
}

void ApplyRecord(TestRow& row, const Record& r, const std::string& source) {
    row.station = r.station;
    row.serial = r.serial;
    row.verdict = r.verdict;
    row.over = r.over;
    row.testedAt = FormatTime(r.end.local);
    row.testedHour = FormatHour(r.end.local);
    row.startAt = r.startText;
    row.endAt = r.endText;
    row.duration = static_cast<double>(r.end.UtcMilliseconds() - r.start.UtcMilliseconds()) / 1000.0;
    if (r.verdict == "ABORTED" && !r.openStage.empty()) row.abortedIn = r.openStage;
    row.version = r.version;
    if (r.reportLine) row.reportLine = r.reportLine;
    row.recordSource = source;
    row.record = r.json;
    if (r.restL) row.restL = *r.restL;
    if (r.restR) row.restR = *r.restR;
    row.pass = r.pass;
}

// The year that puts the month and day of a record's CSV line nearest to the
// record's end (the line may be written a little after the verdict, across
// a new year).
int YearNear(const CsvTest& t, const ZonedTime& end) {
    int best = end.local.year;
    std::int64_t bestDistance = -1;
    for (int year = end.local.year - 1; year <= end.local.year + 1; ++year) {
        if (!IsValidDate(year, t.month, t.day)) continue;
        ZonedTime z{CsvTime(t, year), end.offsetMinutes};
        const std::int64_t d = std::llabs(z.UtcMilliseconds() - end.UtcMilliseconds());
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = year;
        }
    }
    return best;
}

class FolderReader {
public:
    FolderReader(const fs::path& folder, const FileMemory& unchanged, const Warn& warn)
        : m_folder(fs::absolute(folder).lexically_normal()), m_unchanged(unchanged), m_warn(warn) {}

    FolderContent Read() {
        std::error_code ec;
        if (!fs::is_directory(m_folder, ec)) throw std::runtime_error(m_folder.string() + ": no such folder");
        std::map<std::string, Group> groups;
        for (const auto& entry : fs::directory_iterator(m_folder, ec)) {
            std::error_code fileError;
            if (!entry.is_regular_file(fileError)) continue;
            const std::string name = entry.path().filename().string();
            if (auto csv = ClassifyCsvFile(name)) {
                auto& g = groups.try_emplace(csv->stem, Group{csv->stem, *csv, {}, {}}).first->second;
                g.csv = entry.path();
            } else if (auto jsonl = ClassifyJsonl(name)) {
                auto& g = groups.try_emplace(jsonl->stem, Group{jsonl->stem, *jsonl, {}, {}}).first->second;
                g.jsonl = entry.path();
            }
        }
        if (ec) throw std::runtime_error(m_folder.string() + ": " + ec.message());

        m_content.station = FolderStation(groups);

        // Records first, so that each CSV line finds the station of its record.
        std::vector<const Group*> changed;
        for (const auto& [stem, g] : groups) {
            if (Unchanged(g)) {
                m_content.filesUnchanged += (g.csv ? 1 : 0) + (g.jsonl ? 1 : 0);
            } else {
                changed.push_back(&g);
            }
        }
        for (const Group* g : changed) {
            if (g->jsonl) ReadRecords(*g->jsonl);
        }
        for (const Group* g : changed) {
            if (g->csv) ReadCsv(*g);
        }
        return std::move(m_content);
    }

private:
    // The station of the newest record in the folder (the live record file
    // first, then the archives from the newest), else the folder's name.
    std::string FolderStation(const std::map<std::string, Group>& groups) {
        std::vector<const Group*> order;
        for (const auto& [stem, g] : groups) {
            if (g.jsonl) order.push_back(&g);
        }
        std::sort(order.begin(), order.end(), [](const Group* a, const Group* b) {
            const bool liveA = a->name.kind == CsvKind::Report, liveB = b->name.kind == CsvKind::Report;
            if (liveA != liveB) return liveA;
            return a->stem > b->stem;
        });
        for (const Group* g : order) {
            if (auto station = LastStationIn(*g->jsonl)) return *station;
        }
        std::error_code ec;
        const fs::path canonical = fs::weakly_canonical(fs::absolute(m_folder), ec);
        const fs::path named = ec ? m_folder.lexically_normal() : canonical;
        std::string base = named.filename().string();
        if (base.empty()) base = named.parent_path().filename().string();
        return AsUtf8(base);
    }

    bool Unchanged(const Group& g) {
        for (const auto& file : {g.csv, g.jsonl}) {
            if (!file) continue;
            const auto info = Stat(*file);
            if (!info || !m_unchanged || !m_unchanged(file->string(), info->size, info->modified)) return false;
        }
        return true;
    }

    std::optional<std::string> ReadFile(const fs::path& file, FileInfo& info) {
        const auto stat = Stat(file);
        auto content = stat ? ReadWhole(file) : std::nullopt;
        if (!content) {
            m_warn(file.string() + ": cannot be read; passed over");
            return std::nullopt;
        }
        info = *stat;
        // The size and time from before the read: a file that grows meanwhile
        // is read again next time.
        m_content.filesRead.push_back({file.string(), stat->size, stat->modified});
        return content;
    }

    void ReadRecords(const fs::path& file) {
        FileInfo info;
        const auto content = ReadFile(file, info);
        if (!content) return;
        std::map<std::string, int> seen;  // report lines met so far in this file
        for (const auto& line : SplitJsonl(*content)) {
            if (IsBlank(line.text)) continue;
            auto parsed = ParseRecord(line.text);
            if (auto* why = std::get_if<std::string>(&parsed)) {
                // A torn last line (a crash in the middle of an append) is
                // no record yet and no fault.
                if (!line.complete) continue;
                m_warn(Source(file, line.number) + ": record skipped: " + *why);
                continue;
            }
            Record& r = std::get<Record>(parsed);
            TestRow row;
            if (r.verdict == "ABORTED") {
                row.key = "ABORTED " + r.startText;
            } else {
                auto csv = ParseTestLine(*r.reportLine);
                if (auto* why = std::get_if<std::string>(&csv)) {
                    m_warn(Source(file, line.number) + ": record skipped: its report_line is " + *why);
                    continue;
                }
                const CsvTest& t = std::get<CsvTest>(csv);
                row.key = CsvKey(CsvTime(t, YearNear(t, r.end)), *r.reportLine, seen[*r.reportLine]++);
                m_stationOfLine.try_emplace(*r.reportLine, r.station);
            }
            ApplyRecord(row, r, Source(file, line.number));
            Add(std::move(row));
        }
    }

    void ReadCsv(const Group& g) {
        FileInfo info;
        const auto content = ReadFile(*g.csv, info);
        if (!content) return;
        const LocalTime reference = g.name.stamp ? *g.name.stamp : LocalFromTimeT(info.mtime);
        std::map<std::string, int> seen;
        const auto lines = SplitCsvLines(*content);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string line = AsUtf8(lines[i]);
            if (line.empty() || (i == 0 && line == kReportHeader)) continue;
            auto parsed = ParseTestLine(line);
            if (auto* why = std::get_if<std::string>(&parsed)) {
                m_warn(Source(*g.csv, i + 1) + ": line skipped: " + *why);
                continue;
            }
            const CsvTest& t = std::get<CsvTest>(parsed);
            const int year = YearOfLine(t.month, t.day, reference);
            if (!IsValidDate(year, t.month, t.day)) {
                m_warn(Source(*g.csv, i + 1) + ": line skipped: 29 February in " + std::to_string(year));
                continue;
            }
            const LocalTime time = CsvTime(t, year);
            TestRow row;
            const auto station = m_stationOfLine.find(line);
            row.station = station != m_stationOfLine.end() ? station->second : m_content.station;
            row.key = CsvKey(time, line, seen[line]++);
            row.serial = t.serial;
            row.verdict = t.AllPass() ? "PASS" : "FAIL";
            row.over = t.over;
            row.testedAt = FormatMinute(time);
            row.testedHour = FormatHour(time);
            row.reportLine = line;
            row.csvSource = Source(*g.csv, i + 1);
            row.pass = t.pass;
            Add(std::move(row));
        }
    }

    // A CSV line and the record of the same test become one row.
    void Add(TestRow row) {
        const auto [it, added] = m_index.try_emplace({row.station, row.key}, m_content.tests.size());
        if (added) {
            m_content.tests.push_back(std::move(row));
            return;
        }
        TestRow& known = m_content.tests[it->second];
        if (row.csvSource && !known.csvSource) known.csvSource = row.csvSource;
        if (row.record && !known.record) {
            const auto csvSource = known.csvSource;
            known = std::move(row);
            known.csvSource = csvSource;
        }
    }

    fs::path m_folder;
    const FileMemory& m_unchanged;
    const Warn& m_warn;
    FolderContent m_content;
    std::map<std::string, std::string> m_stationOfLine;
    std::map<std::pair<std::string, std::string>, std::size_t> m_index;
};

std::int64_t ToInt(const Cell& c) { return c ? std::stoll(*c) : 0; }

// Tests are stored a batch at a time: a few statements per batch rather than
// a few per test, which a server across the network would make slow (a
// rollover archive alone holds 999 tests).
constexpr std::size_t kBatch = 100;

using TestId = std::pair<std::string, std::string>;  // station, key
TestId IdOf(const TestRow& t) { return {t.station, t.key}; }

struct Stored {
    std::int64_t id = 0;
    bool record = false, csv = false;
};

// The rows already stored for these tests.
std::map<TestId, Stored> FindStored(Database& db, const std::vector<const TestRow*>& tests) {
    std::map<TestId, Stored> stored;
    if (tests.empty()) return stored;
    std::string sql =
        "SELECT id, station, test_key, CASE WHEN record IS NULL THEN 0 ELSE 1 END,"
        " CASE WHEN csv_source IS NULL THEN 0 ELSE 1 END FROM tests WHERE (station, test_key) IN (VALUES ";
    Params params;
    for (std::size_t i = 0; i < tests.size(); ++i) {
        sql += i ? ", (?, ?)" : "(?, ?)";
        params.insert(params.end(), {tests[i]->station, tests[i]->key});
    }
    for (const Row& row : db.Exec(sql + ")", params).rows) {
        stored[{row[1].value_or(""), row[2].value_or("")}] = {ToInt(row[0]), ToInt(row[3]) != 0, ToInt(row[4]) != 0};
    }
    return stored;
}

// Inserts new tests with their result columns; returns the ids of those
// inserted (not those another ingest stored meanwhile).
std::map<TestId, std::int64_t> InsertTests(Database& db, const std::vector<const TestRow*>& tests) {
    std::map<TestId, std::int64_t> ids;
    if (tests.empty()) return ids;
    std::string sql =
        "INSERT INTO tests (station, test_key, serial, verdict, over_value, tested_at, tested_hour, start_at,"
        " end_at, duration_s, aborted_in, version, report_line, csv_source, record_source, rest_l, rest_r,"
        " record) VALUES ";
    Params params;
    for (std::size_t i = 0; i < tests.size(); ++i) {
        const TestRow& t = *tests[i];
        sql += i ? ", (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                 : "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
        params.insert(params.end(),
                      {t.station, t.key, t.serial, t.verdict, Nullable(t.over), t.testedAt, t.testedHour,
                       Nullable(t.startAt), Nullable(t.endAt), Nullable(t.duration), Nullable(t.abortedIn),
                       Nullable(t.version), Nullable(t.reportLine), Nullable(t.csvSource), Nullable(t.recordSource),
                       Nullable(t.restL), Nullable(t.restR), Nullable(t.record)});
    }
    for (const Row& row : db.Exec(sql + " ON CONFLICT (station, test_key) DO NOTHING RETURNING id, station, test_key",
                                  params)
                              .rows) {
        ids[{row[1].value_or(""), row[2].value_or("")}] = ToInt(row[0]);
    }

    std::string results = "INSERT INTO test_results (test_id, column_no, item, result) VALUES ";
    Params values;
    for (const TestRow* t : tests) {
        const auto id = ids.find(IdOf(*t));
        if (id == ids.end()) continue;
        for (std::size_t i = 0; i < kResultCount; ++i) {
            results += values.empty() ? "(?, ?, ?, ?)" : ", (?, ?, ?, ?)";
            values.insert(values.end(), {id->second, static_cast<std::int64_t>(i + 1), std::string(kResultColumns[i]),
                                         std::string(t->pass[i] ? "PASS" : "FAIL")});
        }
    }
    if (!values.empty()) db.Exec(results + " ON CONFLICT (test_id, item) DO NOTHING", values);
    return ids;
}

}  // namespace

FolderContent ReadFolder(const fs::path& folder, const FileMemory& unchanged, const Warn& warn) {
    return FolderReader(folder, unchanged, warn).Read();
}

IngestCount IngestFolder(Database& db, const fs::path& folder, const Warn& warn) {
    const FileMemory unchanged = [&db](const std::string& path, std::int64_t size, std::int64_t modified) {
        const auto r = db.Exec("SELECT size, modified FROM ingested_files WHERE path = ?", {path});
        return !r.rows.empty() && ToInt(r.rows[0][0]) == size && ToInt(r.rows[0][1]) == modified;
    };
    const FolderContent content = ReadFolder(folder, unchanged, warn);

    IngestCount count;
    count.station = content.station;
    count.filesRead = static_cast<int>(content.filesRead.size());
    count.filesUnchanged = content.filesUnchanged;

    Transaction transaction(db);
    for (std::size_t from = 0; from < content.tests.size(); from += kBatch) {
        std::vector<const TestRow*> batch;
        for (std::size_t i = from; i < std::min(from + kBatch, content.tests.size()); ++i) {
            batch.push_back(&content.tests[i]);
        }
        auto stored = FindStored(db, batch);
        std::vector<const TestRow*> fresh;
        for (const TestRow* t : batch) {
            if (!stored.count(IdOf(*t))) fresh.push_back(t);
        }
        const auto inserted = InsertTests(db, fresh);
        count.added += static_cast<int>(inserted.size());
        if (inserted.size() < fresh.size()) {
            // Stored by another ingest meanwhile: completed below like any
            // stored test.
            std::vector<const TestRow*> raced;
            for (const TestRow* t : fresh) {
                if (!inserted.count(IdOf(*t))) raced.push_back(t);
            }
            for (auto& [id, s] : FindStored(db, raced)) stored[id] = s;
        }
        for (const TestRow* test : batch) {
            const TestRow& t = *test;
            if (inserted.count(IdOf(t))) continue;
            const auto found = stored.find(IdOf(t));
            if (found == stored.end()) throw DatabaseError("a test vanished while it was stored: " + t.key);
            const Stored& s = found->second;
            bool changed = false;
            if (!s.record && t.record) {
                db.Exec("UPDATE tests SET verdict = ?, over_value = ?, tested_at = ?, tested_hour = ?, start_at = ?,"
                        " end_at = ?, duration_s = ?, aborted_in = ?, version = ?, report_line = ?, record_source = ?,"
                        " rest_l = ?, rest_r = ?, record = ? WHERE id = ?",
                        {t.verdict, Nullable(t.over), t.testedAt, t.testedHour, Nullable(t.startAt),
                         Nullable(t.endAt), Nullable(t.duration), Nullable(t.abortedIn), Nullable(t.version),
                         Nullable(t.reportLine), Nullable(t.recordSource), Nullable(t.restL), Nullable(t.restR),
                         Nullable(t.record), s.id});
                changed = true;
            }
            if (!s.csv && t.csvSource) {
                db.Exec("UPDATE tests SET csv_source = ? WHERE id = ?", {*t.csvSource, s.id});
                changed = true;
            }
            ++(changed ? count.completed : count.known);
        }
    }
    for (const auto& f : content.filesRead) {
        db.Exec("INSERT INTO ingested_files (path, size, modified) VALUES (?, ?, ?)"
                " ON CONFLICT (path) DO UPDATE SET size = excluded.size, modified = excluded.modified",
                {f.path, f.size, f.modified});
    }
    transaction.Commit();
    return count;
}

}  // namespace results
