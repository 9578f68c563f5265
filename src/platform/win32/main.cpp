// station.exe: the station on Windows.
//
//   station.exe [--quit-after MS] [--screenshot PATH]
//
// Both options are for tests: --quit-after closes the window (as the
// operator would) MS milliseconds after the start, --screenshot saves a BMP
// picture of the window (or of an open error box) just before that.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/form.h"
#include "platform/win32/gdi_canvas.h"
#include "platform/win32/station_window.h"
#include "platform/win32/win32_loop.h"
#include "platform/win32/win32_sound.h"
#include "platform/win32/win32_system.h"

#include "platform/win32/win32_headers.h"

namespace {

struct Options {
    long quitAfterMs = -1;
    std::string screenshot;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quit-after" && i + 1 < argc) {
            char* end = nullptr;
            options.quitAfterMs = std::strtol(argv[++i], &end, 10);
            if (!end || *end != '\0' || options.quitAfterMs < 0) return false;
        } else if (arg == "--screenshot" && i + 1 < argc) {
            options.screenshot = argv[++i];
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace station;
    using namespace station::win32;
    InstallCrashHandler();

    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: station.exe [--quit-after MS] [--screenshot PATH]\n");
        return 2;
    }

    Win32EventLoop loop;
    Win32XInput xinput;
    Win32Sound sound;
    Win32SetupApi setupApi;
    Win32Notifications notifications;
    Win32Registry registry;
    Win32Processes processes;
    Win32Clock clock;
    Win32Profile profile;
    Win32FileSystem files;

    int exitCode = 0;
    try {
        GdiCanvas canvas(::GetModuleHandleA(nullptr));
        StationWindow window(loop, canvas);
        Platform platform{xinput, sound, loop, setupApi, notifications, registry,
                          processes, clock, profile, files, canvas, window};
        TForm1 form(platform);
        window.Attach(form);
        notifications.SetWindow(window.Hwnd());
        form.windowHandle = static_cast<Handle>(reinterpret_cast<std::uintptr_t>(window.Hwnd()));
        if (options.quitAfterMs >= 0) {
            window.QuitAfter(static_cast<std::uint32_t>(options.quitAfterMs), options.screenshot);
        }
        exitCode = RunStation(form);
        window.Destroy();
    } catch (const std::exception& e) {
        // An error before the window could be built: shown like any other
        // error at the program's start, and the start failed (exit code 1).
        ::MessageBoxA(nullptr, WithFullStop(e.what()).c_str(), "station", MB_ICONSTOP | MB_OK);
        exitCode = 1;
    }
    return exitCode;
}
