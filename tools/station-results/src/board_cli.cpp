// The commands that read their own options: the line board's (`stations`,
// `alarms`, `watch`, `serve`, board_commands.h) and the analyses (`spc`,
// `drift`, `failures`, `limits`, analysis_cli.h). Each is registered with
// everything after its name passed on as it stands.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "analysis_cli.h"
#include "board_commands.h"
#include "command_line.h"

namespace results {

namespace {

using BoardRun = int (*)(const std::string& db, const std::vector<std::string>& args);

void AddBoardCommand(CommandLine& cli, const std::string& name, const std::string& description, BoardRun run) {
    const auto self = std::make_shared<CLI::App*>(nullptr);
    CLI::App* command = &cli.Add(name, description, [&cli, self, run] {
        const std::vector<std::string> args = (*self)->remaining();
        for (const std::string& a : args) {
            if (a == "-h" || a == "--help") {
                std::cout << (*self)->help();
                return 0;
            }
        }
        try {
            return run(cli.global().db, args);
        } catch (const BoardUsageError& e) {
            throw UsageError(e.what());
        }
    });
    *self = command;
    // Its options (-h and --help among them) are the board's own.
    command->set_help_flag();
    command->fallthrough(false);  // an option it does not know is its own, not a global one
    command->allow_extras();
    command->prefix_command();
    command->footer(std::string("Options of the line board's commands (give --db and the other global options "
                                "before the command):\n") +
                    kBoardUsage);
}

void AddAnalysisCommand(CommandLine& cli, const std::string& name, const std::string& description) {
    const auto self = std::make_shared<CLI::App*>(nullptr);
    CLI::App* command = &cli.Add(name, description, [&cli, self, name] {
        const AnalysisCommand c{name, (*self)->remaining(), std::nullopt, std::nullopt};
        for (const std::string& a : c.arguments) {
            if (a == "-h" || a == "--help") {
                std::cout << (*self)->help();
                return 0;
            }
        }
        try {
            CheckAnalysisCommand(c);  // a wrong call is told before the database is opened
        } catch (const AnalysisUsageError& e) {
            throw UsageError(e.what());
        }
        auto db = cli.OpenForReading();
        try {
            return RunAnalysis(c, *db, std::cout);
        } catch (const AnalysisUsageError& e) {
            throw UsageError(e.what());
        }
    });
    *self = command;
    command->set_help_flag();
    command->fallthrough(false);  // an option it does not know is its own, not a global one
    command->allow_extras();
    command->prefix_command();
    command->footer(std::string("Options of the analyses (give --db and the other global options before the "
                                "command):\n") +
                    kAnalysisUsage);
}

}  // namespace

void AddAnalysisCommands(CommandLine& cli) {
    AddAnalysisCommand(cli, "spc", "control charts and capability per station");
    AddAnalysisCommand(cli, "drift", "the drift alarms standing at a moment");
    AddAnalysisCommand(cli, "failures", "failures by test item; failed here, passed elsewhere");
    AddAnalysisCommand(cli, "limits", "what proposed windows would have done to the recorded units");
}

void AddBoardCommands(CommandLine& cli) {
    AddBoardCommand(cli, "stations", "each station's health as of a moment", RunStationsCommand);
    AddBoardCommand(cli, "alarms", "the alarms standing at a moment", RunAlarmsCommand);
    AddBoardCommand(cli, "watch", "keep ingesting stations' folders as they change", RunWatchCommand);
    AddBoardCommand(cli, "serve", "the live line page and its JSON API", RunServeCommand);
}

}  // namespace results
