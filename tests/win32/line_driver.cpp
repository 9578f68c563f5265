// Drives station.exe from outside, as the line would, for the Wine checks
// (run_wine_tests.sh). Every command prints what it sees and ends with 0 when
// everything was as expected, 1 otherwise:
//
//   line_driver resources PROGRAM.exe
//       prints the program's version resource, its manifest's execution level
//       and supported systems, and whether it carries an icon
//   line_driver shortcut LINK.lnk
//       prints the shortcut's target and working directory
//   line_driver no-xinput PROGRAM.exe WORKDIR BOX.bmp
//       starts the station (run with xinput1_3.dll disabled), presses Start in
//       Free Mode and in Test Mode and expects one error box each, with the
//       text of kXInputMissingText, and no run; saves a picture of the box
//   line_driver unit TARGET WORKDIR INSTANCE1 INSTANCE2 [SCREEN.bmp]
//       TARGET is station.exe (started in WORKDIR) or a shortcut to it (started
//       as Explorer would, in the shortcut's working directory). With the
//       scripted xinput1_3.dll beside the program: lists a controller device
//       interface for INSTANCE1 in the registry, clicks Test Mode and Start,
//       waits for the verdict, delivers a removal and then, with INSTANCE2
//       listed instead, an arrival of a 045E:028E device interface, waits for
//       the second verdict and closes the window; SCREEN.bmp, when given, gets a
//       picture of the whole screen at the first verdict
//
// Clicks are real mouse input (SendInput) at the controls' centres; device
// notifications are WM_DEVICECHANGE sent to the window with a
// DEV_BROADCAST_DEVICEINTERFACE_A record, as the system broadcasts them.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <dbt.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/station_window.h"
#include "platform/win32/win32_system.h"
#include "view/bitmap.h"

namespace {

constexpr int kItemFreeMode = 1000;
constexpr int kItemTestMode = 1001;
constexpr int kButton1 = 2;
constexpr int kLabel1 = 103;
constexpr int kPanel1 = 108;
constexpr int kResultLabels[] = {104, 105, 106, 107};  // Label5, Label2, Label3, Label4
constexpr const char* kGamepadClass = "{ec87f1e3-c13b-4100-b5f7-8b84d54260cb}";
constexpr const char* kUsbDeviceClass = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
constexpr const char* kXnaCompositeClass = "{d61ca365-5af4-4486-998b-9db4734c6ca3}";
constexpr const char* kControllerId = "USB\\VID_045E&PID_028E\\";

int g_failures = 0;
const ULONGLONG g_start = GetTickCount64();

// Lines carry the seconds since the driver started.
void Print(const char* kind, const std::string& what) {
    std::printf("[%5.1fs] %s%s\n", static_cast<double>(GetTickCount64() - g_start) / 1000.0, kind, what.c_str());
    std::fflush(stdout);
}

void Fail(const std::string& what) {
    Print("FAILED: ", what);
    ++g_failures;
}

void Note(const std::string& what) { Print("", what); }

bool WaitFor(const std::function<bool()>& ready, DWORD timeoutMs) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (!ready()) {
        if (GetTickCount64() > end) return false;
        Sleep(50);
    }
    return true;
}

std::string Text(HWND hwnd) {
    char text[256] = {};
    if (hwnd) GetWindowTextA(hwnd, text, sizeof text);
    return text;
}

// --- The station's process and window ------------------------------------------

struct Station {
    HANDLE process = nullptr;
    DWORD pid = 0;
    HWND main = nullptr;
    HWND Item(int id) const { return GetDlgItem(main, id); }
    std::string Label1() const { return IsWindowVisible(Item(kLabel1)) ? Text(Item(kLabel1)) : std::string(); }
};

struct WindowSearch {
    DWORD pid;
    const char* cls;
    HWND found;
};

