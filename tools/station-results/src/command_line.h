// The command line of station-results (CLI11): the global options, the
// commands, and what every command shares (exit codes, errors, output
// formats, the window of a summary).
//
// A command is one function that registers it with its options and says
// what to run, e.g.
//
//   void AddUnitCommand(CommandLine& cli) {
//       auto o = std::make_shared<UnitOptions>();
//       CLI::App& c = cli.Add("unit", "every test of a unit ...", [&cli, o] { return RunUnit(cli, *o); });
//       c.add_option("SERIAL", o->serial, "the unit's serial")->required();
//       AddFormatOptions(c, o->format);
//   }
//
// and one line in main.cpp's list of commands. While a command runs,
// std::cout is buffered by the command line (64 KiB, passed on at once to a
// terminal) and a failed write ends the program with status 3; a command
// that runs on (watching, serving) flushes std::cout after each report.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "bins.h"
#include "database.h"
#include "output.h"
#include "queries.h"

namespace results {

// Exit codes, the same for every command.
enum ExitCode : int {
    kDone = 0,          // done
    kNothingFound = 1,  // nothing found: no tests of that unit, none in the window, no such station,
                        // no station files in a folder given to ingest
    kUsage = 2,         // a wrong call: unknown command or option, missing or repeated argument
    kFailed = 3,        // a data or database error: a file, a folder or the database could not be
                        // read or written (ingest: some folder was not read)
};

// A call that makes no sense; the command's help follows the message.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A command that cannot give its answer, with the exit code to end with.
struct Failure : std::runtime_error {
    Failure(int code, const std::string& message) : std::runtime_error(message), code(code) {}
    int code;
};

// File errors (Cannot, Reason): output.h.

// Messages on stderr: "station-results: warning: ..." and
// "station-results: error: ...", control characters escaped.
void PrintWarning(const std::string& message);
void PrintError(const std::string& message);

struct GlobalOptions {
    std::string db;
    DatabaseOptions database;
};

class CommandLine {
public:
    explicit CommandLine(const std::string& version);

    // Adds a command. Its options and arguments go on the returned App;
    // `run` runs when the command was given and the whole line parsed, and
    // returns the exit code (or throws UsageError, Failure, DatabaseError).
    CLI::App& Add(const std::string& name, const std::string& description, std::function<int()> run);

    const GlobalOptions& global() const { return m_global; }
    // The database the global options name; created when `create` is set.
    std::unique_ptr<Database> Open(bool create) const;
    // An existing database whose results this program reads.
    std::unique_ptr<Database> OpenForReading() const;

    // Parses the line, runs the command, prints any error; the exit code.
    int Main(int argc, char** argv);

private:
    int Usage(const std::string& message, const CLI::App* command);
    void CheckCommandName(int argc, char** argv) const;

    CLI::App m_app;
    GlobalOptions m_global;
    std::vector<std::pair<CLI::App*, std::function<int()>>> m_commands;
    std::string m_helpTopic;
};

// --json and --csv (one of them, or text for people).
enum class Format { Text, Json, Csv };
void AddFormatOptions(CLI::App& command, Format& format);

// --since, --until, --station and --bin: which tests a summary counts and
// in what periods.
struct WindowOptions {
    std::string since, until, station, bin = "auto";
    CLI::Option *sinceOption = nullptr, *untilOption = nullptr, *stationOption = nullptr;
};
void AddWindowOptions(CLI::App& command, WindowOptions& window);
// The filter and the bin the options give; UsageError for a date that is
// not one or a window that ends before it starts.
std::pair<Filter, Bin> WindowOf(const WindowOptions& window);
// Failure (nothing found) naming the stations there are, when the filter's
// station has no tests in the database at all.
void CheckStation(Database& db, const Filter& filter);

// The commands, one function each (registered by main.cpp).
void AddIngestCommand(CommandLine& cli);
void AddUnitCommand(CommandLine& cli);
void AddSummaryCommand(CommandLine& cli);
void AddDashboardCommand(CommandLine& cli);
// stations, alarms, watch and serve (board_cli.cpp).
void AddBoardCommands(CommandLine& cli);
// spc, drift, failures and limits (board_cli.cpp).
void AddAnalysisCommands(CommandLine& cli);

}  // namespace results
