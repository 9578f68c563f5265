// The line board's commands on the command line: `stations`, `alarms`,
// `watch` and `serve` read their own options (board_commands.h), so each is
// registered with everything after its name passed on as it stands.
#include <memory>

#include "board_commands.h"
#include "command_line.h"

namespace results {

namespace {

using BoardRun = int (*)(const std::string& db, const std::vector<std::string>& args);

void AddBoardCommand(CommandLine& cli, const std::string& name, const std::string& description, BoardRun run) {
    const auto self = std::make_shared<CLI::App*>(nullptr);
    CLI::App* command = &cli.Add(name, description, [&cli, self, run] {
        try {
            return run(cli.global().db, (*self)->remaining());
        } catch (const BoardUsageError& e) {
            throw UsageError(e.what());
        }
    });
    *self = command;
    // Its options (-h and --help among them) are the board's own.
    command->set_help_flag();
    command->allow_extras();
    command->prefix_command();
    command->footer(std::string("Options of the line board's commands (give --db and the other global options "
                                "before the command):\n") +
                    kBoardUsage);
}

}  // namespace

void AddBoardCommands(CommandLine& cli) {
    AddBoardCommand(cli, "stations", "each station's health as of a moment", RunStationsCommand);
    AddBoardCommand(cli, "alarms", "the alarms standing at a moment", RunAlarmsCommand);
    AddBoardCommand(cli, "watch", "keep ingesting stations' folders as they change", RunWatchCommand);
    AddBoardCommand(cli, "serve", "the live line page and its JSON API", RunServeCommand);
}

}  // namespace results
