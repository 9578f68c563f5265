/*
 * Works out how the line and its stations stand at a given moment, and lists the newest tests up
 * to it. ComputeHealth first picks the stations of the recent days and fills their shift and
 * last-hour counts with grouped queries. ReadStation then goes through each station's newest tests
 * for its last test, run of failures, yield windows and state. That order matters, since the state
 * depends on the shift's count, and the line's yield window is summed from the stations' own
 * afterwards.
 */
#include "health.h"

#include "queries.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace results {

namespace {

// How many of a station's newest tests are read for its last test, its run
// of failures and its yield window.
constexpr int kRecentTests = 500;

// NULL reads as 0, which matters for SUM: over no rows SQL gives NULL, not 0.
std::int64_t Int(const Cell& c) { return c ? std::stoll(*c) : 0; }
std::string Text(const Cell& c) { return c ? *c : std::string(); }

// None when the stored text can't be parsed; the caller then leaves the durations unset.
std::optional<CivilMs> StoredMs(const std::string& text) {
    const auto t = ParseMoment(text);
    if (!t) return std::nullopt;
    return ToCivilMs(*t);
}

// For 3 this gives "?, ?, ?". For 0 it gives an empty text, which makes no portable IN list, so
// the callers return before they would ask for that.
std::string Placeholders(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += i ? ", ?" : "?";
    return s;
}

// The failed items of these tests, per test id.
std::map<std::string, std::vector<std::string>> FailedItems(Database& db, const std::vector<std::string>& ids) {
    std::map<std::string, std::vector<std::string>> out;
    if (ids.empty()) return out;
    Params params(ids.begin(), ids.end());
    // The ids are carried as text and turned back into integers here for the comparison with
    // test_id.
    for (Value& v : params) v = static_cast<std::int64_t>(std::stoll(std::get<std::string>(v)));
    for (const Row& row : db.Exec("SELECT test_id, item FROM test_results WHERE result = 'FAIL' AND test_id IN (" +
                                      Placeholders(ids.size()) + ") ORDER BY test_id, column_no",
                                  params)
                              .rows) {
        // Rows come in column order, so a test's items keep that order. A test without failed
        // items gets no key at all.
        out[Text(row[0])].push_back(Text(row[1]));
    }
    return out;
}

struct StationTest {
    std::string id, serial, verdict, testedAt;
};

// The first test on the whole line of each of these serials, up to `at`.
std::map<std::string, std::pair<std::string, StationTest>> FirstTests(Database& db, const std::set<std::string>& serials,
                                                                      const std::string& at) {
    std::map<std::string, std::pair<std::string, StationTest>> first;  // serial -> (station, test)
    if (serials.empty()) return first;
    Params params(serials.begin(), serials.end());
    // The moment is bound last because its placeholder follows the list of serials.
    params.emplace_back(at);
    const auto rows = db.Exec(std::string("SELECT serial, station, id, verdict, ") + kTestTime +
                                  " FROM tests WHERE serial IN (" + Placeholders(serials.size()) + ") AND " +
                                  kTestTime + " <= ? ORDER BY serial, " + kTestOrder,
                              params)
                          .rows;
    for (const Row& row : rows) {
        // Rows are ordered within each serial, and try_emplace ignores a key it already has, so
        // the first row of a serial stays and its later tests are skipped.
        first.try_emplace(Text(row[0]), Text(row[1]), StationTest{Text(row[2]), Text(row[0]), Text(row[3]), Text(row[4])});
    }
    return first;
}

// Expects h.station and h.testsToday to be filled already and completes the rest of h. For a
// station without tests up to the moment it returns early and leaves h as it was.
void ReadStation(Database& db, StationHealth& h, const std::string& atText, CivilMs at, const BoardConfig& config,
                 const Period& period) {
    std::vector<StationTest> tests;
    for (const Row& row : db.Exec(std::string("SELECT id, serial, verdict, ") + kTestTime + " FROM tests WHERE station = ? AND " +
                                      kTestTime + " <= ? ORDER BY " + kTestOrderNewestFirst + " LIMIT " +
                                      std::to_string(kRecentTests),
                                  {h.station, atText})
                              .rows) {
        tests.push_back({Text(row[0]), Text(row[1]), Text(row[2]), Text(row[3])});
    }
    if (tests.empty()) return;
    // This reference, like the pointers in `run` and `firsts` below, points into `tests`, so the
    // vector must not change from here on.
    const StationTest& newest = tests.front();
    h.last = LastTest{newest.serial, newest.verdict, newest.testedAt};
    if (const auto last = StoredMs(newest.testedAt)) {
        // Clamped at zero, so that a last test that comes out later than the moment gives no
        // negative duration.
        const CivilMs since = std::max<CivilMs>(0, at - *last);
        h.minutesSinceLast = static_cast<double>(since) / kMinuteMs;
        // Breaks are taken out of the idle time only: a last test at 11:50, seen at 12:40 with a
        // break from 12:00 to 12:30, gives 50 minutes since the test but 20 idle.
        h.idleMinutes = static_cast<double>(since - BreakTimeBetween(config, *last, at)) / kMinuteMs;
    }

    // The run of failures, newest first; a unit unplugged mid-test is passed over.
    std::vector<const StationTest*> run;
    for (const StationTest& t : tests) {
        if (t.verdict == "ABORTED") continue;
        // A verdict other than FAIL ends the run: FAIL, ABORTED, FAIL, PASS from the newest back
        // gives a run of 2. It can't grow beyond the kRecentTests that were read.
        if (t.verdict != "FAIL") break;
        run.push_back(&t);
    }
    h.consecutiveFailures = static_cast<int>(run.size());
    if (!run.empty()) {
        std::vector<std::string> ids;
        for (const StationTest* t : run) ids.push_back(t->id);
        std::map<std::string, int> counts;
        for (const auto& [id, items] : FailedItems(db, ids)) {
            for (const auto& item : items) ++counts[item];
        }
        for (const auto& [item, n] : counts) h.failureItems.push_back({item, n});
        // The map hands the items over by name, and the stable sort keeps that order among equal
        // counts, so the list does not change between calls on the same data.
        std::stable_sort(h.failureItems.begin(), h.failureItems.end(),
                         [](const ItemCount& a, const ItemCount& b) { return a.count > b.count; });
        if (h.consecutiveFailures >= config.failureRun) {
            // The moment the run reached the alarm length, not its first failure. The run is
            // newest first, so with 5 failures and a failureRun of 3 this is run[2], the third
            // failure counted from the oldest.
            h.runSince = run[run.size() - static_cast<std::size_t>(config.failureRun)]->testedAt;
        }
    }

    // The units whose first test on the line was here, newest first.
    std::set<std::string> serials;
    for (const StationTest& t : tests) {
        // Tests without a serial are left out of the yield, because nothing tells whether they are
        // a unit's first.
        if (!t.serial.empty()) serials.insert(t.serial);
    }
    const auto first = FirstTests(db, serials, atText);
    std::vector<const StationTest*> firsts;
    for (const StationTest& t : tests) {
        if (t.serial.empty()) continue;
        const auto f = first.find(t.serial);
        // Comparing the id keeps exactly the test that was the unit's first on the line; retests,
        // and units first tested on another station, don't count here.
        if (f != first.end() && f->second.first == h.station && f->second.second.id == t.id) firsts.push_back(&t);
    }
    const std::size_t n = static_cast<std::size_t>(config.yieldWindow);
    // The window from the newest test is taken even when it is short; older ones need a full n
    // units, and there are at most n + 1 slides. With n = 3, two first tests give one slide of 2
    // units, five give three slides and ten give four.
    for (std::size_t k = 0; k < firsts.size() && (k == 0 || k + n <= firsts.size()) && k <= n; ++k) {
        HealthSlide slide;
        slide.newest = firsts[k]->testedAt;
        for (std::size_t i = k; i < std::min(firsts.size(), k + n); ++i) {
            ++slide.window.units;
            if (firsts[i]->verdict == "PASS") ++slide.window.passed;
        }
        h.slides.push_back(slide);
    }
    // The current window is the newest slide; without first tests it keeps its default.
    if (!h.slides.empty()) h.window = h.slides.front().window;

    // Where the station stands.
    if (!period.onShift) {
        // The order of these branches is the precedence: off shift and break come before the
        // checks on activity, so a pause in the plan does not show as idle.
        h.state = StationState::kOffShift;
    } else if (period.onBreak) {
        h.state = StationState::kBreak;
    } else if (h.testsToday == 0) {
        // Checked before idleness, so a station without a test in this period is shown as not
        // started, however long ago its last test was.
        h.state = StationState::kNotStarted;
    } else if (h.idleMinutes && *h.idleMinutes >= config.idleMinutes) {
        // Reaching the limit exactly already counts as idle. If the last test's time could not be
        // read, idleMinutes is unset and the station counts as testing.
        h.state = StationState::kIdle;
    } else {
        h.state = StationState::kTesting;
    }
}

}  // namespace

