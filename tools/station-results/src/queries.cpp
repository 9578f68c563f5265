#include "queries.h"

#include <algorithm>

#include "civil_time.h"
#include "csv_line.h"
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

// The counts of the filtered tests grouped by `group` (column names of the
// program's own, or empty for one row over all).
std::vector<std::pair<std::vector<std::string>, Counts>> Count(Database& db, const Filter& f,
                                                               const std::vector<std::string>& group) {
    std::string columns, groupBy;
    for (const auto& g : group) {
        columns += g + ", ";
        groupBy += (groupBy.empty() ? " GROUP BY " : ", ") + g;
    }
    Params params;
    const std::string sql =
        "SELECT " + columns + "COUNT(*),"
        " COUNT(DISTINCT CASE WHEN serial <> '' THEN serial END),"
        " SUM(CASE WHEN nth = 1 THEN 1 ELSE 0 END),"
        " SUM(CASE WHEN nth = 1 AND verdict = 'PASS' THEN 1 ELSE 0 END),"
        " SUM(CASE WHEN nth > 1 THEN 1 ELSE 0 END),"
        " SUM(CASE WHEN verdict = 'ABORTED' THEN 1 ELSE 0 END),"
        " COUNT(DISTINCT CASE WHEN verdict = 'ABORTED' AND serial <> '' THEN serial END),"
        " SUM(CASE WHEN serial = '' THEN 1 ELSE 0 END),"
        " MIN(tested_at), MAX(tested_at)"
        " FROM summary_ranked WHERE 1 = 1" + Where(f, params) + groupBy + (groupBy.empty() ? "" : " ORDER BY " + groupBy.substr(10));
    std::vector<std::pair<std::vector<std::string>, Counts>> out;
    for (const Row& row : db.Exec(sql, params).rows) {
        std::vector<std::string> key;
        std::size_t i = 0;
        for (; i < group.size(); ++i) key.push_back(Text(row[i]));
        Counts c;
        c.tests = Int(row[i++]);
        c.units = Int(row[i++]);
        c.firstTests = Int(row[i++]);
        c.firstPass = Int(row[i++]);
        c.retests = Int(row[i++]);
        c.abortedTests = Int(row[i++]);
        c.abortedUnits = Int(row[i++]);
        c.withoutSerial = Int(row[i++]);
        c.first = Text(row[i++]);
        c.last = Text(row[i++]);
        out.emplace_back(std::move(key), c);
    }
    return out;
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

// The SQL that gives a test's day or week key from the station's local date
// (as written): its date, or the Monday of its week. Hours are the instant's
// (see HourLabel).
std::string BinKey(Database& db, Bin bin) {
    constexpr const char* kDate = "substr(tested_at, 1, 10)";
    switch (bin) {
        case Bin::Day: return kDate;
        case Bin::Week:
            if (db.backend() == Backend::Postgres) {
                return std::string("to_char(CAST(") + kDate + " AS date) - CAST(EXTRACT(ISODOW FROM CAST(" + kDate +
                       " AS date)) AS integer) + 1, 'YYYY-MM-DD')";
            }
            return std::string("date(") + kDate + ", '-6 days', 'weekday 1')";
        default: return "utc_hour";
    }
}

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

std::vector<UnitTest> UnitTests(Database& db, const std::string& serial) {
    const auto tests = db.Exec(
        "SELECT t.id, t.tested_at, t.station, t.verdict, t.over_value, t.duration_s, t.rest_l, t.rest_r, t.aborted_in,"
        " COALESCE(t.csv_source, t.record_source), rec.record"
        " FROM tests t LEFT JOIN test_records rec ON rec.test_id = t.id"
        " WHERE t.serial = ? ORDER BY t.tested_utc DESC, t.station, t.test_key DESC",
        {serial});
    const auto failures = db.Exec(
        "SELECT r.test_id, r.item FROM test_results r JOIN tests t ON t.id = r.test_id"
        " WHERE t.serial = ? AND r.result = 'FAIL' ORDER BY r.test_id, r.column_no",
        {serial});
    std::vector<UnitTest> out;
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
            if (const auto* r = std::get_if<Record>(&record)) u.margins = r->margins;
        }
        for (const Row& f : failures.rows) {
            if (f[0] == row[0]) u.failed.push_back(Text(f[1]));
        }
        out.push_back(std::move(u));
    }
    return out;
}

std::vector<std::string> StationNames(Database& db) {
    std::vector<std::string> names;
    for (const Row& row : db.Exec("SELECT DISTINCT station FROM tests ORDER BY station").rows) {
        names.push_back(Text(row[0]));
    }
    return names;
}

