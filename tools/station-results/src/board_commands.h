// The line board's commands: `stations`, `alarms`, `watch` and `serve`, each
// a function of the database target and its own arguments.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace results {

struct BoardUsageError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// The usage lines of the four commands and their options.
extern const char* const kBoardUsage;

bool IsBoardCommand(const std::string& command);

// Each returns the exit status; a wrong call throws BoardUsageError, other
// failures std::exception.
int RunStationsCommand(const std::string& db, const std::vector<std::string>& args);
int RunAlarmsCommand(const std::string& db, const std::vector<std::string>& args);
int RunWatchCommand(const std::string& db, const std::vector<std::string>& args);
int RunServeCommand(const std::string& db, const std::vector<std::string>& args);

// `station-results [--db TARGET] COMMAND ARGS...` when COMMAND is one of the
// four (usage errors: status 2 and the reason on standard error); nothing
// for the other commands.
std::optional<int> RunBoardCommand(int argc, char** argv);

}  // namespace results