std::optional<double> YieldWindow::Yield() const {
    // No units means no yield, which is different from a yield of 0. Otherwise it is a fraction:
    // 18 of 20 gives 0.9.
    if (units == 0) return std::nullopt;
    return static_cast<double>(passed) / units;
}

std::optional<double> LineCounters::Yield() const {
    // As above, but over the units first tested in the period rather than over a window.
    if (firstTests == 0) return std::nullopt;
    return static_cast<double>(firstPass) / static_cast<double>(firstTests);
}

LineHealth ComputeHealth(Database& db, CivilMs at, const BoardConfig& config) {
    LineHealth line;
    line.at = at;
    line.config = config;
    line.period = PeriodAt(config, at);
    const std::string atText = MomentText(at);
    const std::string periodText = MomentText(line.period.start);
    const std::string hourAgo = MomentText(at - 60 * kMinuteMs);
    const std::string t = kTestTime;

    std::map<std::string, StationHealth> stations;
    // A station with no test in the last kStationMemoryDays days drops out of the result
    // altogether.
    const auto names = StationNames(db, {MomentText(at - kStationMemoryDays * kDayMs), atText, std::nullopt});
    // Entered before counting, so a station without tests in this period still appears, with
    // zeros.
    for (const std::string& name : names) stations[name].station = name;
    // Also keeps the queries below from being built with an empty IN list.
    if (names.empty()) return line;
    // Every test counted below is of a station of the week: each query reads
    // the index on (station, tested_at) for those stations only.
    const std::string ofStations = " AND station IN (" + Placeholders(names.size()) + ")";
    // Appends the station names after the given values, so in each query that uses it the station
    // list has to be the last group of placeholders.
    const auto with = [&](Params params) {
        params.insert(params.end(), names.begin(), names.end());
        return params;
    };
    // The CASE turns an empty serial into NULL, which COUNT(DISTINCT) ignores: tests of serials A,
    // A and none are 3 tests but 1 unit.
    const std::string units = "COUNT(DISTINCT CASE WHEN serial <> '' THEN serial END)";
    // Off shift these counters keep their defaults; only the last-hour counts below are read
    // regardless.
    if (line.period.onShift) {
        for (const Row& row : db.Exec("SELECT station, COUNT(*), " + units +
                                          ", SUM(CASE WHEN verdict = 'FAIL' THEN 1 ELSE 0 END) FROM tests WHERE " + t +
                                          " >= ? AND " + t + " <= ?" + ofStations + " GROUP BY station",
                                      with({periodText, atText}))
                                  .rows) {
            auto it = stations.find(Text(row[0]));
            if (it == stations.end()) continue;
            it->second.testsToday = static_cast<int>(Int(row[1]));
            it->second.unitsToday = static_cast<int>(Int(row[2]));
            line.line.tests += Int(row[1]);
            line.line.failedTests += Int(row[3]);
        }
        // Asked separately because the stations' units can't be added up: a unit tested on two
        // stations counts once at each, but only once for the line. An aggregate without GROUP BY
        // returns one row even for no tests, hence the direct access to the first row.
        const auto all = db.Exec("SELECT " + units + " FROM tests WHERE " + t + " >= ? AND " + t + " <= ?" + ofStations,
                                 with({periodText, atText}));
        line.line.units = Int(all.rows[0][0]);
        // Units whose first test on the line lies in the shift (or day).
        const auto first = db.Exec(
            "SELECT COUNT(*), SUM(CASE WHEN f.verdict = 'PASS' THEN 1 ELSE 0 END) FROM tests f WHERE f." + t +
                " >= ? AND f." + t + " <= ? AND f.station IN (" + Placeholders(names.size()) +
                ") AND f.serial <> '' AND NOT EXISTS (SELECT 1 FROM tests e WHERE e.serial = "
                "f.serial AND (e." + t + " < f." + t + " OR (e." + t + " = f." + t +
                " AND (e.station < f.station OR (e.station = f.station AND e.test_key < f.test_key)))))",
            with({periodText, atText}));
        // The NOT EXISTS has no limit of time or station, so an earlier test before the shift or
        // on a station not listed also rules a test out. Equal times are settled by station, then
        // test_key, which leaves one first test per unit.
        line.line.firstTests = Int(first.rows[0][0]);
        line.line.firstPass = Int(first.rows[0][1]);
    }
    // The hour is open at its start: a test exactly 60 minutes ago is out, one at the moment
    // itself is in.
    for (const Row& row : db.Exec("SELECT station, COUNT(*), " + units + " FROM tests WHERE " + t + " > ? AND " + t +
                                      " <= ?" + ofStations + " GROUP BY station",
                                  with({hourAgo, atText}))
                              .rows) {
        auto it = stations.find(Text(row[0]));
        if (it == stations.end()) continue;
        it->second.testsLastHour = static_cast<int>(Int(row[1]));
        it->second.unitsLastHour = static_cast<int>(Int(row[2]));
        line.line.testsLastHour += Int(row[1]);
    }
    for (auto& [name, h] : stations) {
        ReadStation(db, h, atText, at, config, line.period);
        // The line's reference: the stations at work in this shift (or day).
        if (h.testsToday > 0) {
            // Passes and units are summed, not yields averaged, so larger windows weigh more: 18
            // of 20 and 5 of 10 give 23 of 30.
            line.line.window.units += h.window.units;
            line.line.window.passed += h.window.passed;
        }
        // Moved only after its last use above; the map's order leaves the stations sorted by name.
        line.stations.push_back(std::move(h));
    }
    return line;
}