BOOL CALLBACK FindWindowOf(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    char cls[64] = {};
    GetClassNameA(hwnd, cls, sizeof cls);
    if ((search->pid == 0 || pid == search->pid) && std::strcmp(cls, search->cls) == 0 && IsWindowVisible(hwnd)) {
        search->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

HWND VisibleWindow(DWORD pid, const char* cls) {
    WindowSearch search{pid, cls, nullptr};
    EnumWindows(FindWindowOf, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Starts TARGET (a program or a shortcut) the way the shell does and finds
// the station's window.
bool Launch(Station& s, const std::string& target, const std::string& workdir) {
    const bool shortcut = target.size() > 4 && _stricmp(target.c_str() + target.size() - 4, ".lnk") == 0;
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = "open";
    info.lpFile = target.c_str();
    info.lpDirectory = shortcut ? nullptr : workdir.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExA(&info)) {
        Fail("cannot start " + target + ": " + station::win32::SystemMessage(GetLastError()));
        return false;
    }
    if (!WaitFor([&] { return (s.main = VisibleWindow(0, "StationForm")) != nullptr; }, 60000)) {
        Fail("the station's window did not open");
        if (info.hProcess) TerminateProcess(info.hProcess, 1);
        return false;
    }
    GetWindowThreadProcessId(s.main, &s.pid);
    s.process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, s.pid);
    if (info.hProcess) CloseHandle(info.hProcess);
    Note("the station's window is open");
    // Let it settle: the first paint and the first messages.
    Sleep(500);
    return true;
}

// Closes the window as the operator would; the program must end with 0.
void Close(Station& s) {
    PostMessageA(s.main, WM_CLOSE, 0, 0);
    if (!s.process) return;
    if (WaitForSingleObject(s.process, 30000) != WAIT_OBJECT_0) {
        Fail("the station did not end after its window was closed");
        TerminateProcess(s.process, 1);
    } else {
        DWORD code = 1;
        GetExitCodeProcess(s.process, &code);
        if (code != 0) Fail("the station ended with " + std::to_string(code));
    }
    CloseHandle(s.process);
    s.process = nullptr;
    Note("the station has ended");
}

// A left click at the centre of a window, as real mouse input.
void Click(HWND hwnd) {
    RECT r;
    GetWindowRect(hwnd, &r);
    const int x = (r.left + r.right) / 2;
    const int y = (r.top + r.bottom) / 2;
    const int cx = GetSystemMetrics(SM_CXSCREEN);
    const int cy = GetSystemMetrics(SM_CYSCREEN);
    INPUT input[3] = {};
    for (INPUT& i : input) i.type = INPUT_MOUSE;
    input[0].mi.dx = (x * 65535 + cx / 2) / (cx - 1);
    input[0].mi.dy = (y * 65535 + cy / 2) / (cy - 1);
    input[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    input[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    input[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(1, &input[0], sizeof(INPUT));
    Sleep(50);
    SendInput(1, &input[1], sizeof(INPUT));
    Sleep(50);
    SendInput(1, &input[2], sizeof(INPUT));
}

bool Checked(HWND button) {
    DWORD_PTR result = 0;
    SendMessageTimeoutA(button, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
    return result == BST_CHECKED;
}

bool ChooseMode(Station& s, int item, const char* name) {
    Click(s.Item(item));
    if (!WaitFor([&] { return Checked(s.Item(item)); }, 10000)) {
        Fail(std::string("clicking ") + name + " did not choose it");
        return false;
    }
    return true;
}

void SaveBitmap(HWND hwnd, const std::string& path) {
    const station::Bitmap shot = station::win32::CaptureWindow(hwnd);
    if (shot.width == 0) {
        Fail("cannot read the screen for " + path);
        return;
    }
    const std::vector<std::uint8_t> bytes = station::EncodeBmp(shot);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// --- The controller's device interface in the registry --------------------------

std::string InterfaceKey(const std::string& instance) {
    return std::string("SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\") + kGamepadClass +
           "\\##?#USB#VID_045E&PID_028E#" + instance + "#" + kGamepadClass;
}

std::string DevicePath(const std::string& instance, const char* interfaceClass) {
    return std::string("\\\\?\\USB#VID_045E&PID_028E#") + instance + "#" + interfaceClass;
}

bool SetString(const std::string& key, const char* name, const std::string& value) {
    HKEY k;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr)) {
        return false;
    }
    const LONG r = RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                  static_cast<DWORD>(value.size() + 1));
    RegCloseKey(k);
    return r == ERROR_SUCCESS;
}

// What the system keeps for a plugged-in controller, as far as SetupAPI's
// enumeration of present device interfaces reads it: the device under
// Enum\USB, and its interface of the gamepad class, linked.
bool ListController(const std::string& instance) {
    const std::string iface = InterfaceKey(instance);
    bool ok = SetString(std::string("SYSTEM\\CurrentControlSet\\Enum\\") + kControllerId + instance, "ClassGUID",
                        kXnaCompositeClass) &&
              SetString(iface, "DeviceInstance", kControllerId + instance) &&
              SetString(iface + "\\#", "SymbolicLink", DevicePath(instance, kGamepadClass));
    HKEY control;
    if (ok && !RegCreateKeyExA(HKEY_LOCAL_MACHINE, (iface + "\\#\\Control").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                               nullptr, &control, nullptr)) {
        const DWORD linked = 1;
        ok = RegSetValueExA(control, "Linked", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&linked), sizeof linked) ==
             ERROR_SUCCESS;
        RegCloseKey(control);
    } else {
        ok = false;
    }
    if (!ok) Fail("cannot list the controller " + instance + " in the registry");
    return ok;
}

void UnlistController(const std::string& instance) {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, InterfaceKey(instance).c_str());
    RegDeleteTreeA(HKEY_LOCAL_MACHINE,
                   (std::string("SYSTEM\\CurrentControlSet\\Enum\\") + kControllerId + instance).c_str());
}

// A device-interface event for the controller's USB device interface.
void Notify(Station& s, WPARAM event, const std::string& instance) {
    const std::string name = DevicePath(instance, kUsbDeviceClass);
    std::vector<char> record(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + name.size() + 1, 0);
    auto* header = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(record.data());
    header->dbcc_size = static_cast<DWORD>(record.size());
    header->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    header->dbcc_classguid = GUID{0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
    std::memcpy(record.data() + offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name), name.c_str(), name.size() + 1);
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(s.main, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record.data()), SMTO_NORMAL,
                             10000, &result)) {
        Fail("the window did not take the device event");
    }
}

// --- Commands ----------------------------------------------------------------------

std::string VersionString(const std::vector<char>& data, const char* name) {
    char* value = nullptr;
    UINT length = 0;
    const std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueA(data.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || !value) return "";
    return std::string(value, strnlen(value, length));
}

int Resources(const std::string& program) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(program.c_str(), &ignored);
    std::vector<char> data(size);
    if (size == 0 || !GetFileVersionInfoA(program.c_str(), 0, size, data.data())) {
        Fail("no version resource");
    } else {
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        if (VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
            const auto four = [](DWORD ms, DWORD ls) {
                return std::to_string(HIWORD(ms)) + "." + std::to_string(LOWORD(ms)) + "." +
                       std::to_string(HIWORD(ls)) + "." + std::to_string(LOWORD(ls));
            };
            std::printf("FixedFileVersion=%s\n", four(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str());
            std::printf("FixedProductVersion=%s\n", four(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str());
        }
        for (const char* name : {"FileVersion", "ProductVersion", "ProductName", "FileDescription"}) {
            std::printf("%s=%s\n", name, VersionString(data, name).c_str());
        }
    }
    HMODULE module = LoadLibraryExA(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) {
        Fail("cannot open the program's resources");
        return 1;
    }
    HRSRC manifest = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));  // RT_MANIFEST
    if (!manifest) {
        Fail("no application manifest");
    } else {
        const char* text = static_cast<const char*>(LockResource(LoadResource(module, manifest)));
        const std::string xml(text, SizeofResource(module, manifest));
        const std::size_t level = xml.find("requestedExecutionLevel level=\"");
        std::printf("ExecutionLevel=%s\n",
                    level == std::string::npos ? "" : xml.substr(level + 31, xml.find('"', level + 31) - level - 31).c_str());
        int systems = 0;
        for (std::size_t at = xml.find("<supportedOS"); at != std::string::npos; at = xml.find("<supportedOS", at + 1)) {
            ++systems;
        }
        std::printf("SupportedOS=%d\n", systems);
    }
    std::printf("Icon=%s\n", FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(14)) ? "yes" : "no");
    FreeLibrary(module);
    return g_failures ? 1 : 0;
}

