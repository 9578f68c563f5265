// station: the test station's window on Linux.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "platform/linux/linux_station.h"

namespace {

using station::linux_station::StationOptions;

// The stream is the caller's choice: standard output when help was asked for, the error output
// after an unknown option. The key list comes from VirtualPadKeys, so it is not kept a second time
// here.
void PrintHelp(std::FILE* out) {
    std::fprintf(out,
                 "Usage: station [--virtual-pad] [--assets DIR]\n"
                 "\n"
                 "The controller test station. Run it in the folder that holds padset.ini; the\n"
                 "test report is written there too.\n"
                 "\n"
                 "  --virtual-pad      a keyboard-driven controller, plugged in at start\n"
                 "  --assets DIR       the folder of the pictures (controller.bmp, highlight.bmp,\n"
                 "                     headset.bmp)\n"
                 "  --help             this text\n"
                 "\n"
                 "Virtual pad keys (with --virtual-pad):\n"
                 "%s"
                 "\n"
                 "For automated runs only:\n"
                 "  --quit-after MS    close the window after MS milliseconds\n"
                 "  --screenshot PATH  save the window as PNG just before it closes\n"
                 "  --click-test-mode  click \"Test Mode\" once the window shows\n"
                 "  --click-free-mode  click \"Free Mode\" once the window shows\n"
                 "  --click-start      with --click-test-mode or --click-free-mode: then click\n"
                 "                     Start\n"
                 "\n"
                 "For measurements only:\n"
                 "  --pad-motion WHAT  with --virtual-pad: move the pad at every poll (once a\n"
                 "                     tick): WHAT is all (every input) or stick (the left\n"
                 "                     stick, round a circle)\n"
                 "  --latency-log FILE with --pad-motion: change the inputs from a 20 ms timer\n"
                 "                     instead, and write to FILE, for each change shown, the\n"
                 "                     time from the change to the end of the paint that\n"
                 "                     shows it\n",
                 station::linux_station::VirtualPadKeys::KeyHelp());
}

// A private runtime folder for Qt when the session has none.
void EnsureRuntimeDir() {
    // An existing value wins, but an empty one counts as none. Otherwise each user gets a folder
    // by number, so user id 1000 gives /tmp/station-runtime-1000. Whenever a step below fails, the
    // function returns with the variable as it was, and start-up goes on.
    const char* existing = std::getenv("XDG_RUNTIME_DIR");
    if (existing && *existing) return;
    const std::string dir = "/tmp/station-runtime-" + std::to_string(::getuid());
    // A folder left by an earlier run is fine, so EEXIST goes on to the checks below.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return;
    struct stat st {};
    // lstat does not follow links, so a symbolic link of that name fails the directory test. A
    // folder that belongs to another user is refused too.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return;
    // Covers an older folder with wider rights as well as a umask that took bits away from the
    // mode given to mkdir.
    if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return;
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
}

// The handler that was in place before StartUpMessages, kept for passing messages on and for
// putting it back. It is null until main has stored it, so StartUpMessages tests it first.
QtMessageHandler g_qtMessages = nullptr;

// While Qt starts: a fatal message (no display that can be opened, no
// platform plugin) ends the station with exit status 1 after its text,
// where Qt itself would abort.
void StartUpMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        if (g_qtMessages) g_qtMessages(type, context, text);
        return;
    }
    std::fprintf(stderr, "station: cannot start: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    // Ends without destructors or exit handlers, as the QApplication is only half built at this
    // point. _Exit need not flush the streams, hence the fflush before it.
    std::_Exit(1);
}