std::vector<RecentTest> RecentTests(Database& db, CivilMs at, int count) {
    // The newest of each station (from the index on station and tested_at),
    // then the newest of those.
    const std::string atText = MomentText(at);
    // `key` is not passed on to the result; it only settles the order of tests with equal time and
    // station.
    struct Newest {
        std::string id, testedAt, station, serial, verdict, key;
    };
    std::vector<Newest> newest;
    for (const std::string& station : StationNames(db, {std::nullopt, atText, std::nullopt})) {
        // One station can supply at most `count` of the line's newest, so this limit loses
        // nothing. A negative count is raised to 0, because SQLite would take a negative LIMIT as
        // none.
        for (const Row& row : db.Exec(std::string("SELECT id, ") + kTestTime + ", station, serial, verdict, test_key FROM tests"
                                          " WHERE station = ? AND " + kTestTime + " <= ? ORDER BY " +
                                          kTestOrderNewestFirst + " LIMIT " + std::to_string(std::max(0, count)),
                                      {station, atText})
                                  .rows) {
            newest.push_back({Text(row[0]), Text(row[1]), Text(row[2]), Text(row[3]), Text(row[4]), Text(row[5])});
        }
    }
    // The sides are compared with >, which puts the newest first and makes ties run backwards by
    // station and key.
    std::sort(newest.begin(), newest.end(), [](const Newest& a, const Newest& b) {
        return std::tie(a.testedAt, a.station, a.key) > std::tie(b.testedAt, b.station, b.key);
    });
    // With a negative count the queries returned no rows, so the condition is false and the plain
    // cast is not reached.
    if (newest.size() > static_cast<std::size_t>(std::max(0, count))) newest.resize(static_cast<std::size_t>(count));
    std::vector<RecentTest> out;
    // Runs parallel to `out`: the same index means the same test in the loop below.
    std::vector<std::string> ids;
    for (const Newest& n : newest) {
        ids.push_back(n.id);
        out.push_back({n.testedAt, n.station, n.serial, n.verdict, {}});
    }
    const auto failed = FailedItems(db, ids);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Failed items are attached only to a test judged FAIL; for other verdicts the list stays
        // empty even if single results failed.
        if (const auto f = failed.find(ids[i]); f != failed.end() && out[i].verdict == "FAIL") out[i].failed = f->second;
    }
    return out;
}

}  // namespace results