int Shortcut(const std::string& link) {
    CoInitialize(nullptr);
    IShellLinkA* shell = nullptr;
    IPersistFile* file = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(&shell))) ||
        FAILED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        Fail("no shell link object");
        return 1;
    }
    std::wstring wide(link.begin(), link.end());
    if (FAILED(file->Load(wide.c_str(), STGM_READ))) {
        Fail("cannot read " + link);
    } else {
        char target[MAX_PATH] = {}, directory[MAX_PATH] = {};
        shell->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
        shell->GetWorkingDirectory(directory, MAX_PATH);
        std::printf("Target=%s\nWorkingDirectory=%s\n", target, directory);
    }
    file->Release();
    shell->Release();
    CoUninitialize();
    return g_failures ? 1 : 0;
}

int NoXInput(const std::string& program, const std::string& workdir, const std::string& picture) {
    Station s;
    if (!Launch(s, program, workdir)) return 1;
    const std::string expected = station::WithFullStop(station::win32::kXInputMissingText);
    bool pictureTaken = false;
    for (const auto& [item, name] : {std::pair{kItemFreeMode, "Free Mode"}, std::pair{kItemTestMode, "Test Mode"}}) {
        if (!ChooseMode(s, item, name)) break;
        Click(s.Item(kButton1));
        HWND box = nullptr;
        if (!WaitFor([&] { return (box = VisibleWindow(s.pid, "#32770")) != nullptr; }, 10000)) {
            Fail(std::string("Start in ") + name + " showed no error box");
            break;
        }
        Sleep(300);  // drawn
        const std::string text = Text(GetDlgItem(box, 0xFFFF));
        Note(std::string(name) + ": error box \"" + Text(box) + "\": " + text);
        if (text != expected) Fail("the box says \"" + text + "\", not \"" + expected + "\"");
        if (!pictureTaken) {
            SaveBitmap(box, picture);
            pictureTaken = true;
        }
        Click(GetDlgItem(box, IDOK));
        if (!WaitFor([&] { return !IsWindow(box) || !IsWindowVisible(box); }, 10000)) {
            Fail("OK did not close the error box");
            break;
        }
        Sleep(1000);  // a second box would be open by now
        if (VisibleWindow(s.pid, "#32770")) Fail(std::string("a second error box after Start in ") + name);
        if (Text(s.Item(kButton1)) != "Start") Fail("a run started: Button1 reads " + Text(s.Item(kButton1)));
        if (!s.Label1().empty()) Fail("the window shows a prompt: " + s.Label1());
    }
    const std::string report = workdir + "\\Tarvotestreport.csv";
    if (GetFileAttributesA(report.c_str()) != INVALID_FILE_ATTRIBUTES) Fail("a report was written: " + report);
    Close(s);
    return g_failures ? 1 : 0;
}

