// Stands in for setacl.exe in the purge check: appends its own command line,
// exactly as it was given, as one line to setacl.log beside the program.
// Several of these run at once, so the log is opened without sharing and the
// open is retried while another instance holds it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char self[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 2;
    std::string log(self, length);
    log = log.substr(0, log.find_last_of('\\') + 1) + "setacl.log";

    const std::string line = std::string(GetCommandLineA()) + "\r\n";
    for (int attempt = 0; attempt < 2000; ++attempt) {
        HANDLE file = CreateFileA(log.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            Sleep(5);
            continue;
        }
        DWORD written = 0;
        const BOOL ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        CloseHandle(file);
        return ok && written == line.size() ? 0 : 3;
    }
    return 4;
}
