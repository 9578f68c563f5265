#include "queries.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <string_view>
#include <unordered_map>

#include "civil_time.h"
#include "csv_line.h"
#include "hour_counts.h"
#include "record.h"
#include "stored_record.h"

namespace results {

namespace {

std::int64_t Int(const Cell& c) { return c ? std::stoll(*c) : 0; }
std::optional<std::int64_t> OptInt(const Cell& c) {
    if (!c) return std::nullopt;
    return std::stoll(*c);
}
std::string Text(const Cell& c) { return c ? *c : std::string(); }

// The end of a window, not in it: a date alone is that day's first moment
// (--since 2026-12-14 --until 2026-12-15 is the 14th).
std::string UntilInstant(const std::string& until) { return InstantOfWindowValue(until); }

// " AND ..." for the filter, with its parameters. Windows are of instants.
std::string Where(const Filter& f, Params& params) {
    std::string sql;
    if (f.since) {
        sql += " AND tested_utc >= ?";
        params.emplace_back(InstantOfWindowValue(*f.since));
    }
    if (f.until) {
        sql += " AND tested_utc < ?";
        params.emplace_back(UntilInstant(*f.until));
    }
    if (f.station) {
        sql += " AND station = ?";
        params.emplace_back(*f.station);
    }
    return sql;
}

// The instant of a UTC hour "YYYY-MM-DD HH".
std::int64_t HourMilliseconds(const std::string& utcHour) {
    LocalTime t;
    t.year = ParseDigits(utcHour.substr(0, 4)).value_or(1970);
    t.month = ParseDigits(utcHour.substr(5, 2)).value_or(1);
    t.day = ParseDigits(utcHour.substr(8, 2)).value_or(1);
    t.hour = ParseDigits(utcHour.substr(11, 2)).value_or(0);
    return ZonedTime{t, 0}.UtcMilliseconds();
}

// A UTC hour as the hour of this computer's clock.
std::string HourLabel(const std::string& utcHour) {
    const std::int64_t ms = HourMilliseconds(utcHour);
    return FormatHour(UtcFromMilliseconds(ms + std::int64_t{MachineOffsetAt(ms)} * 60000));
}

// The Monday of a date's week, "YYYY-MM-DD".
std::string WeekOf(const std::string& date) {
    LocalTime t;
    t.year = ParseDigits(date.substr(0, 4)).value_or(1970);
    t.month = ParseDigits(date.substr(5, 2)).value_or(1);
    t.day = ParseDigits(date.substr(8, 2)).value_or(1);
    constexpr std::int64_t kDay = 86400000;
    const std::int64_t ms = ZonedTime{t, 0}.UtcMilliseconds();
    std::int64_t days = ms / kDay - (ms % kDay < 0 ? 1 : 0);
    const std::int64_t fromMonday = ((days + 3) % 7 + 7) % 7;  // 1970-01-01 was a Thursday
    days -= fromMonday;
    return FormatTime(UtcFromMilliseconds(days * kDay)).substr(0, 10);
}

// Which of a window's tests a summary reads from the hour counts
// (hour_counts.h) and which from the tests: the counts serve the whole UTC
// hours inside the window that are not dirty; the tests the parts of hours
// at its edges (--since and --until are instants of any precision) and the
// dirty hours. Read in the summary's snapshot.
struct WindowParts {
    bool counted = false;  // whole hours from the counts
    std::string hours;     // " AND ..." over the count tables' utc_hour and station
    Params hourParams;
    // The tests read, each part a range of instants (" AND ..." with its
    // parameters, after the window's own); a part of "" is the window whole.
    std::vector<std::pair<std::string, Params>> tests;
};

// More dirty hours than this and the window is read from the tests alone.
constexpr std::size_t kMostDirtyHours = 64;

WindowParts PartsOf(Database& db, const Filter& f) {
    WindowParts w;
    const std::optional<std::string> since = f.since ? std::optional(InstantOfWindowValue(*f.since)) : std::nullopt;
    const std::optional<std::string> until = f.until ? std::optional(UntilInstant(*f.until)) : std::nullopt;
    // "YYYY-MM-DD HH:MM:SS.mmm": its hour, and whether it is the hour's start.
    const auto hourOf = [](const std::string& instant) { return instant.substr(0, 13); };
    const auto startsHour = [](const std::string& instant) {
        return instant.find_first_not_of(":0.", 13) == std::string::npos;
    };
    if ((since && since->size() < 13) || (until && until->size() < 13)) {
        w.tests.emplace_back("", Params{});  // not an instant: every test as it is
        return w;
    }
    if (since) {
        // The hours after the one it falls in; that one too when it starts it.
        // An hour "YYYY-MM-DD HH" is before all its instants, and "...HH;"
        // after them (';' follows ':').
        const std::string hour = hourOf(*since);
        w.hours += " AND utc_hour >= ?";
        w.hourParams.emplace_back(startsHour(*since) ? hour : hour + ";");
        if (!startsHour(*since)) w.tests.emplace_back(" AND tested_utc < ?", Params{hour + ";"});
    }
    if (until) {
        const std::string hour = hourOf(*until);
        w.hours += " AND utc_hour < ?";
        w.hourParams.emplace_back(hour);
        // Within one hour the part after its start holds the part before.
        if (!startsHour(*until) && !(since && !startsHour(*since) && hourOf(*since) >= hour)) {
            w.tests.emplace_back(" AND tested_utc >= ?", Params{hour});
        }
    }
    if (f.station) {
        w.hours += " AND station = ?";
        w.hourParams.emplace_back(*f.station);
    }
    std::set<std::pair<std::string, std::string>> dirty;
    for (const Row& row : db.Exec("SELECT station, utc_hour FROM dirty_hours WHERE 1 = 1" + w.hours, w.hourParams).rows) {
        dirty.emplace(Text(row[0]), Text(row[1]));
    }
    if (dirty.size() > kMostDirtyHours) {
        w.tests.assign(1, {"", Params{}});
        return w;
    }
    for (const auto& [station, hour] : dirty) {
        w.tests.emplace_back(" AND station = ? AND tested_utc >= ? AND tested_utc < ?", Params{station, hour, hour + ";"});
    }
    w.counted = true;
    w.hours += " AND NOT EXISTS (SELECT 1 FROM dirty_hours d WHERE d.station = x.station AND d.utc_hour = x.utc_hour)";
    return w;
}

Params Joined(Params a, const Params& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One state of the line for all of a summary's statements, without holding
// up an ingest: PostgreSQL's REPEATABLE READ, SQLite's deferred read
// transaction (in WAL mode a reader neither waits for a writer nor holds
// it up).
class Snapshot {
public:
    explicit Snapshot(Database& db) : m_db(db) {
        if (db.backend() == Backend::Postgres) {
            db.Begin();
            m_open = true;
            db.Exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY");
            // The planner is told that the line's pages are at hand (random
            // reads as cheap as sequential ones, nearly): it then reads the
            // covering index, a third of the table's size, not the table.
            db.Exec("SET LOCAL random_page_cost = 1.1");
        } else {
            db.Exec("BEGIN");
            m_open = true;
        }
    }
    ~Snapshot() {
        if (!m_open) return;
        try {
            m_db.Rollback();
        } catch (...) {
        }
    }
    void End() {
        m_open = false;
        m_db.Commit();
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

private:
    Database& m_db;
    bool m_open = false;
};

// A window's tests as a summary counts them. The database adds up the
// tests per cell of (station, UTC hour, station's local date); the program
// merges the cells into every grouping. Units are counted apart: a serial
// with a single test in the window is one unit of that test's cell (so it
// adds up like the tests do), and only the tests of units with more than
// one test on the whole line (marked so, unit_retested) are read one by
// one: a superset of those with several in the window, which is as exact (a
// serial with one test in the window is one unit of its cell either way).
class WindowCounts {
public:
    struct Test {
        std::uint32_t serial, station, hour, day;
        bool aborted;
    };
    static constexpr std::uint32_t kNone = 0xffffffffu;

    // A cell's counts, and its tests with a serial that are single units
    // (once the tests of serials with several are taken off).
    struct Cell {
        std::uint32_t station, hour, day;
        Counts counts;
        std::int64_t singles = 0, abortedSingles = 0;
    };

    std::vector<std::string> stations, hours, days, serials;
    std::vector<Cell> cells;
    std::vector<Test> tests;  // of the serials with several tests in the window

    // Names looked up as they stand in a row read, without a copy of each.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using Ids = std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>>;
    std::uint32_t Intern(Ids& ids, std::vector<std::string>& names, std::string_view name) {
        if (const auto it = ids.find(name); it != ids.end()) return it->second;
        const auto id = static_cast<std::uint32_t>(names.size());
        ids.emplace(std::string(name), id);
        names.emplace_back(name);
        return id;
    }
    std::uint32_t StationId(std::string_view s) { return Intern(m_stationIds, stations, s); }
    std::uint32_t HourId(std::string_view s) { return Intern(m_hourIds, hours, s); }
    std::uint32_t DayId(std::string_view s) { return Intern(m_dayIds, days, s); }
    std::uint32_t SerialId(std::string_view s) { return Intern(m_serialIds, serials, s); }

    void AddCell(Cell cell) {
        const auto [it, added] = m_cellIds.emplace(std::tuple{cell.station, cell.hour, cell.day}, cells.size());
        if (added) {
            cells.push_back(std::move(cell));
            return;
        }
        Cell& c = cells[it->second];  // the same cell from the counts and from the tests
        Merge(c.counts, cell.counts);
        c.singles += cell.singles;
        c.abortedSingles += cell.abortedSingles;
    }
    // A test of a serial with several tests in the window: it is no single
    // unit of its cell.
    void AddUnitTest(const Test& t) {
        tests.push_back(t);
        const auto it = m_cellIds.find(std::tuple{t.station, t.hour, t.day});
        if (it == m_cellIds.end()) return;  // not in the cells: an ingest between the reads (SQLite)
        Cell& c = cells[it->second];
        --c.singles;
        if (t.aborted) --c.abortedSingles;
    }

    static void Merge(Counts& into, const Counts& c) {
        if (into.tests == 0) {
            into.first = c.first;
            into.last = c.last;
        } else if (c.tests > 0) {
            if (c.first < into.first) into.first = c.first;
            if (c.last > into.last) into.last = c.last;
        }
        into.tests += c.tests;
        into.units += c.units;
        into.firstTests += c.firstTests;
        into.firstPass += c.firstPass;
        into.retests += c.retests;
        into.abortedTests += c.abortedTests;
        into.abortedUnits += c.abortedUnits;
        into.withoutSerial += c.withoutSerial;
    }

    // The units (and aborted units) of each group among `tests`, a test's
    // group given by `group`; adds them through `add(group, aborted)`.
    template <typename Group, typename AddUnits>
    void CountUnits(Group group, AddUnits add) const {
        // The tests of each serial together (a counting sort).
        std::vector<std::uint32_t> start(serials.size() + 1, 0);
        for (const Test& t : tests) ++start[t.serial + 1];
        for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
        std::vector<std::uint32_t> order(start.back());
        std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
        for (std::uint32_t i = 0; i < tests.size(); ++i) order[next[tests[i].serial]++] = i;
        std::vector<std::pair<std::uint32_t, bool>> groups;  // (group, aborted) of one serial's tests
        for (std::size_t s = 0; s < serials.size(); ++s) {
            groups.clear();
            for (std::uint32_t k = start[s]; k < start[s + 1]; ++k) {
                const Test& t = tests[order[k]];
                groups.emplace_back(group(t), t.aborted);
            }
            std::sort(groups.begin(), groups.end());
            for (std::size_t i = 0; i < groups.size();) {
                std::size_t j = i;
                bool aborted = false;
                while (j < groups.size() && groups[j].first == groups[i].first) aborted = aborted || groups[j++].second;
                add(groups[i].first, aborted);
                i = j;
            }
        }
    }

private:
    Ids m_stationIds, m_hourIds, m_dayIds, m_serialIds;
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, std::size_t> m_cellIds;
};

}  // namespace

std::optional<double> Counts::Yield() const {
    if (firstTests == 0) return std::nullopt;
    return static_cast<double>(firstPass) / static_cast<double>(firstTests);
}

int RestBin(std::int64_t offset) {
    return static_cast<int>(std::min<std::int64_t>(kRestBins - 1, std::max<std::int64_t>(0, offset) * 16 / kDeadZone));
}

std::string RestBinLabel(int bin) {
    const auto edge = [](int k) { return (k * kDeadZone + 15) / 16; };
    if (bin >= kRestBins - 1) return std::to_string(kDeadZone) + "+";
    return std::to_string(edge(bin)) + "-" + std::to_string(edge(bin + 1) - 1);
}

std::vector<std::vector<UnitTest>> UnitsTests(Database& db, const std::vector<std::string>& serials) {
    std::vector<std::vector<UnitTest>> out(serials.size());
    // Where each serial's tests go (a serial asked twice gets them twice).
    std::unordered_map<std::string, std::vector<std::size_t>> places;
    std::vector<std::string> unique;
    for (std::size_t i = 0; i < serials.size(); ++i) {
        auto& at = places[serials[i]];
        if (at.empty()) unique.push_back(serials[i]);
        at.push_back(i);
    }
    // Serials per statement in powers of two, so that a few prepared
    // statements serve any number of units.
    constexpr std::size_t kMostSerials = 128;
    for (std::size_t from = 0; from < unique.size();) {
        std::size_t n = kMostSerials;
        while (n > unique.size() - from) n /= 2;
        Params params;
        std::string in;
        for (std::size_t i = from; i < from + n; ++i) {
            in += i > from ? ", ?" : "?";
            params.emplace_back(unique[i]);
        }
        from += n;
        const auto tests = db.Exec(
            "SELECT t.id, t.tested_at, t.station, t.verdict, t.over_value, t.duration_s, t.rest_l, t.rest_r,"
            " t.aborted_in, COALESCE(t.csv_source, t.record_source), rec.record, t.abort_reason, t.serial"
            " FROM tests t LEFT JOIN test_records rec ON rec.test_id = t.id"
            " WHERE t.serial IN (" + in + ") ORDER BY t.tested_utc DESC, t.station, t.test_key DESC",
            params);
        const auto failures = db.Exec(
            "SELECT r.test_id, r.item FROM test_results r JOIN tests t ON t.id = r.test_id"
            " WHERE t.serial IN (" + in + ") AND r.result = 'FAIL' ORDER BY r.test_id, r.column_no",
            params);
        std::unordered_map<std::string, std::vector<std::string>> failed;  // by test id
        for (const Row& f : failures.rows) failed[Text(f[0])].push_back(Text(f[1]));
        for (const Row& row : tests.rows) {
            UnitTest u;
            u.testedAt = Text(row[1]);
            u.station = Text(row[2]);
            u.verdict = Text(row[3]);
            u.over = Text(row[4]);
            if (row[5]) u.duration = std::stod(*row[5]);
            u.restL = OptInt(row[6]);
            u.restR = OptInt(row[7]);
            u.abortedIn = row[8];
            u.source = Text(row[9]);
            if (const auto line = StoredRecord(row[10])) {
                // The record was read at ingest; one that no longer reads shows no margins.
                const auto record = ParseRecord(*line);
                if (const auto* r = std::get_if<Record>(&record)) {
                    u.margins = r->margins;
                    u.record = *line;
                }
            }
            u.abortReason = row[11];
            if (const auto it = failed.find(Text(row[0])); it != failed.end()) u.failed = it->second;
            const auto& at = places.at(Text(row[12]));
            for (std::size_t k = 0; k + 1 < at.size(); ++k) out[at[k]].push_back(u);
            out[at.back()].push_back(std::move(u));
        }
    }
    return out;
}

std::vector<UnitTest> UnitTests(Database& db, const std::string& serial) {
    return std::move(UnitsTests(db, {serial}).front());
}

std::vector<std::string> StationNames(Database& db, const TestedAt& window) {
    std::string exists;
    Params params;
    for (const auto& [bound, op] : {std::pair{&window.after, " > ?"}, {&window.upTo, " <= ?"}, {&window.before, " < ?"}}) {
        if (!*bound) continue;
        exists += std::string(" AND t.tested_at") + op;
        params.emplace_back(**bound);
    }
    const std::string sql =
        "WITH RECURSIVE names (name) AS (SELECT MIN(station) FROM tests"
        " UNION ALL SELECT (SELECT MIN(station) FROM tests WHERE station > names.name) FROM names"
        " WHERE names.name IS NOT NULL)"
        " SELECT name FROM names WHERE name IS NOT NULL" +
        (exists.empty() ? std::string() : " AND EXISTS (SELECT 1 FROM tests t WHERE t.station = names.name" + exists + ")") +
        " ORDER BY name";
    std::vector<std::string> names;
    for (const Row& row : db.Exec(sql, params).rows) names.push_back(Text(row[0]));
    return names;
}

Summary Summarize(Database& db, const Filter& filter, Bin bin) {
    Summary s;
    s.filter = filter;
    Params params;
    const std::string where = Where(filter, params);

    Snapshot snapshot(db);
    const WindowParts parts = PartsOf(db, filter);
    const std::string tests = TestsByInstant(db);
    WindowCounts w;
    // The cells: every count but the units, which are the cell's single
    // units for now; from the hour counts, and from the tests of the rest.
    // The stations' local times compare bytewise (tested_at is bytewise on
    // both databases). Grouped by the hour first: SQLite then reads the
    // index that holds every column asked for (tests_by_instant) instead of
    // the table.
    const auto addCells = [&](const QueryResult& result) {
        for (const Row& row : result.rows) {
            WindowCounts::Cell cell;
            cell.station = w.StationId(Text(row[0]));
            cell.hour = w.HourId(Text(row[1]));
            cell.day = w.DayId(Text(row[2]));
            Counts& c = cell.counts;
            c.tests = Int(row[3]);
            c.withoutSerial = Int(row[4]);
            c.firstTests = Int(row[5]);
            c.firstPass = Int(row[6]);
            c.retests = c.tests - c.withoutSerial - c.firstTests;
            c.abortedTests = Int(row[7]);
            cell.singles = c.tests - c.withoutSerial;
            cell.abortedSingles = Int(row[8]);
            s.failedTests += Int(row[9]);
            c.first = Text(row[10]);
            c.last = Text(row[11]);
            w.AddCell(std::move(cell));
        }
    };
    if (parts.counted) {
        addCells(db.Exec("SELECT station, utc_hour, local_date, tests, without_serial, first_tests, first_pass, aborted,"
                         " aborted_with_serial, failed, first_at, last_at FROM test_hours x WHERE 1 = 1" + parts.hours,
                         parts.hourParams));
    }
    for (const auto& [part, partParams] : parts.tests) {
        addCells(db.Exec(std::string("SELECT station, substr(tested_utc, 1, 13), substr(tested_at, 1, 10), ") +
                             kCellCounts + " FROM " + tests + " WHERE 1 = 1" + where + part + " GROUP BY 2, 1, 3",
                         Joined(params, partParams)));
    }
    // The window's tests of the units with more than one test on the line
    // (from their index alone): among them those with several in the window.
    // (Many rows on a long window: taken as they are read.)
    db.ForEachRow("SELECT station, substr(tested_utc, 1, 13), substr(tested_at, 1, 10), serial, verdict"
                  " FROM tests" + IndexedBy(db, "tests_of_retested_units") +
                      " WHERE unit_retested = 1 AND serial <> ''" + where,
                  params, [&w](const std::vector<CellView>& row) {
                      const auto text = [&row](std::size_t c) { return row[c].value_or(std::string_view()); };
                      WindowCounts::Test t;
                      t.station = w.StationId(text(0));
                      t.hour = w.HourId(text(1));
                      t.day = w.DayId(text(2));
                      t.serial = w.SerialId(text(3));
                      t.aborted = text(4) == "ABORTED";
                      w.AddUnitTest(t);
                  });
    for (WindowCounts::Cell& cell : w.cells) {
        cell.counts.units = cell.singles;
        cell.counts.abortedUnits = cell.abortedSingles;
        WindowCounts::Merge(s.total, cell.counts);
    }

    // The stick rest offsets per bin (as RestBin counts them).
    const auto addRest = [&](const QueryResult& result) {
        for (const Row& row : result.rows) {
            const std::int64_t l = Int(row[0]), r = Int(row[1]), n = Int(row[2]);
            s.restTests += n;
            if (l >= 0 && l < kRestBins) s.restL[static_cast<std::size_t>(l)] += n;
            if (r >= 0 && r < kRestBins) s.restR[static_cast<std::size_t>(r)] += n;
        }
    };
    if (parts.counted) {
        addRest(db.Exec("SELECT bin_l, bin_r, SUM(n) FROM test_hour_rest x WHERE 1 = 1" + parts.hours + " GROUP BY 1, 2",
                        parts.hourParams));
    }
    for (const auto& [part, partParams] : parts.tests) {
        addRest(db.Exec("SELECT " + RestBinsSql() + ", COUNT(*) FROM " + tests +
                            " WHERE (rest_l IS NOT NULL OR rest_r IS NOT NULL)" + where + part + " GROUP BY 1, 2",
                        Joined(params, partParams)));
    }
    // The units near the dead zone: the largest offset of each unit, the
    // newest of equals.
    std::map<std::string, FlaggedUnit> flagged;
    const std::string near = std::to_string(kNearDeadZone);
    for (const Row& row : db.Exec("SELECT serial, station, tested_at, rest_l, rest_r FROM tests" +
                                      IndexedBy(db, "tests_near_dead_zone") +
                                  " WHERE (rest_l >= " + near + " OR rest_r >= " + near + ")" + where +
                                  " ORDER BY tested_utc, station, id",
                                  params)
                              .rows) {
        const auto l = OptInt(row[3]), r = OptInt(row[4]);
        const std::int64_t largest = std::max(l.value_or(0), r.value_or(0));
        const std::string serial = Text(row[0]);
        auto it = flagged.find(serial);
        if (it != flagged.end() && it->second.offset > largest) continue;
        FlaggedUnit f{serial, Text(row[1]), Text(row[2]), "", largest};
        const bool nearL = l.value_or(0) >= kNearDeadZone, nearR = r.value_or(0) >= kNearDeadZone;
        f.stick = nearL && nearR ? "L+R" : nearL ? "L" : "R";
        flagged[serial] = f;
    }
    for (auto& [serial, f] : flagged) s.flagged.push_back(f);
    std::stable_sort(s.flagged.begin(), s.flagged.end(),
                     [](const FlaggedUnit& a, const FlaggedUnit& b) { return a.offset > b.offset; });

    s.bin = bin != Bin::Auto                  ? bin
            : filter.since && filter.until    ? ChooseBin(*filter.since, *filter.until)
                                              : ChooseBin(s.total.first, s.total.last);
    // Each hour's or day's key in the summary: hours are labelled in this
    // computer's zone, in order (the second of two hours with one label has
    // its offset added); days and weeks are the stations' local dates.
    const bool hourly = s.bin == Bin::Hour;
    std::vector<std::string> binKeys(hourly ? w.hours.size() : w.days.size());
    if (hourly) {
        std::vector<std::uint32_t> order(w.hours.size());
        for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return w.hours[a] < w.hours[b]; });
        std::set<std::string> labels;
        for (std::uint32_t h : order) {
            std::string l = HourLabel(w.hours[h]);
            if (labels.count(l)) l += " " + FormatOffset(MachineOffsetAt(HourMilliseconds(w.hours[h])));
            labels.insert(l);
            binKeys[h] = l;
        }
    } else {
        for (std::size_t d = 0; d < w.days.size(); ++d) binKeys[d] = s.bin == Bin::Week ? WeekOf(w.days[d]) : w.days[d];
    }
    // Units: a serial counts once in each group it was tested in.
    const auto binOf = [&](std::uint32_t hour, std::uint32_t day) { return hourly ? hour : day; };
    std::vector<std::uint32_t> binIds(binKeys.size());  // tests' bins that share a key (days of a week) as one
    {
        std::map<std::string, std::uint32_t> first;
        for (std::uint32_t i = 0; i < binKeys.size(); ++i) binIds[i] = first.try_emplace(binKeys[i], i).first->second;
    }
    for (const WindowCounts::Cell& cell : w.cells) {
        const std::string& station = w.stations[cell.station];
        const std::string& key = binKeys[binOf(cell.hour, cell.day)];
        WindowCounts::Merge(s.perStation[station], cell.counts);
        WindowCounts::Merge(s.perBin[key], cell.counts);
        WindowCounts::Merge(s.perStationBin[{station, key}], cell.counts);
    }
    const auto units = [](Counts& c, bool aborted) {
        ++c.units;
        if (aborted) ++c.abortedUnits;
    };
    w.CountUnits([](const WindowCounts::Test&) { return 0u; }, [&](std::uint32_t, bool a) { units(s.total, a); });
    w.CountUnits([](const WindowCounts::Test& t) { return t.station; },
                 [&](std::uint32_t g, bool a) { units(s.perStation[w.stations[g]], a); });
    w.CountUnits([&](const WindowCounts::Test& t) { return binIds[binOf(t.hour, t.day)]; },
                 [&](std::uint32_t g, bool a) { units(s.perBin[binKeys[g]], a); });
    const std::uint32_t bins = static_cast<std::uint32_t>(binKeys.size());
    w.CountUnits([&](const WindowCounts::Test& t) { return t.station * bins + binIds[binOf(t.hour, t.day)]; },
                 [&](std::uint32_t g, bool a) { units(s.perStationBin[{w.stations[g / bins], binKeys[g % bins]}], a); });

