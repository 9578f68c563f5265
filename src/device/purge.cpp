/*
 * Walks a fixed table of registry keys and deletes the controller's subkeys beneath them. For each
 * step PurgeDeviceRegistry starts the permission tool with the command from PurgeToolCommand,
 * opens the step's key and tests the subkey names with PurgeRuleMatches. A match is emptied by
 * DeleteKeyTree before it is deleted itself, because RegDeleteKeyA refuses a key that still has
 * subkeys. The loops enumerate by index while deleting, so the index moves on only past a subkey
 * that stays.
 */
#include "device/purge.h"

#include <cstring>

#include "device/device_text.h"

namespace station {

namespace {

// Adjacent literals join into one string, so both arguments must be string literals. The result
// has to begin with kToolName, since PurgeToolCommand cuts it at that length.
#define STATION_SETACL(set, branch) "\\setacl.exe MACHINE\\SYSTEM\\" set "\\" branch " /registry /grant administrator /full"
constexpr const char* E1 = STATION_SETACL("ControlSet001", "Enum");
constexpr const char* C1 = STATION_SETACL("ControlSet001", "Control\\Class");
constexpr const char* D1 = STATION_SETACL("ControlSet001", "Control\\DeviceClasses");
constexpr const char* E2 = STATION_SETACL("ControlSet002", "Enum");
constexpr const char* C2 = STATION_SETACL("ControlSet002", "Control\\Class");
constexpr const char* D2 = STATION_SETACL("ControlSet002", "Control\\DeviceClasses");
constexpr const char* E3 = STATION_SETACL("ControlSet003", "Enum");
constexpr const char* C3 = STATION_SETACL("ControlSet003", "Control\\Class");
constexpr const char* D3 = STATION_SETACL("ControlSet003", "Control\\DeviceClasses");
#undef STATION_SETACL

constexpr const char* kToolName = "\\setacl.exe";
constexpr std::string_view kControllerKey = "VID_045E&PID_028E";
constexpr std::uint32_t kNameBuffer = 255;

}  // namespace

// Each command tail names the branch its key lies under, in the same control set. Keep the number
// of entries equal to the array size: a shorter list still compiles and leaves null pointers for
// PurgeToolCommand to read.
const std::array<PurgeStep, 18> kPurgeSteps{{
    {E1, "SYSTEM\\ControlSet001\\Enum\\USB", PurgeRule::A},
    {E1, "SYSTEM\\ControlSet001\\Enum\\HID", PurgeRule::A},
    {C1, "SYSTEM\\ControlSet001\\Control\\Class\\{D61CA365-5AF4-4486-998B-9DB4734C6CA3}", PurgeRule::All},
    {D1, "SYSTEM\\ControlSet001\\Control\\DeviceClasses\\{4d1e55b2-f16f-11cf-88cb-001111000030}", PurgeRule::B},
    {D1, "SYSTEM\\ControlSet001\\Control\\DeviceClasses\\{ec87f1e3-c13b-4100-b5f7-8b84d54260cb}", PurgeRule::B},
    {D1, "SYSTEM\\ControlSet001\\Control\\DeviceClasses\\{a5dcbf10-6530-11d2-901f-00c04fb951ed}", PurgeRule::B},
    {E2, "SYSTEM\\ControlSet002\\Enum\\USB", PurgeRule::A},
    {C2, "SYSTEM\\ControlSet002\\Control\\Class\\{D61CA365-5AF4-4486-998B-9DB4734C6CA3}", PurgeRule::All},
    {E2, "SYSTEM\\ControlSet002\\Enum\\HID", PurgeRule::A},
    {D2, "SYSTEM\\ControlSet002\\Control\\DeviceClasses\\{4d1e55b2-f16f-11cf-88cb-001111000030}", PurgeRule::B},
    {D2, "SYSTEM\\ControlSet002\\Control\\DeviceClasses\\{a5dcbf10-6530-11d2-901f-00c04fb951ed}", PurgeRule::B},
    {D2, "SYSTEM\\ControlSet002\\Control\\DeviceClasses\\{ec87f1e3-c13b-4100-b5f7-8b84d54260cb}", PurgeRule::B},
    {E3, "SYSTEM\\ControlSet003\\Enum\\USB", PurgeRule::A},
    {E3, "SYSTEM\\ControlSet003\\Enum\\HID", PurgeRule::A},
    {C3, "SYSTEM\\ControlSet003\\Control\\Class\\{D61CA365-5AF4-4486-998B-9DB4734C6CA3}", PurgeRule::All},
    {D3, "SYSTEM\\ControlSet003\\Control\\DeviceClasses\\{4d1e55b2-f16f-11cf-88cb-001111000030}", PurgeRule::B},
    {D3, "SYSTEM\\ControlSet003\\Control\\DeviceClasses\\{a5dcbf10-6530-11d2-901f-00c04fb951ed}", PurgeRule::B},
    {D3, "SYSTEM\\ControlSet003\\Control\\DeviceClasses\\{ec87f1e3-c13b-4100-b5f7-8b84d54260cb}", PurgeRule::B},
}};

bool PurgeRuleMatches(PurgeRule rule, std::string_view name) {
    switch (rule) {
    case PurgeRule::A: return AnsiUpper(Characters(name, 1, 17)) == kControllerKey;
    // An 8-character prefix comes first here: in ##?#USB#VID_045E&PID_028E the ID takes characters
    // 9..25.
    case PurgeRule::B: return AnsiUpper(Characters(name, 9, 25)) == kControllerKey;
    case PurgeRule::All: return true;
    }
    return false;
}

ToolCommand PurgeToolCommand(const std::string& currentDirectory, const char* commandTail) {
    const std::size_t toolLength = std::strlen(kToolName);
    ToolCommand c;
    // The first 11 characters of the tail complete the path. From C:\pad the program is
    // C:\pad\setacl.exe; the command line is that path in quotes plus the rest of the tail, which
    // brings its own leading blank.
    c.program = currentDirectory + std::string(commandTail, toolLength);
    c.commandLine = "\"" + c.program + "\"" + (commandTail + toolLength);
    return c;
}

void PurgeDeviceRegistry(Registry& reg, Processes& processes, FileSystem& files) {
    const std::string directory = files.GetCurrentDirectoryA();
    for (const PurgeStep& step : kPurgeSteps) {
        const ToolCommand tool = PurgeToolCommand(directory, step.commandTail);
        processes.CreateProcessA(tool.program, tool.commandLine);  // not waited for, result ignored
        HKEY key = 0;
        if (reg.RegOpenKeyExA(kHKEY_LOCAL_MACHINE, step.key, 0, kKEY_ALL_ACCESS, &key) != 0) continue;
        char name[kNameBuffer];
        for (std::uint32_t index = 0; reg.RegEnumKeyA(key, index, name, sizeof name) == 0;) {
            name[kNameBuffer - 1] = '\0';
            const std::string subkey = name;
            if (step.rule == PurgeRule::All) {
                // Stays at the index while deletions succeed; a failed one is skipped.
                DeleteKeyTree(reg, kHKEY_LOCAL_MACHINE, std::string(step.key) + "\\" + subkey);
                if (reg.RegDeleteKeyA(key, subkey.c_str()) != 0) ++index;
                continue;
            }
            // Advanced first, taken back after a deletion. With matches at 1 and 2, deleting 1
            // returns the index to 1, where the old 2 now lies. If the deletion fails, the index
            // stays at 2 and the loop still moves on.
            ++index;
            if (PurgeRuleMatches(step.rule, subkey)) {
                DeleteKeyTree(reg, kHKEY_LOCAL_MACHINE, std::string(step.key) + "\\" + subkey);
                // The subkey that moves into the freed place is read next.
                if (reg.RegDeleteKeyA(key, subkey.c_str()) == 0) --index;
            }
        }
        reg.RegCloseKey(key);
    }
}

// Each level has its own handle and name buffer, so the recursion does not disturb the caller's
// enumeration. A path that cannot be opened is left as it is.
void DeleteKeyTree(Registry& reg, HKEY root, const std::string& path) {
    HKEY key = 0;
    if (reg.RegOpenKeyExA(root, path.c_str(), 0, kKEY_ALL_ACCESS, &key) != 0) return;
    char name[kNameBuffer];
    for (std::uint32_t index = 0; reg.RegEnumKeyA(key, index, name, sizeof name) == 0;) {
        name[kNameBuffer - 1] = '\0';
        const std::string subkey = name;
        DeleteKeyTree(reg, root, path + "\\" + subkey);
        // After a deletion the same index holds the next subkey. One that cannot be deleted is
        // stepped over, or the loop would read it forever.
        if (reg.RegDeleteKeyA(key, subkey.c_str()) != 0) ++index;
    }
    reg.RegCloseKey(key);
}

}  // namespace station
