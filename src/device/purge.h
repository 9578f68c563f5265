// The registry entries Windows keeps for the controller, and their removal.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/registry.h"
#include "platform/system.h"

namespace station {

enum class PurgeRule { A, B, All };

struct PurgeStep {
    const char* commandTail;  // appended to the working directory
    const char* key;          // under HKEY_LOCAL_MACHINE
    PurgeRule rule;
};

extern const std::array<PurgeStep, 18> kPurgeSteps;

// Rule A: characters 1..17 upper-cased; rule B: characters 9..25; equal to
// "VID_045E&PID_028E". Rule All matches every name.
bool PurgeRuleMatches(PurgeRule rule, std::string_view subkeyName);

// The tool's program path and its full command line for a step: the program
// path is given on its own and quoted, so a working directory with a blank
// cannot start another program.
struct ToolCommand {
    std::string program;
    std::string commandLine;
};
ToolCommand PurgeToolCommand(const std::string& currentDirectory, const char* commandTail);

// The removal of the controller's registry entries: for each of the 18
// steps, starts the tool from the working directory (not waited for) and
// deletes the matching subkeys with their subtrees. Failures are passed over.
void PurgeDeviceRegistry(Registry& registry, Processes& processes, FileSystem& files);

// Deletes every subkey below root\path, depth first; the key itself stays.
void DeleteKeyTree(Registry& registry, HKEY root, const std::string& path);

}  // namespace station
