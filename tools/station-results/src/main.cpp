// station-results: the test results of a production line's stations in one
// database (a SQLite file or a PostgreSQL server).
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis_cli.h"
#include "civil_time.h"
#include "dashboard.h"
#include "ingest.h"
#include "queries.h"
#include "schema.h"
#include "text_output.h"

namespace {

using namespace results;

constexpr const char* kUsage =
    "Usage: station-results [--db TARGET] COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  ingest FOLDER...        read stations' working folders (report, archives, record\n"
    "                          files) into the database; again later adds only what is new\n"
    "  unit SERIAL             every test of a unit on the whole line, newest first\n"
    "  summary [--since DATE] [--station NAME]\n"
    "                          units tested, first-pass yield, retests, aborted units,\n"
    "                          failures per item, per station and per hour, and the\n"
    "                          stick rest offsets\n"
    "  dashboard OUT.html [--since DATE] [--station NAME] [--chartjs FILE]\n"
    "                          the same as one self-contained web page with charts\n"
    "\n"
    "Options:\n"
    "  --db TARGET   a SQLite file (default: results.db in the current folder, or\n"
    "                $STATION_RESULTS_DB) or a PostgreSQL server: postgresql://...\n"
    "  --since DATE  YYYY-MM-DD, optionally followed by HH:MM[:SS]; compared with the\n"
    "                stations' local time\n";

// The usage with the analysis commands listed after the others.
std::string Usage() {
    std::string u = kUsage;
    return u.insert(u.find("\nOptions:"), kAnalysisUsage);
}

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    std::string db;
    std::string command;
    std::vector<std::string> arguments;
    Filter filter;
    std::string chartJs = kDefaultChartJs;
};

Options Parse(int argc, char** argv) {
    Options o;
    const char* env = std::getenv("STATION_RESULTS_DB");
    o.db = env && *env ? env : "results.db";
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&](const std::string& name) {
            if (i + 1 >= argc) throw UsageError(name + " needs a value");
            return std::string(argv[++i]);
        };
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && a == "--db") {
            o.db = value(a);
        } else if (!optionsEnded && a == "--since") {
            const std::string v = value(a);
            o.filter.since = ParseSince(v);
            if (!o.filter.since) throw UsageError("--since '" + v + "' is not YYYY-MM-DD [HH:MM[:SS]]");
        } else if (!optionsEnded && a == "--station") {
            o.filter.station = value(a);
        } else if (!optionsEnded && a == "--chartjs") {
            o.chartJs = value(a);
        } else if (!optionsEnded && (a == "-h" || a == "--help")) {
            o.command = "help";
            return o;
        } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
            throw UsageError("unknown option " + a);
        } else if (o.command.empty()) {
            o.command = a;
            if (IsAnalysisCommand(a)) {  // they read their own options
                o.arguments.assign(argv + i + 1, argv + argc);
                break;
            }
        } else {
            o.arguments.push_back(a);
        }
    }
    if (o.command.empty()) throw UsageError("no command");
    const bool filters = o.filter.since || o.filter.station;
    if (o.command == "ingest") {
        if (o.arguments.empty()) throw UsageError("ingest needs at least one FOLDER");
        if (filters) throw UsageError("--since and --station belong to summary and dashboard");
    } else if (o.command == "unit") {
        if (o.arguments.size() != 1) throw UsageError("unit needs one SERIAL");
        if (filters) throw UsageError("--since and --station belong to summary and dashboard");
    } else if (o.command == "summary") {
        if (!o.arguments.empty()) throw UsageError("summary takes no arguments besides --since and --station");
    } else if (o.command == "dashboard") {
        if (o.arguments.size() != 1) throw UsageError("dashboard needs one OUT.html");
    } else if (IsAnalysisCommand(o.command)) {
        try {
            CheckAnalysisCommand({o.command, o.arguments, o.filter.since, o.filter.station});
        } catch (const AnalysisUsageError& e) {
            throw UsageError(e.what());
        }
    } else {
        throw UsageError("unknown command '" + o.command + "'");
    }
    return o;
}

int Ingest(const Options& o) {
    auto db = OpenDatabase(o.db, true);
    CreateSchema(*db);
    int warnings = 0, failures = 0;
    IngestCount all;
    for (const auto& folder : o.arguments) {
        try {
            const auto c = IngestFolder(*db, folder, [&](const std::string& w) {
                ++warnings;
                std::cerr << "station-results: warning: " << w << "\n";
            });
            std::cout << folder << " (station " << c.station << "): " << c.added << " new, " << c.completed
                      << " completed, " << c.known << " already stored; " << c.filesRead << " files read, "
                      << c.filesUnchanged << " unchanged\n";
            all.added += c.added;
            all.completed += c.completed;
            all.known += c.known;
        } catch (const std::exception& e) {
            ++failures;
            std::cerr << "station-results: error: " << folder << ": " << e.what() << "\n";
        }
    }
    std::cout << "Tests: " << all.added << " new, " << all.completed << " completed, " << all.known
              << " already stored";
    if (warnings) std::cout << "; " << warnings << (warnings == 1 ? " line" : " lines") << " skipped (see warnings)";
    if (failures) std::cout << "; " << failures << (failures == 1 ? " folder" : " folders") << " not read";
    std::cout << "\n";
    return failures ? 1 : 0;
}

std::unique_ptr<Database> OpenForReading(const Options& o) {
    auto db = OpenDatabase(o.db, false);
    CheckSchema(*db);
    return db;
}

std::string Now() {
    const LocalTime t = LocalFromTimeT(std::time(nullptr));
    return FormatMinute(t);
}

int Run(const Options& o) {
    if (o.command == "help") {
        std::cout << Usage();
        return 0;
    }
    if (IsAnalysisCommand(o.command)) {
        auto db = OpenForReading(o);
        return RunAnalysis({o.command, o.arguments, o.filter.since, o.filter.station}, *db, std::cout);
    }
    if (o.command == "ingest") return Ingest(o);
    if (o.command == "unit") {
        auto db = OpenForReading(o);
        const auto tests = UnitTests(*db, o.arguments[0]);
        std::cout << FormatUnit(o.arguments[0], tests);
        return tests.empty() ? 1 : 0;
    }
    if (o.command == "summary") {
        auto db = OpenForReading(o);
        std::cout << FormatSummary(Summarize(*db, o.filter));
        return 0;
    }
    // dashboard
    std::ifstream js(o.chartJs, std::ios::binary);
    std::ostringstream chartJs;
    chartJs << js.rdbuf();
    if (!js || chartJs.str().empty()) {
        throw std::runtime_error("cannot read Chart.js from " + o.chartJs +
                                 " (install Debian's libjs-chart.js or give --chartjs FILE)");
    }
    auto db = OpenForReading(o);
    const std::string page = RenderDashboard(Summarize(*db, o.filter), chartJs.str(), Now());
    const std::string& out = o.arguments[0];
    const std::string temporary = out + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << page;
        file.close();
        if (!file) throw std::runtime_error("cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), out.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot write " + out);
    }
    std::cout << "Dashboard written to " << out << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = Parse(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << "station-results: " << e.what() << "\n\n" << Usage();
        return 2;
    }
    try {
        return Run(options);
    } catch (const std::exception& e) {
        std::cerr << "station-results: error: " << e.what() << "\n";
        return 1;
    }
}