    // The failed columns: (item, station) with its first column and count.
    std::map<std::pair<std::string, std::string>, std::pair<std::int64_t, std::int64_t>> failures;
    const auto addFailures = [&](const QueryResult& result) {
        for (const Row& row : result.rows) {
            auto [it, added] = failures.try_emplace({Text(row[0]), Text(row[2])}, Int(row[1]), 0);
            it->second.first = std::min(it->second.first, Int(row[1]));
            it->second.second += Int(row[3]);
        }
    };
    if (parts.counted) {
        addFailures(db.Exec("SELECT item, MIN(first_column), station, SUM(n) FROM test_hour_failures x WHERE 1 = 1" +
                                parts.hours + " GROUP BY item, station",
                            parts.hourParams));
    }
    for (const auto& [part, partParams] : parts.tests) {
        addFailures(db.Exec("SELECT r.item, MIN(r.column_no), station, COUNT(*) FROM " + tests +
                                " CROSS JOIN test_results r WHERE r.test_id = tests.id AND verdict = 'FAIL'"
                                " AND r.result = 'FAIL'" + where + part + " GROUP BY r.item, station",
                            Joined(params, partParams)));
    }
    // Items in the order of their first column, then of the station.
    std::vector<std::tuple<std::int64_t, std::string, std::string, std::int64_t>> ordered;
    for (const auto& [key, v] : failures) ordered.emplace_back(v.first, key.second, key.first, v.second);
    std::sort(ordered.begin(), ordered.end());
    std::map<std::string, std::size_t> index;
    for (const auto& [column, station, item, n] : ordered) {
        auto [it, added] = index.try_emplace(item, s.pareto.size());
        if (added) s.pareto.push_back({item, 0, {}});
        ParetoItem& p = s.pareto[it->second];
        p.failures += n;
        p.perStation[station] += n;
    }
    // Most failures first; ties in the report's column order.
    std::stable_sort(s.pareto.begin(), s.pareto.end(),
                     [](const ParetoItem& a, const ParetoItem& b) { return a.failures > b.failures; });
    snapshot.End();
    return s;
}

}  // namespace results
