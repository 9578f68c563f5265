/*
 * Turns the command line of the four line-board commands into option structs and an exit status.
 * RunBoardCommand picks the database target, hands the remaining words to one command's function
 * and turns whatever that throws into a message and a status. Each command function first calls
 * ParseBoardArgs with the list of options it accepts, so a wrong call fails before the database is
 * touched. The two reporting commands then open the database, compute one LineHealth for one
 * moment and print it as text, JSON or CSV. The other two copy the parsed options into
 * WatchOptions or ServeOptions and pass the target on unopened.
 */
#include "board_commands.h"

#include <cstdlib>
#include <ctime>
#include <iostream>

#include "alarms.h"
#include "board_json.h"
#include "data_output.h"
#include "schema.h"
#include "serve.h"
#include "watch.h"

namespace results {

const char* const kBoardUsage =
    "  stations [--at TIME] [--json | --csv]\n"
    "                          each station's health: last test, minutes since it, units\n"
    "                          in the last hour, rolling first-pass yield, failures in a\n"
    "                          row, tests today\n"
    "  alarms [--at TIME] [--json | --csv]\n"
    "                          the alarms standing at that moment (idle, failures in a row,\n"
    "                          yield well below the line's), each with since when\n"
    "  watch FOLDER... [--interval SECONDS] [--on-alarm COMMAND]\n"
    "                          keep ingesting the folders as they change (inotify, and a\n"
    "                          look every SECONDS, default 2, for shares without events)\n"
    "  serve [--listen HOST:PORT] [--watch FOLDER...] [--interval SECONDS] [--on-alarm COMMAND]\n"
    "                          the live line page and its JSON API (default 127.0.0.1:8080)\n"
    "\n"
    "Board settings (stations, alarms, watch, serve; also NAME = VALUE lines in --config FILE):\n"
    "  --idle-minutes N      idle after N minutes without a test (10)\n"
    "  --failure-run N       alarm after N failed tests in a row (3)\n"
    "  --yield-window N      rolling first-pass yield over a station's last N units (20)\n"
    "  --yield-min-units N   ... judged from N units on (10)\n"
    "  --yield-gap POINTS    alarm when that many percentage points below the line's (15)\n"
    "  --shift HH:MM-HH:MM   a shift (repeatable); outside shifts nothing is raised\n"
    "  --break HH:MM-HH:MM   a planned break (repeatable); never idle during one\n"
    "  --at TIME             YYYY-MM-DD HH:MM[:SS], station local time (default: now)\n"
    "  --on-alarm COMMAND    run COMMAND (through /bin/sh) once per new alarm, the alarm's\n"
    "                        JSON on its standard input\n";

namespace {

// --help: the usage on standard output, status 0.
struct BoardHelp {};

// One struct serves all four commands; a field whose option the command does not accept keeps its
// default.
struct BoardArgs {
    BoardConfig config;
    // Empty means the current time, which the reporting commands fill in when they compute the
    // health.
    std::optional<CivilMs> at;
    bool json = false, csv = false;
    std::vector<std::string> folders;
    int intervalSeconds = 2;
    std::optional<std::string> onAlarm;
    std::string listen = "127.0.0.1:8080";
    std::optional<std::string> chartJs;
};

// Options allowed per command: "at", "json" (with --csv), "folders", "watch", "interval",
// "on-alarm", "listen", "chartjs".
BoardArgs ParseBoardArgs(const std::string& command, const std::vector<std::string>& args,
                         const std::vector<std::string>& allowed) {
    // Options are matched from left to right, so the first problem met is the one reported, and
    // --help counts only if nothing before it was wrong.
    BoardArgs b;
    const auto allows = [&](const std::string& o) {
        for (const auto& a : allowed) {
            if (a == o) return true;
        }
        return false;
    };
    // Names and values alternate here. A missing value throws out of the whole function, so the
    // length is even by the time the pairs are applied.
    std::vector<std::string> settings;  // applied after the settings file
    std::optional<std::string> config;
    bool watching = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i on to the value, so the loop does not look at that word again. The reference a
        // still names the option, which is what the error message needs. The next word is taken
        // whatever it looks like, even if it starts with a dash.
        const auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) throw BoardUsageError(a + " needs a value");
            return args[++i];
        };
        // The name without its two dashes, or empty for anything that is not a long option;
        // "--idle-minutes" gives "idle-minutes".
        const std::string name = a.size() > 2 && a.rfind("--", 0) == 0 ? a.substr(2) : "";
        if (a == "-h" || a == "--help") {
            throw BoardHelp();
        } else if (!name.empty() && IsSetting(name)) {
            settings.push_back(name);
            settings.push_back(value());
        } else if (a == "--config") {
            config = value();
        } else if (a == "--at" && allows("at")) {
            const std::string v = value();
            const auto t = ParseMoment(v);
            if (!t) throw BoardUsageError("--at '" + v + "' is not YYYY-MM-DD [HH:MM[:SS]]");
            b.at = ToCivilMs(*t);
        } else if (a == "--json" && allows("json")) {
            b.json = true;
        } else if (a == "--csv" && allows("json")) {
            b.csv = true;
        } else if (a == "--interval" && allows("interval")) {
            const std::string v = value();
            const auto n = ParseDigits(v);
            if (!n || *n < 1 || *n > 3600) throw BoardUsageError("--interval '" + v + "' is not 1 to 3600 seconds");
            b.intervalSeconds = *n;
        } else if (a == "--on-alarm" && allows("on-alarm")) {
            b.onAlarm = value();
            if (b.onAlarm->empty()) throw BoardUsageError("--on-alarm needs a command");
        } else if (a == "--listen" && allows("listen")) {
            b.listen = value();
            const auto colon = b.listen.rfind(':');
            const auto port = colon == std::string::npos ? std::nullopt : ParseDigits(b.listen.substr(colon + 1));
            // The last colon divides host and port, so "localhost:8080" gives port 8080. A missing
            // colon leaves port empty, and a colon at position 0 means there is no host; both are
            // refused. Port 0 passes.
            if (!port || *port > 65535 || colon == 0) throw BoardUsageError("--listen '" + b.listen + "' is not HOST:PORT");
        } else if (a == "--chartjs" && allows("chartjs")) {
            b.chartJs = value();
        } else if (a == "--watch" && allows("watch")) {
            // Takes no value itself; it lets the plain words after it count as folders, even with
            // other options in between.
            watching = true;
        } else if (a.size() > 1 && a[0] == '-') {
            // Tested before the folder branch, so a mistyped option is reported and not taken for
            // a folder. A folder whose name starts with a dash has to be written as "./-name".
            throw BoardUsageError("unknown option " + a + " for " + command);
        } else if (allows("folders") || (allows("watch") && watching)) {
            b.folders.push_back(a);
        } else {
            throw BoardUsageError(command + " takes no argument '" + a + "'");
        }
    }
    // These checks wait until all arguments are read, because options may come in any order.
    if (b.json && b.csv) throw BoardUsageError("--json excludes --csv");
    if (allows("folders") && b.folders.empty()) throw BoardUsageError(command + " needs at least one FOLDER");
    if (watching && b.folders.empty()) throw BoardUsageError("--watch needs at least one FOLDER");
    try {
        // The file goes first so that the command line wins: idle-minutes = 15 in the file and
        // --idle-minutes 5 give 5, wherever --config stood. Shifts and breaks are appended, so
        // those from both sources apply together.
        if (config) ReadSettingsFile(b.config, *config);
        for (std::size_t i = 0; i < settings.size(); i += 2) ApplySetting(b.config, settings[i], settings[i + 1]);
    } catch (const std::invalid_argument& e) {
        // A bad setting becomes a usage error with the same text, which ends in status 2. An
        // unreadable settings file throws another type, passes through here and ends in status 1.
        throw BoardUsageError(e.what());
    }
    return b;
}

