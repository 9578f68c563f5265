#include "queries.h"

#include <algorithm>

#include "csv_line.h"
#include "record.h"

namespace results {

namespace {

std::int64_t Int(const Cell& c) { return c ? std::stoll(*c) : 0; }
std::optional<std::int64_t> OptInt(const Cell& c) {
    if (!c) return std::nullopt;
    return std::stoll(*c);
}
std::string Text(const Cell& c) { return c ? *c : std::string(); }

// " AND ..." for the filter, with its parameters.
std::string Where(const Filter& f, Params& params) {
    std::string sql;
    if (f.since) {
        sql += " AND tested_at >= ?";
        params.emplace_back(*f.since);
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
        "WITH ranked AS (SELECT station, serial, verdict, tested_at, tested_hour,"
        " CASE WHEN serial = '' THEN 0"
        " ELSE ROW_NUMBER() OVER (PARTITION BY serial ORDER BY tested_at, station, test_key) END AS nth"
        " FROM tests)"
        " SELECT " + columns + "COUNT(*),"
        " COUNT(DISTINCT CASE WHEN serial <> '' THEN serial END),"
        " SUM(CASE WHEN nth = 1 THEN 1 ELSE 0 END),"
        " SUM(CASE WHEN nth = 1 AND verdict = 'PASS' THEN 1 ELSE 0 END),"
        " SUM(CASE WHEN nth > 1 THEN 1 ELSE 0 END),"
        " SUM(CASE WHEN verdict = 'ABORTED' THEN 1 ELSE 0 END),"
        " COUNT(DISTINCT CASE WHEN verdict = 'ABORTED' AND serial <> '' THEN serial END),"
        " SUM(CASE WHEN serial = '' THEN 1 ELSE 0 END),"
        " MIN(tested_at), MAX(tested_at)"
        " FROM ranked WHERE 1 = 1" + Where(f, params) + groupBy + (groupBy.empty() ? "" : " ORDER BY " + groupBy.substr(10));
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
        "SELECT id, tested_at, station, verdict, over_value, duration_s, rest_l, rest_r, aborted_in,"
        " COALESCE(csv_source, record_source), record"
        " FROM tests WHERE serial = ? ORDER BY tested_at DESC, station, test_key DESC",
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
        if (row[10]) {
            // The record was read at ingest; one that no longer reads shows no margins.
            const auto record = ParseRecord(*row[10]);
            if (const auto* r = std::get_if<Record>(&record)) u.margins = r->margins;
        }
        for (const Row& f : failures.rows) {
            if (f[0] == row[0]) u.failed.push_back(Text(f[1]));
        }
        out.push_back(std::move(u));
    }
    return out;
}

Summary Summarize(Database& db, const Filter& filter) {
    Summary s;
    s.filter = filter;
    if (const auto all = Count(db, filter, {}); !all.empty()) s.total = all[0].second;
    for (auto& [key, c] : Count(db, filter, {"station"})) s.perStation[key[0]] = c;
    for (auto& [key, c] : Count(db, filter, {"tested_hour"})) s.perHour[key[0]] = c;
    for (auto& [key, c] : Count(db, filter, {"station", "tested_hour"})) s.perStationHour[{key[0], key[1]}] = c;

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
                                  " ORDER BY tested_at, station",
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
