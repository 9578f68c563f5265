/*
 * Turns the words after an analysis command into checked options, runs the analysis and prints its
 * answer as text, JSON or one CSV table. Parse holds the rules that need nothing but the command
 * line, and both CheckAnalysisCommand and RunAnalysis go through it, so the early check and the
 * real run refuse the same calls. A wrong command line leaves as AnalysisUsageError; a bad
 * PROPOSED.ini is a plain runtime_error, because it is read only once the analysis runs. The rows
 * themselves are laid out by the table builders in analysis_data.
 */
#include "analysis_cli.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include <nlohmann/json.hpp>

#include "analysis_data.h"
#include "civil_time.h"
#include "failures.h"
#include "output.h"
#include "what_if.h"
#include "spc_report.h"

namespace results {

// The extern declaration in the header gives this const pointer external linkage, which other
// sources need to print it. The defaults quoted here (0.997 and 3) are set in Parsed and must
// change together with it.
const char* const kAnalysisUsage =
    "  spc [--since DATE] [--until DATE] [--station NAME] [--baseline FROM..TO]\n"
    "      [--per hour|day] [--json | --csv [--table charts|points|p|capability]]\n"
    "                          control charts per station of the test time, the sticks'\n"
    "                          rest offsets, each direction's margin and the answer\n"
    "                          times, the failure rate's p-chart and the capability\n"
    "                          figures; limits from the first 25 points of each chart\n"
    "                          or from the tests in FROM..TO (TO may be left out)\n"
    "  drift [--at DATE] [--json | --csv [--table alarms|stations]]\n"
    "                          the drift alarms standing at DATE (default: now)\n"
    "  failures [--since DATE] [--until DATE] [--station NAME]\n"
    "      [--json | --csv [--table items|stations|passed]]\n"
    "                          failures by test item (the 32 items of the records) and\n"
    "                          per station the units that failed there and passed on\n"
    "                          another station later\n"
    "  limits PROPOSED.ini [--since DATE] [--until DATE] [--station NAME]\n"
    "      [--json | --csv [--table flipped|directions|totals]]\n"
    "      [--suggest [--keep SHARE] [--k K]]\n"
    "                          judges the recorded stick paths again with the windows\n"
    "                          and stage times PROPOSED.ini sets (the rest as in force):\n"
    "                          the units that would flip and the first-pass yield before\n"
    "                          and after; --suggest proposes a [3DVR] section keeping\n"
    "                          SHARE (default 0.997) of the good units passing, each edge\n"
    "                          at least K (default 3) standard deviations inside them\n"
    "\n"
    "--csv writes one table of the answer (the first named above unless --table names\n"
    "another; limits --suggest: its directions), columns as in docs/results-json.md.\n";

namespace {

struct Parsed {
    TestPeriod period;
    Baseline baseline;
    bool perDay = false, json = false, csv = false, suggest = false;
    std::optional<std::string> table;  // --table, with --csv
    double keep = 0.997, k = 3;
    std::optional<std::string> at;
    std::vector<std::string> positional;
};

// Hands on the text ParseSince returns, not the words typed, so later comparisons work on one
// form. The option's name is passed in only for the message.
std::string Time(const std::string& option, const std::string& v) {
    const auto t = ParseSince(v);
    if (!t) throw AnalysisUsageError(option + " '" + v + "' is not YYYY-MM-DD [HH:MM[:SS]]");
    return *t;
}

double Number(const std::string& option, const std::string& v, double low, double high) {
    char* end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    // strtod accepts a number followed by junk, so the end must be the text's end: "0.9x" stops at
    // the x and is refused. Empty text needs its own test because there the end is also the
    // terminator. Writing the range as a negated "inside" refuses "nan" too, as its comparisons
    // are all false.
    if (v.empty() || *end != '\0' || !(d >= low && d <= high)) {
        std::ostringstream s;
        s << option << " '" << v << "' is not a number from " << low << " to " << high;
        throw AnalysisUsageError(s.str());
    }
    return d;
}

// Options given before the command name go in first, so the command's own --since or --station
// replaces them. Rules that join several options wait until the loop is done, which lets the
// options come in any order. The command must be one IsAnalysisCommand accepts, since any other
// has no default table.
Parsed Parse(const AnalysisCommand& c) {
    Parsed p;
    if (c.since) p.period.since = c.since;
    p.period.station = c.station;
    const auto& a = c.arguments;
    // Set by --keep and --k alike, to refuse them without --suggest even when the value given
    // equals the default.
    bool keepGiven = false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::string& o = a[i];
        // Moves i past the value so that the loop does not read it as an option. A value may begin
        // with a dash: "--k -1" gets as far as Number and is refused for its range.
        const auto value = [&]() -> std::string {
            if (i + 1 >= a.size()) throw AnalysisUsageError(o + " needs a value");
            return a[++i];
        };
        // Called ahead of value(), so an option of another command is named as such even when its
        // value is missing too.
        const auto only = [&](std::initializer_list<const char*> commands) {
            for (const char* x : commands) {
                if (c.command == x) return;
            }
            throw AnalysisUsageError(o + " does not belong to " + c.command);
        };
        if (o == "--since") {
            only({"spc", "failures", "limits"});
            p.period.since = Time(o, value());
        } else if (o == "--until") {
            only({"spc", "failures", "limits"});
            p.period.until = Time(o, value());
        } else if (o == "--station") {
            only({"spc", "failures", "limits"});
            p.period.station = value();
        } else if (o == "--json") {
            p.json = true;
        } else if (o == "--csv") {
            p.csv = true;
        } else if (o == "--table") {
            p.table = value();
        } else if (o == "--baseline") {
            only({"spc", "drift"});
            const std::string v = value();
            const auto dots = v.find("..");
            if (dots == std::string::npos || dots == 0) {
                throw AnalysisUsageError("--baseline '" + v + "' is not FROM..TO (TO may be left out)");
            }
            p.baseline.from = Time("--baseline", v.substr(0, dots));
            // In "2026-01-05.." the dots are at 10 and the size is 12, so 12 < 12 fails and TO
            // stays unset.
            if (dots + 2 < v.size()) p.baseline.to = Time("--baseline", v.substr(dots + 2));
            // Equal ends are refused as well: 2026-01-05..2026-01-05 gives the same moment twice.
            if (p.baseline.to && *p.baseline.to <= *p.baseline.from) {
                throw AnalysisUsageError("--baseline '" + v + "' ends before it begins");
            }
        } else if (o == "--per") {
            only({"spc"});
            const std::string v = value();
            if (v != "hour" && v != "day") throw AnalysisUsageError("--per '" + v + "' is neither hour nor day");
            p.perDay = v == "day";
        } else if (o == "--at") {
            only({"drift"});
            p.at = Time(o, value());
        } else if (o == "--suggest") {
            only({"limits"});
            p.suggest = true;
        } else if (o == "--keep") {
            only({"limits"});
            p.keep = Number(o, value(), 0.5, 1);
            keepGiven = true;
        } else if (o == "--k") {
            only({"limits"});
            p.k = Number(o, value(), 0, 10);
            // A lone "-" is not an option and ends up among the positional arguments.
            keepGiven = true;
        } else if (o.size() > 1 && o[0] == '-') {
            throw AnalysisUsageError("unknown option " + o + " of " + c.command);
        } else {
            p.positional.push_back(o);
        }
    }
    if (c.command == "limits") {
        if (p.positional.size() != 1) throw AnalysisUsageError("limits needs one PROPOSED.ini");
        if (keepGiven && !p.suggest) throw AnalysisUsageError("--keep and --k belong to --suggest");
    } else if (!p.positional.empty()) {
        throw AnalysisUsageError(c.command + " takes no argument '" + p.positional[0] + "'");
    }
    // Looks at the options given before the command name; the same ones after it were refused in
    // the loop. Drift never reads the period, so they would otherwise be dropped without a word.
    if (c.command == "drift" && (c.since || c.station)) {
        throw AnalysisUsageError("drift takes --at, not --since or --station");
    }
    if (p.json && p.csv) throw AnalysisUsageError("--json excludes --csv");
    if (p.table) {
        if (!p.csv) throw AnalysisUsageError("--table goes with --csv");
        // The list depends on --suggest: "limits --csv --table totals" is valid, but adding
        // --suggest leaves only "directions".
        const auto names = AnalysisTableNames(c.command, p.suggest);
        if (std::find(names.begin(), names.end(), *p.table) == names.end()) {
            std::string list;
            for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
            throw AnalysisUsageError("--table '" + *p.table + "' is not one of " + c.command +
                                     (p.suggest ? " --suggest" : "") + "'s tables: " + list);
        }
    } else {
        // Filled in without --csv as well, so RunAnalysis can dereference the table in each CSV
        // branch.
        p.table = AnalysisTableNames(c.command, p.suggest).front();
    }
    return p;
}

// Cut to 19 characters, the length of "YYYY-MM-DD HH:MM:SS", so anything finer than seconds is
// dropped.
std::string Now() {
    const LocalTime t = LocalFromTimeT(std::time(nullptr));
    return FormatTime(t).substr(0, 19);
}

Limits ReadProposed(const std::string& path) {
    const std::string text = ReadTextFile(path);
    Limits l;
    // Parse errors get the path put in front, since the parser sees only the text and cannot name
    // the file.
    try {
        l = ParseSettingsFile(text);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
    // Applies to --suggest as well, which takes the same file.
    if (l.Empty()) throw std::runtime_error(path + " sets no [3DVR] window bound and no [TESTTIME] stage time");
    return l;
}

}  // namespace

// RunAnalysis and AnalysisTableNames know the same four names; a new command has to be added to
// all three.
bool IsAnalysisCommand(const std::string& command) {
    return command == "spc" || command == "failures" || command == "limits" || command == "drift";
}

// Only the exceptions matter here and the parsed result is dropped. PROPOSED.ini is not opened, so
// a missing or empty one shows up in RunAnalysis.
void CheckAnalysisCommand(const AnalysisCommand& c) { Parse(c); }

// Returns 0 from every branch; failures leave as exceptions. Whatever is not spc, drift or
// failures is handled as limits, which relies on the caller passing a known command.
int RunAnalysis(const AnalysisCommand& c, Database& db, std::ostream& out) {
    const Parsed p = Parse(c);
    if (c.command == "spc") {
        SpcOptions o;
        o.period = p.period;
        o.baseline = p.baseline;
        o.perDay = p.perDay;
        const SpcReport r = BuildSpc(db, o);
        if (p.csv) {
            out << SpcTable(r, *p.table).Csv();
        } else {
            // dump ends without a newline, so one is added; the text form is written as it comes.
            out << (p.json ? SpcJson(r).dump(2) + "\n" : FormatSpc(r));
        }
        return 0;
    }
    if (c.command == "drift") {
        DriftOptions o;
        o.baseline = p.baseline;
        // Taken once, so that the alarms and the moment printed with them agree even if the clock
        // moves on meanwhile.
        const std::string at = p.at.value_or(Now());
        const auto alarms = DriftAlarms(db, at, o);
        if (p.csv) {
            out << DriftTable(at, alarms, *p.table).Csv();
        } else if (p.json) {
            // The same rows as the CSV's, the moment said once.
            nlohmann::json j = {{"at", at}};
            for (const char* table : {"alarms", "stations"}) {
                j[table] = DriftTable(at, alarms, table).Json();
                // erase by key needs an object, so this relies on Json() giving each row as one,
                // keyed by column name.
                for (auto& row : j[table]) row.erase("at");
            }
            out << j.dump(2) << "\n";
        } else {
            out << "Drift alarms at " << at << ": " << alarms.size() << "\n";
            for (const auto& a : alarms) out << "  " << a.text << "\n";
        }
        return 0;
    }
    if (c.command == "failures") {
        const FailureReport r = BuildFailures(db, p.period);
        if (p.csv) {
            out << FailuresTable(r, *p.table).Csv();
        } else {
            out << (p.json ? FailuresJson(r).dump(2) + "\n" : FormatFailures(r));
        }
        return 0;
    }
    // limits
    const Limits proposed = ReadProposed(p.positional[0]);
    // Parse has made sure there is exactly one positional argument and that --keep and --k are
    // within range.
    if (p.suggest) {
        const Suggestion s = SuggestWindows(db, p.period, proposed, p.keep, p.k);
        if (p.csv) {
            // There is a single suggestion table, so the name in p.table is not needed.
            out << SuggestionTable(s).Csv();
            return 0;
        }
        out << (p.json ? SuggestionJson(s, p.keep, p.k).dump(2) + "\n" : FormatSuggestion(s, p.keep, p.k));
        return 0;
    }
    const WhatIf w = JudgeAgain(db, p.period, proposed);
    if (p.csv) {
        out << WhatIfTable(w, *p.table).Csv();
        return 0;
    }
    out << (p.json ? WhatIfJson(w).dump(2) + "\n" : FormatWhatIf(w));
    return 0;
}

}  // namespace results