// Accepts a whole decimal number from 0 to 86400000 (24 hours), which fits an int. "250" gives
// 250; "250ms" fails because the parse stops at the "m", and "-1" fails as negative, so the "no
// timer" value cannot come from the command line. On failure `out` keeps its old value.
bool ParseMilliseconds(const char* text, int& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would look
    // like a new one.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < 0 || v > 24L * 3600 * 1000) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

// Exit status 2 means a command line that was refused, 1 a start-up that failed; otherwise the
// status is what Run returns. All options are parsed before Qt starts, so help and usage errors
// need no display.
int main(int argc, char** argv) {
    StationOptions options;
    std::string assets;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Fetches the value of the current option and moves `i` past it, so the loop does not read
        // it as an option. It must be called once per option; a missing value ends the program
        // here.
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "station: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            PrintHelp(stdout);
            return 0;
        } else if (arg == "--virtual-pad") {
            options.virtualPad = true;
        } else if (arg == "--assets") {
            assets = value();
        } else if (arg == "--quit-after") {
            const char* v = value();
            if (!ParseMilliseconds(v, options.quitAfterMs)) {
                std::fprintf(stderr, "station: --quit-after wants milliseconds (0..86400000), not '%s'\n", v);
                return 2;
            }
        } else if (arg == "--screenshot") {
            options.screenshotPath = value();
        } else if (arg == "--click-test-mode") {
            options.clickTestMode = true;
        } else if (arg == "--pad-motion") {
            const std::string what = value();
            if (what != "all" && what != "stick") {
                std::fprintf(stderr, "station: --pad-motion wants all or stick, not '%s'\n", what.c_str());
                return 2;
            }
            options.padMotion = true;
            // Assigned rather than only switched on, so when the option is repeated the last one
            // counts.
            options.padMotionStickOnly = what == "stick";
        } else if (arg == "--latency-log") {
            options.latencyLog = value();
        } else if (arg == "--click-free-mode") {
            options.clickFreeMode = true;
        } else if (arg == "--click-start") {
            options.clickStart = true;
        } else {
            std::fprintf(stderr, "station: unknown option '%s'\n\n", arg.c_str());
            PrintHelp(stderr);
            return 2;
        }
    }
    // These checks wait until the loop is done, so the order of the options does not matter.
    // Together with the next one, --latency-log needs both --pad-motion and --virtual-pad.
    if (options.padMotion && !options.virtualPad) {
        std::fprintf(stderr, "station: --pad-motion needs --virtual-pad\n");
        return 2;
    }
    if (!options.latencyLog.empty() && !options.padMotion) {
        std::fprintf(stderr, "station: --latency-log needs --pad-motion\n");
        return 2;
    }
    // LinuxStation::OnShown clicks only one of the two modes, so asking for both is refused here.
    if (options.clickTestMode && options.clickFreeMode) {
        std::fprintf(stderr, "station: --click-test-mode and --click-free-mode exclude each other\n");
        return 2;
    }
    if (options.clickStart && !options.clickTestMode && !options.clickFreeMode) {
        std::fprintf(stderr, "station: --click-start needs --click-test-mode or --click-free-mode\n");
        return 2;
    }

    // Must come before the QApplication, since Qt looks at the variable while it starts.
    EnsureRuntimeDir();
    g_qtMessages = qInstallMessageHandler(StartUpMessages);
    QApplication application(argc, argv);
    // From here on a fatal Qt message is handled in the usual way again; the special exit holds
    // for the constructor only.
    qInstallMessageHandler(g_qtMessages);
    // The program's own path (from /proc/self/exe), not argv[0]: started from
    // PATH or the menu, argv[0] is a bare name and says nothing of where the
    // installed pictures are.
    options.assetsDir = assets.empty()
                            ? station::linux_station::DefaultAssetsDir(
                                  QCoreApplication::applicationFilePath().toLocal8Bit().toStdString())
                            : assets;
    // Declared after the QApplication and so destroyed before it, as Qt requires of widgets.
    std::unique_ptr<station::linux_station::LinuxStation> station;
    try {
        station = std::make_unique<station::linux_station::LinuxStation>(options);
    } catch (const std::exception& e) {
        // Before the window exists: the error box, then the end, as for any
        // start-up error (exit status 1).
        station::linux_station::ShowCriticalBox("station", station::WithFullStop(e.what()), nullptr);
        return 1;
    }
    return station->Run();
}