// Shared by the two reporting commands, so that both check the schema before their first query.
// The caller owns the connection.
std::unique_ptr<Database> OpenForReading(const std::string& target) {
    auto db = OpenDatabase(target, false);
    CheckSchema(*db);
    return db;
}

}  // namespace

bool IsBoardCommand(const std::string& command) {
    return command == "stations" || command == "alarms" || command == "watch" || command == "serve";
}

int RunStationsCommand(const std::string& target, const std::vector<std::string>& args) {
    const BoardArgs b = ParseBoardArgs("stations", args, {"at", "json"});
    auto db = OpenForReading(target);
    // The moment is fixed once here, and the output takes its time from the health computed for
    // it.
    const LineHealth health = ComputeHealth(*db, b.at.value_or(NowCivilMs()), b.config);
    if (b.csv) {
        std::cout << StationsTable(health).Csv();
    } else {
        std::cout << (b.json ? JsonText(HealthJson(health), 2) + "\n" : FormatStations(health));
    }
    return 0;
}

int RunAlarmsCommand(const std::string& target, const std::vector<std::string>& args) {
    const BoardArgs b = ParseBoardArgs("alarms", args, {"at", "json"});
    auto db = OpenForReading(target);
    const LineHealth health = ComputeHealth(*db, b.at.value_or(NowCivilMs()), b.config);
    // Works from the same health and the same connection, so the alarms belong to the moment the
    // health was computed for.
    const auto alarms = LineAlarms(*db, health);
    if (b.csv) {
        std::cout << AlarmsTable(health.at, alarms).Csv();
    } else {
        std::cout << (b.json ? JsonText(AlarmsJson(health.at, alarms), 2) + "\n" : FormatAlarms(health.at, alarms));
    }
    return 0;
}