// Waits for the verdict of the unit under test and prints the result texts.
bool WaitForVerdict(Station& s, const std::string& unit) {
    if (!WaitFor([&] { return s.Label1() == "Next Test"; }, 120000)) {
        Fail(unit + ": no verdict; Label1 shows \"" + s.Label1() + "\"");
        return false;
    }
    std::string results;
    for (int id : kResultLabels) results += " | " + Text(s.Item(id));
    Note(unit + ": " + Text(s.Item(kPanel1)) + results);
    if (Text(s.Item(kPanel1)) != "PASS") Fail(unit + ": the verdict is " + Text(s.Item(kPanel1)));
    return true;
}

int Unit(const std::string& target, const std::string& workdir, const std::string& first, const std::string& second,
         const std::string& picture) {
    UnlistController(first);
    UnlistController(second);
    if (!ListController(first)) return 1;
    Station s;
    if (!Launch(s, target, workdir)) {
        UnlistController(first);
        return 1;
    }
    bool ok = ChooseMode(s, kItemTestMode, "Test Mode");
    if (ok) {
        Click(s.Item(kButton1));
        ok = WaitFor([&] { return Text(s.Item(kButton1)) == "Reset"; }, 10000);
        if (!ok) Fail("clicking Start did not start a run");
    }
    if (ok && WaitForVerdict(s, "unit 1")) {
        if (!picture.empty()) SaveBitmap(GetDesktopWindow(), picture);
        // The unit is unplugged: gone from the system, then the event.
        UnlistController(first);
        Notify(s, DBT_DEVICEREMOVECOMPLETE, first);
        if (!WaitFor([&] { return s.Label1() == "Device Not Connect"; }, 10000)) {
            Fail("the removal did not show \"Device Not Connect\"; Label1 shows \"" + s.Label1() + "\"");
        } else {
            // The next unit is plugged in: listed, then the event.
            ListController(second);
            Notify(s, DBT_DEVICEARRIVAL, second);
            WaitForVerdict(s, "unit 2");
        }
    }
    Close(s);
    UnlistController(first);
    UnlistController(second);
    return g_failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "resources") return Resources(args[1]);
    if (args.size() == 2 && args[0] == "shortcut") return Shortcut(args[1]);
    if (args.size() == 4 && args[0] == "no-xinput") return NoXInput(args[1], args[2], args[3]);
    if ((args.size() == 5 || args.size() == 6) && args[0] == "unit") {
        return Unit(args[1], args[2], args[3], args[4], args.size() == 6 ? args[5] : std::string());
    }
    std::fprintf(stderr,
                 "usage: line_driver resources PROGRAM | shortcut LINK | no-xinput PROGRAM WORKDIR BOX.bmp |\n"
                 "       unit TARGET WORKDIR INSTANCE1 INSTANCE2 [SCREEN.bmp]\n");
    return 2;
}
