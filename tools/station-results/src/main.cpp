// station-results: the test results of a production line's stations in one
// database (a SQLite file or a PostgreSQL server).
#include "command_line.h"

#ifndef STATION_VERSION
#define STATION_VERSION "0.0.0"
#endif

int main(int argc, char** argv) {
    results::CommandLine cli(STATION_VERSION);
    // The commands, in the order the help lists them; a new command is one
    // Add...Command function (see command_line.h) and one line here.
    results::AddIngestCommand(cli);
    results::AddUnitCommand(cli);
    results::AddSummaryCommand(cli);
    results::AddDashboardCommand(cli);
    results::AddBoardCommands(cli);
    results::AddAnalysisCommands(cli);
    return cli.Main(argc, argv);
}