int RunWatchCommand(const std::string& target, const std::vector<std::string>& args) {
    const BoardArgs b = ParseBoardArgs("watch", args, {"folders", "interval", "on-alarm"});
    WatchOptions w;
    // Holds at least one folder; ParseBoardArgs refuses the call otherwise.
    w.folders = b.folders;
    w.intervalSeconds = b.intervalSeconds;
    w.onAlarm = b.onAlarm;
    w.config = b.config;
    return RunWatch(target, w);
}

int RunServeCommand(const std::string& target, const std::vector<std::string>& args) {
    const BoardArgs b = ParseBoardArgs("serve", args, {"watch", "interval", "on-alarm", "listen", "chartjs"});
    ServeOptions s;
    s.listen = b.listen;
    // May be empty, since --watch is optional for this command.
    s.watch.folders = b.folders;
    s.watch.intervalSeconds = b.intervalSeconds;
    s.watch.onAlarm = b.onAlarm;
    s.watch.config = b.config;
    // Without --chartjs the initial value in ServeOptions stands.
    if (b.chartJs) s.chartJs = *b.chartJs;
    return RunServe(target, s);
}

std::optional<int> RunBoardCommand(int argc, char** argv) {
    const char* env = std::getenv("STATION_RESULTS_DB");
    // A variable that is set but empty counts as unset. --db overrides both the variable and the
    // built-in name, and the last --db given wins.
    std::string db = env && *env ? env : "results.db";
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        // A --db with nothing after it ends the loop, is then taken for the command, matches none
        // of the four and yields nullopt.
        if (a == "--db" && i + 1 < argc) {
            db = argv[++i];
        } else {
            break;
        }
    }
    // Returning nothing leaves the call to the caller; no output has been written by then.
    if (i >= argc || !IsBoardCommand(argv[i])) return std::nullopt;
    const std::string command = argv[i];
    const std::vector<std::string> args(argv + i + 1, argv + argc);
    try {
        if (command == "stations") return RunStationsCommand(db, args);
        if (command == "alarms") return RunAlarmsCommand(db, args);
        if (command == "watch") return RunWatchCommand(db, args);
        // Reached for serve, the one name left after IsBoardCommand. A fifth name added there
        // needs its own branch above, or it would start the server.
        return RunServeCommand(db, args);
    } catch (const BoardHelp&) {
        std::cout << "Usage: station-results [--db TARGET] COMMAND ...\n\n" << kBoardUsage;
        return 0;
    } catch (const BoardUsageError& e) {
        std::cerr << "station-results: " << e.what() << "\n\nUsage: station-results [--db TARGET] " << command
                  << " ...\n" << kBoardUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "station-results: error: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace results
