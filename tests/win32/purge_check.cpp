// The registry purge on the system's real registry: the station's
// PurgeDeviceRegistry on the real registry, processes and files, run from a
// working directory whose path holds a blank, with a stand-in setacl.exe
// that records the command lines it is started with.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/form.h"
#include "platform/sim/sim_platform.h"
#include "platform/win32/win32_system.h"

#include "platform/win32/win32_headers.h"

namespace station::win32 {
namespace {

// GetModuleFileNameA with a null module gives the full path of the running test program. Cutting
// at the last backslash leaves the folder without a trailing separator, so C:\t\check.exe gives
// C:\t and callers add their own backslash.
std::string ProgramDirectory() {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, length);
    return s.substr(0, s.find_last_of('\\'));
}

::HKEY LocalMachine() { return reinterpret_cast<::HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000002))); }

// Opening the key for reading is the whole probe: any result other than ERROR_SUCCESS counts as
// absent, not just a missing key.
bool KeyExists(const std::string& path) {
    ::HKEY key = nullptr;
    if (RegOpenKeyExA(LocalMachine(), path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// RegCreateKeyExA makes missing parents on the way and simply opens a key that is already there.
// The table may therefore list a child before its parent, and keys left by an earlier run do no
// harm.
void CreateKey(const std::string& path) {
    ::HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(LocalMachine(), path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << path;
    // A value too, so a key with data is deleted as well as an empty one.
    const char data[] = "x";
    // For REG_SZ the size includes the terminating null, so sizeof data passes 2 bytes for "x".
    RegSetValueExA(key, "Probe", 0, REG_SZ, reinterpret_cast<const BYTE*>(data), sizeof data);
    // The handle must be closed before the purge, because Windows finally removes a deleted key
    // only when its last handle is closed.
    RegCloseKey(key);
}

// Returns only complete lines, those ended by CR LF, so a line still being written is not counted.
// A log that does not exist yet or cannot be opened gives an empty list, which the waiting loop in
// the test takes as "not yet".
std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lines;
    std::string content;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) content.append(chunk, got);
    CloseHandle(file);
    std::size_t start = 0;
    // With "a\r\nb\r\nc" the breaks are found at 1 and 4, start moves to 3 and then 6, and the
    // lines are "a" and "b"; the unended "c" is dropped.
    for (std::size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(content.substr(start, end - start));
    }
    return lines;
}

// What a key looks like after the purge.
enum class After { Gone, Stays };

// One key to create and the state expected of it afterwards. The path is relative, so the same row
// serves each control set.
struct KeyCase {
    std::string path;  // under HKEY_LOCAL_MACHINE\SYSTEM\ControlSet00N
    After after;
};

// Keys made in each of the three control sets.
const std::vector<KeyCase>& KeyTable() {
    // The matched text VID_045E&PID_028E is 17 characters long. PID_028 stops at 16 and must stay,
    // and HID_VID_045E&PID_028E has the text at the wrong place. Under DeviceClasses a prefix such
    // as ##?#USB# takes 8 characters, so the match runs from 9 to 25; a name that starts with the
    // text must stay there. Parents such as Enum\USB are listed to show that they outlive their
    // deleted children.
    static const std::vector<KeyCase> table = {
        // Enum\USB and Enum\HID: the first 17 characters, any case.
        {"Enum\\USB\\VID_045E&PID_028E\\0123456\\Device Parameters", After::Gone},
        {"Enum\\USB\\VID_045E&PID_028E\\0123456", After::Gone},
        {"Enum\\USB\\VID_045E&PID_028E", After::Gone},
        {"Enum\\USB\\VID_045E&PID_028E&MI_00\\7&2a", After::Gone},
        {"Enum\\USB\\VID_045E&PID_028E&MI_00", After::Gone},
        {"Enum\\USB\\VID_045E&PID_0719", After::Stays},
        {"Enum\\USB\\VID_045E&PID_0719\\E02F1950", After::Stays},
        {"Enum\\USB\\VID_045E&PID_028", After::Stays},
        {"Enum\\USB\\ROOT_HUB20", After::Stays},
        {"Enum\\USB", After::Stays},
        {"Enum\\HID\\vid_045e&pid_028e&ig_00\\8&1f", After::Gone},
        {"Enum\\HID\\vid_045e&pid_028e&ig_00", After::Gone},
        {"Enum\\HID\\HID_VID_045E&PID_028E", After::Stays},
        {"Enum\\HID", After::Stays},
        {"Enum\\PCI\\VID_045E&PID_028E", After::Stays},
        // Control\Class\{D61CA365-...}: every subkey.
        {"Control\\Class\\{D61CA365-5AF4-4486-998B-9DB4734C6CA3}\\0000\\Settings", After::Gone},
        {"Control\\Class\\{D61CA365-5AF4-4486-998B-9DB4734C6CA3}\\0000", After::Gone},
        {"Control\\Class\\{D61CA365-5AF4-4486-998B-9DB4734C6CA3}\\0001", After::Gone},
        {"Control\\Class\\{D61CA365-5AF4-4486-998B-9DB4734C6CA3}\\Anything", After::Gone},
        {"Control\\Class\\{D61CA365-5AF4-4486-998B-9DB4734C6CA3}", After::Stays},
        {"Control\\Class\\{4D36E96C-E325-11CE-BFC1-08002BE10318}\\0000", After::Stays},
        // DeviceClasses: characters 9 to 25.
        {"Control\\DeviceClasses\\{ec87f1e3-c13b-4100-b5f7-8b84d54260cb}\\"
         "##?#USB#VID_045E&PID_028E#0123456#{ec87f1e3-c13b-4100-b5f7-8b84d54260cb}\\#",
         After::Gone},
        {"Control\\DeviceClasses\\{ec87f1e3-c13b-4100-b5f7-8b84d54260cb}\\"
         "##?#USB#VID_045E&PID_028E#0123456#{ec87f1e3-c13b-4100-b5f7-8b84d54260cb}",
         After::Gone},
        {"Control\\DeviceClasses\\{ec87f1e3-c13b-4100-b5f7-8b84d54260cb}\\"
         "##?#USB#VID_045E&PID_0719#E02F1950#{ec87f1e3-c13b-4100-b5f7-8b84d54260cb}",
         After::Stays},
        {"Control\\DeviceClasses\\{ec87f1e3-c13b-4100-b5f7-8b84d54260cb}\\VID_045E&PID_028E#at the start",
         After::Stays},
        {"Control\\DeviceClasses\\{a5dcbf10-6530-11d2-901f-00c04fb951ed}\\"
         "##?#usb#vid_045e&pid_028e#7654321#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
         After::Gone},
        {"Control\\DeviceClasses\\{a5dcbf10-6530-11d2-901f-00c04fb951ed}\\"
         "##?#USB#VID_046D&PID_C52B#5&1a#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
         After::Stays},
        {"Control\\DeviceClasses\\{4d1e55b2-f16f-11cf-88cb-001111000030}\\"
         "##?#HID#VID_045E&PID_028E&IG_00#8&1f#{4d1e55b2-f16f-11cf-88cb-001111000030}",
         After::Gone},
        {"Control\\DeviceClasses\\{4d1e55b2-f16f-11cf-88cb-001111000030}\\"
         "##?#HID#VID_045E&PID_028F&IG_00#8&1f#{4d1e55b2-f16f-11cf-88cb-001111000030}",
         After::Stays},
        {"Control\\DeviceClasses\\{4d1e55b2-f16f-11cf-88cb-001111000030}", After::Stays},
    };
    return table;
}

constexpr const char* kControlSets[] = {"ControlSet001", "ControlSet002", "ControlSet003"};

// The nine tool command tails, written out here as the table gives them.
std::vector<std::string> ExpectedCommandLines(const std::string& directory) {
    // Six tails for each of the three control sets. Repeated tails are meant to be there: each
    // stands for one more start of the tool, so removing a duplicate changes the expected result.
    // The order here does not matter, as both lists are sorted before they are compared.
    const char* const tails[18] = {
        "ControlSet001\\Enum", "ControlSet001\\Enum", "ControlSet001\\Control\\Class",
        "ControlSet001\\Control\\DeviceClasses", "ControlSet001\\Control\\DeviceClasses",
        "ControlSet001\\Control\\DeviceClasses", "ControlSet002\\Enum", "ControlSet002\\Control\\Class",
        "ControlSet002\\Enum", "ControlSet002\\Control\\DeviceClasses", "ControlSet002\\Control\\DeviceClasses",
        "ControlSet002\\Control\\DeviceClasses", "ControlSet003\\Enum", "ControlSet003\\Enum",
        "ControlSet003\\Control\\Class", "ControlSet003\\Control\\DeviceClasses",
        "ControlSet003\\Control\\DeviceClasses", "ControlSet003\\Control\\DeviceClasses",
    };
    std::vector<std::string> lines;
    for (const char* tail : tails) {
        // The quotes belong to the expected text, because the directory holds blanks and the
        // command line is compared character for character.
        lines.push_back("\"" + directory + "\\setacl.exe\" MACHINE\\SYSTEM\\" + tail +
                        " /registry /grant administrator /full");
    }
    return lines;
}

// Gives the purge a working directory of its own with a setacl.exe in it, and puts the earlier
// working directory back afterwards.
class PurgeOnRealRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, temp);
        m_directory = std::string(temp) + "station purge " + std::to_string(GetCurrentProcessId());
        // CreateDirectoryA makes one level at a time, so the parent comes first. Its result is not
        // checked here; if it is missing, creating the child below fails the assertion.
        CreateDirectoryA(m_directory.c_str(), nullptr);
        m_directory += "\\line 3 station";
        ASSERT_TRUE(CreateDirectoryA(m_directory.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        const std::string tool = ProgramDirectory() + "\\setacl_standin.exe";
        ASSERT_TRUE(CopyFileA(tool.c_str(), (m_directory + "\\setacl.exe").c_str(), FALSE)) << tool;
        // Lines from an earlier run would be counted as this run's, so the old log goes before
        // anything is started.
        DeleteFileA(Log().c_str());
        char previous[MAX_PATH] = {};
        GetCurrentDirectoryA(MAX_PATH, previous);
        m_previousDirectory = previous;
        ASSERT_TRUE(SetCurrentDirectoryA(m_directory.c_str()));
    }
    // The current directory belongs to the whole process, so leaving it changed would affect tests
    // that run later.
    void TearDown() override { SetCurrentDirectoryA(m_previousDirectory.c_str()); }

    std::string Log() const { return m_directory + "\\setacl.log"; }

    std::string m_directory;
    std::string m_previousDirectory;
};

TEST_F(PurgeOnRealRegistry, DeletesOnlyMatchingKeysAndStartsTheToolWithTheTablesCommandLines) {
    for (const char* set : kControlSets) {
        for (const KeyCase& k : KeyTable()) CreateKey(std::string("SYSTEM\\") + set + "\\" + k.path);
    }
    // A key outside the control sets with a matching name.
    CreateKey("SOFTWARE\\Station Check\\VID_045E&PID_028E");

    // The station on the real registry, processes and files.
    sim::SimEventLoop simLoop;
    sim::SimXInput xinput;
    sim::SimSound sound(simLoop, xinput);
    sim::SimSetupApi setupApi;
    sim::SimNotifications notifications(simLoop);
    sim::SimClock clock(simLoop);
    sim::SimProfile profile;
    sim::SimApplication app;
    sim::TeeCanvas canvas;
    // Only these three are real; the other parts of the platform are simulated, as the purge is
    // called directly without a window or a run.
    Win32Registry registry;
    Win32Processes processes;
    Win32FileSystem files;
    Platform platform{xinput, sound, simLoop, setupApi, notifications, registry,
                      processes, clock, profile, files, canvas, app};
    TForm1 form(platform);
    form.PurgeDeviceRegistry();

    for (const char* set : kControlSets) {
        for (const KeyCase& k : KeyTable()) {
            const std::string path = std::string("SYSTEM\\") + set + "\\" + k.path;
            // Checks both directions at once: a Stays key must still open and a Gone key must not.
            EXPECT_EQ(KeyExists(path), k.after == After::Stays) << path;
        }
    }
    EXPECT_TRUE(KeyExists("SOFTWARE\\Station Check\\VID_045E&PID_028E"));

    // The tools run on their own; wait until all 18 have written their line.
    std::vector<std::string> recorded;
    // At most 600 waits of 50 ms, about 30 seconds. If fewer than 18 lines have arrived by then,
    // the comparison below fails and shows both lists.
    for (int i = 0; i < 600 && recorded.size() < 18; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The whole log is read afresh each time and replaces the earlier result, so no line is
        // counted twice.
        recorded = ReadLines(Log());
    }
    std::vector<std::string> expected = ExpectedCommandLines(m_directory);
    // The tools run alongside one another, so their lines come in any order.
    std::sort(recorded.begin(), recorded.end());
    std::sort(expected.begin(), expected.end());
    // Sorted vectors, not sets, are compared, so the number of times each command line occurs must
    // agree as well.
    EXPECT_EQ(recorded, expected);
}

}  // namespace
}  // namespace station::win32
