/*
 * Turns query results already read from the database into plain text, returned as one string;
 * nothing here queries or prints. One entry point lays out the test history of a single unit, the
 * other a summary with totals, counts per station and per time bin, failures per item and stick
 * rest offsets. Both build their rows as strings, hand them to a TextTable and append its text
 * under a heading. Rows keep the order in which the caller's data arrives, so sorting has to be
 * done before. Missing values show as "-", and empty sections are replaced by a short text or left
 * out.
 */
#include "text_output.h"

#include <cstdio>
#include <set>

#include "output.h"
#include "record.h"

namespace results {

namespace {

using Table = TextTable;

std::string Num(std::int64_t n) { return std::to_string(n); }

std::string Seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", s);
    return buf;
}

// Only exactly 1 takes the singular, so zero reads "0 tests".
std::string Plural(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The cells after the name must stay in the order of kCountHeader, since nothing but position ties
// a number to its heading.
std::vector<std::string> CountCells(const std::string& name, const Counts& c) {
    return {name, Num(c.tests), Num(c.units), Num(c.firstTests), Num(c.firstPass), Percent(c.Yield()), Num(c.retests),
            Num(c.abortedUnits)};
}

const std::vector<std::string> kCountHeader = {"tests", "units", "first tests", "first pass", "yield", "retests",
                                               "aborted units"};

std::vector<std::string> WithName(const std::string& name) {
    std::vector<std::string> h{name};
    h.insert(h.end(), kCountHeader.begin(), kCountHeader.end());
    return h;
}

}  // namespace

// Takes a fraction, not a percentage: 2 of 3 arrives as 0.6667 and gives "66.7 %".
std::string Percent(std::optional<double> share) {
    if (!share) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %%", *share * 100.0);
    return buf;
}

// The text says "newest first" but nothing is sorted here: the caller must pass the tests in that
// order.
std::string FormatUnit(const std::string& serial, const std::vector<UnitTest>& tests) {
    if (tests.empty()) return "No tests of unit '" + TerminalSafe(serial) + "' in the results.\n";
    std::set<std::string> stations;
    for (const auto& t : tests) stations.insert(t.station);
    std::string out = "Unit " + TerminalSafe(serial) + ": " + Plural(static_cast<std::int64_t>(tests.size()), "test", "tests") +
                      " at " + Plural(static_cast<std::int64_t>(stations.size()), "station", "stations") +
                      ", newest first\n\n";
    // The second list holds column indexes counted from 0 (7 is "failed / note", 8 is "from"), so
    // adding or moving a column means adjusting it too.
    Table table({"tested at", "station", "verdict", "over", "duration", "rest L", "rest R", "failed / note", "from"},
                {0, 1, 2, 7, 8});
    for (const auto& t : tests) {
        std::string note;
        for (const auto& f : t.failed) note += (note.empty() ? "" : " ") + f;
        // For an aborted test the reason replaces the failed items gathered above instead of
        // joining them.
        if (t.verdict == "ABORTED") {
            // Why, as the station said ("audio failed": the run stalled);
            // older records say nothing, and then it was an unplug.
            note = t.abortReason.value_or("unplugged") + (t.abortedIn ? " in the " + *t.abortedIn + " stage" : std::string());
        }
        table.Add({t.testedAt, t.station, t.verdict, t.over.empty() ? "-" : t.over,
                   t.duration ? Seconds(*t.duration) : "-", t.restL ? Num(*t.restL) : "-",
                   t.restR ? Num(*t.restR) : "-", note.empty() ? "-" : note, t.source});
    }
    out += table.Text();
    // Per test and stick, how deep it went into each direction's window.
    std::vector<std::string> header = {"tested at", "station", "stick"};
    for (const auto d : kDirections) header.emplace_back(d);
    // The width is three fixed columns plus one per entry of kDirections; the row check below
    // relies on it.
    Table margins(header, {0, 1, 2});
    bool any = false;
    for (const auto& t : tests) {
        for (const char* stick : {"L", "R"}) {
            std::vector<std::string> row = {t.testedAt, t.station, stick};
            for (const auto& m : t.margins) {
                if (m.stick == stick) row.push_back(m.margin ? Num(*m.margin) : "-");
            }
            // A row is kept only with one cell for each direction, so a test without margins for
            // this stick gets no row, and a partial set cannot slip under the wrong headings. A
            // margin without a value still fills its cell with "-". Cells are placed in the order
            // of t.margins, which must therefore match kDirections.
            if (row.size() == header.size()) {
                margins.Add(std::move(row));
                any = true;
            }
        }
    }
    if (any) {
        out += "\nStick margins (raw stick units from the deepest point to the nearest window edge;\n"
               "negative: the window was never met, short by that much; - : the stick was not polled):\n\n" +
               margins.Text();
    }
    return out;
}

std::string FormatSummary(const Summary& s) {
    std::string out = "Line results";
    out += s.filter.station ? " of station " + TerminalSafe(*s.filter.station) : std::string(" of all stations");
    if (s.filter.since) out += " since " + *s.filter.since;
    if (s.filter.until) out += " until " + *s.filter.until;
    out += " (station local time)\n";
    const Counts& t = s.total;
    // Leaves before any table is built, so an empty period gives just the heading and this line.
    if (t.tests == 0) return out + "No tests.\n";
    out += "Tests:            " + Num(t.tests) + ", from " + t.first + " to " + t.last + "\n";
    out += "Units tested:     " + Num(t.units) + "\n";
    out += "First-pass yield: " + Percent(t.Yield()) + " (" + Num(t.firstPass) + " of " +
           Plural(t.firstTests, "unit", "units") + " passed their first test)\n";
    out += "Retests:          " + Num(t.retests) + "\n";
    out += "Aborted units:    " + Num(t.abortedUnits) + " (" + Plural(t.abortedTests, "test", "tests") +
           " unplugged mid-test)\n";
    if (t.withoutSerial) out += "Without a serial: " + Plural(t.withoutSerial, "test", "tests") + "\n";

    out += "\nPer station\n";
    Table stations(WithName("station"));
    for (const auto& [name, c] : s.perStation) stations.Add(CountCells(name, c));
    out += stations.Text();

    const std::string bin(BinName(s.bin));
    out += "\nPer " + bin + (s.bin == Bin::Week ? " (from Monday)" : "") + "\n";
    Table bins(WithName(bin));
    for (const auto& [key, c] : s.perBin) bins.Add(CountCells(BinLabel(s.bin, key), c));
    out += bins.Text();

    out += "\nFailures per item (Pareto; " + Plural(s.failedTests, "failed test", "failed tests") + ")\n";
    if (s.pareto.empty()) {
        out += "none\n";
    } else {
        std::vector<std::string> header{"item", "failures", "of failed tests", "cumulative"};
        // One column per station, in the order of s.perStation; the rows below walk the same
        // container so that their cells line up.
        for (const auto& [name, c] : s.perStation) header.push_back(name);
        Table pareto(header);
        std::int64_t all = 0, running = 0;
        for (const auto& p : s.pareto) all += p.failures;
        // The two percentages have different bases, because one failed test can count under
        // several items. With 10 failed tests and items failing 8 and 4 times, the shares are 80.0
        // % and 40.0 %, while the cumulative column divides by all 12 failures: 66.7 %, then 100.0
        // %. The running sum follows the order of s.pareto, so that order decides what the column
        // shows.
        for (const auto& p : s.pareto) {
            running += p.failures;
            std::vector<std::string> row{p.item, Num(p.failures),
                                         Percent(static_cast<double>(p.failures) / static_cast<double>(s.failedTests)),
                                         Percent(static_cast<double>(running) / static_cast<double>(all))};
            for (const auto& [name, c] : s.perStation) {
                // A station where the item did not fail has no entry in the map and shows 0.
                const auto it = p.perStation.find(name);
                row.push_back(Num(it == p.perStation.end() ? 0 : it->second));
            }
            pareto.Add(row);
        }
        out += pareto.Text();
    }

    out += "\nStick rest offsets (largest raw |x| or |y| at rest; dead zone " + std::to_string(kDeadZone) +
           ", near it from " + std::to_string(kNearDeadZone) + "; " +
           Plural(s.restTests, "test", "tests") + " with a record)\n";
    if (s.restTests == 0) {
        out += "none\n";
    } else {
        Table rest({"offset", "L", "R", ""}, {0, 3});
        for (int b = 0; b < kRestBins; ++b) {
            // The last bin is tested first because it also satisfies b >= kNearBin; swapped, it
            // would be labelled as merely near.
            rest.Add({RestBinLabel(b), Num(s.restL[static_cast<std::size_t>(b)]), Num(s.restR[static_cast<std::size_t>(b)]),
                      b == kRestBins - 1 ? "beyond the dead zone" : b >= kNearBin ? "near the dead zone" : ""});
        }
        out += rest.Text();
    }
    // The line is left open on purpose: either "none" or the number of entries completes it.
    out += "\nUnits near the dead zone: ";
    if (s.flagged.empty()) return out + "none\n";
    out += Num(static_cast<std::int64_t>(s.flagged.size())) + "\n";
    Table flagged({"serial", "stick", "offset", "station", "tested at"}, {0, 1, 3, 4});
    for (const auto& f : s.flagged) flagged.Add({f.serial, f.stick, Num(f.offset), f.station, f.testedAt});
    return out + flagged.Text();
}

}  // namespace results
