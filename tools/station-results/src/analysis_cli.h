// The command lines of `spc`, `failures` and `limits`: each takes its own
// options after the command name and prints text or, with --json, the same
// as JSON.
#pragma once

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "database.h"

namespace results {

struct AnalysisUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bool IsAnalysisCommand(const std::string& command);
extern const char* const kAnalysisUsage;

// Options given before the command name (--since, --station) are the
// defaults. Throws AnalysisUsageError on a bad command line, before the
// database is opened.
struct AnalysisCommand {
    std::string command;
    std::vector<std::string> arguments;
    std::optional<std::string> since, station;
};
int RunAnalysis(const AnalysisCommand& c, Database& db, std::ostream& out);
// Checks the command line alone (so that a usage error comes before the
// database is opened).
void CheckAnalysisCommand(const AnalysisCommand& c);

}  // namespace results