// Each test with its place among its unit's tests on the whole line (by
// instant), worked out once for all the counts of a summary.
struct RankedTests {
    explicit RankedTests(Database& db) : m_db(db) {
        m_db.Exec("DROP TABLE IF EXISTS summary_ranked");
        m_db.Exec("CREATE TEMPORARY TABLE summary_ranked AS"
                  " SELECT station, serial, verdict, tested_at, tested_utc, substr(tested_utc, 1, 13) AS utc_hour,"
                  " CASE WHEN serial = '' THEN 0"
                  " ELSE ROW_NUMBER() OVER (PARTITION BY serial ORDER BY tested_utc, station, test_key) END AS nth"
                  " FROM tests");
    }
    ~RankedTests() {
        try {
            m_db.Exec("DROP TABLE IF EXISTS summary_ranked");
        } catch (...) {
        }
    }
    RankedTests(const RankedTests&) = delete;
    RankedTests& operator=(const RankedTests&) = delete;
    Database& m_db;
};

Summary Summarize(Database& db, const Filter& filter, Bin bin) {
    Summary s;
    s.filter = filter;
    const RankedTests ranked(db);
    if (const auto all = Count(db, filter, {}); !all.empty()) s.total = all[0].second;
    for (auto& [key, c] : Count(db, filter, {"station"})) s.perStation[key[0]] = c;
    s.bin = bin != Bin::Auto                  ? bin
            : filter.since && filter.until    ? ChooseBin(*filter.since, *filter.until)
                                              : ChooseBin(s.total.first, s.total.last);
    if (s.bin == Bin::Hour) {
        std::map<std::string, std::string> label;  // UTC hour -> its label
        for (auto& [key, c] : Count(db, filter, {"utc_hour"})) {
            std::string l = HourLabel(key[0]);
            if (s.perBin.count(l)) l += " " + FormatOffset(MachineOffsetAt(HourMilliseconds(key[0])));
            label[key[0]] = l;
            s.perBin[l] = c;
        }
        for (auto& [key, c] : Count(db, filter, {"station", "utc_hour"})) s.perStationBin[{key[0], label[key[1]]}] = c;
    } else {
        const std::string binKey = BinKey(db, s.bin);
        for (auto& [key, c] : Count(db, filter, {binKey})) s.perBin[key[0]] = c;
        for (auto& [key, c] : Count(db, filter, {"station", binKey})) s.perStationBin[{key[0], key[1]}] = c;
    }

    Params params;
    const std::string where = Where(filter, params);
    s.failedTests = Int(db.Exec("SELECT COUNT(*) FROM tests WHERE verdict = 'FAIL'" + where, params).rows[0][0]);
    std::map<std::string, std::size_t> index;
    for (const Row& row : db.Exec("SELECT r.item, MIN(r.column_no), station, COUNT(*)"
                                  " FROM test_results r JOIN tests t ON t.id = r.test_id"
                                  " WHERE verdict = 'FAIL' AND r.result = 'FAIL'" + where +
                                  " GROUP BY r.item, station ORDER BY MIN(r.column_no), station",
                                  params)
                              .rows) {
        const std::string item = Text(row[0]);
        auto [it, added] = index.try_emplace(item, s.pareto.size());
        if (added) s.pareto.push_back({item, 0, {}});
        ParetoItem& p = s.pareto[it->second];
        p.failures += Int(row[3]);
        p.perStation[Text(row[2])] += Int(row[3]);
    }
    // Most failures first; ties in the report's column order.
    std::stable_sort(s.pareto.begin(), s.pareto.end(),
                     [](const ParetoItem& a, const ParetoItem& b) { return a.failures > b.failures; });

    std::map<std::string, FlaggedUnit> flagged;
    for (const Row& row : db.Exec("SELECT serial, station, tested_at, rest_l, rest_r FROM tests"
                                  " WHERE (rest_l IS NOT NULL OR rest_r IS NOT NULL)" + where +
                                  " ORDER BY tested_utc, station",
                                  params)
                              .rows) {
        ++s.restTests;
        const auto l = OptInt(row[3]), r = OptInt(row[4]);
        if (l) ++s.restL[static_cast<std::size_t>(RestBin(*l))];
        if (r) ++s.restR[static_cast<std::size_t>(RestBin(*r))];
        const std::int64_t largest = std::max(l.value_or(0), r.value_or(0));
        if (largest < kNearDeadZone) continue;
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
    return s;
}

}  // namespace results
