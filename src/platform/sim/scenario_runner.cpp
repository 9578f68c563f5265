/*
 * Turns a command line and a script file into one run of the station on a simulated platform.
 * RunScenario checks the options, the start time, the script and the folders in that order, and
 * gives up with status 2 at the first problem, before the station is started. It then hands the
 * parsed script to a ScenarioSession, which builds the world and the form and joins the world's
 * loop as a time source. Through NextTime and RunDue the script's commands reach the world and the
 * window at their virtual times. Snapshots are written as their commands come up, and final.json
 * at most once per run.
 */
#include "platform/sim/scenario_runner.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/form.h"
#include "platform/sim/script.h"
#include "platform/sim/sim_platform.h"
#include "platform/sim/snapshot_canvas.h"
#include "platform/sim/state_json.h"

namespace station::sim {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: station-sim SCRIPT [--dir DIR] [--out OUT] [--start YYYY-MM-DDTHH:MM:SS]\n"
    "  DIR    working directory of the station (padset.ini, the report); default: the current directory\n"
    "  OUT    folder for the snapshots and final.json (created when missing); default: DIR\n"
    "  start  local time at virtual time 0; default: 2011-03-07T09:05:00\n"
    "See docs/scenarios.md for the script's commands.\n";

constexpr const char* kDefaultStart = "2011-03-07T09:05:00";

// An empty optional means that the option was absent. ParseOptions uses this to refuse a second
// one, and RunScenario to fill in the defaults.
struct Options {
    std::string script;
    std::optional<std::string> dir;
    std::optional<std::string> out;
    std::optional<std::string> start;
    bool help = false;
};

// Parses the command line; an error message when it is not valid.
std::optional<std::string> ParseOptions(int argc, char** argv, Options& options) {
    // Kept apart from options.script because an empty argument also counts as a script name.
    bool scriptGiven = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            options.help = true;
            continue;
        }
        // A lone "-" is too short to be an option and is taken as the script name, as is anything
        // after "--".
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            const std::size_t eq = arg.find('=');
            const std::string name = arg.substr(0, eq);
            std::optional<std::string>* target = nullptr;
            if (name == "--dir") target = &options.dir;
            if (name == "--out") target = &options.out;
            if (name == "--start") target = &options.start;
            if (!target) return "unknown option '" + name + "'";
            if (*target) return name + " is given twice";
            std::string value;
            // The value follows the '=' or is the next argument. A next argument that starts with
            // "--" is left alone, so "--dir --out x" reports that --dir needs a value instead of
            // using "--out" as the folder.
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
            } else if (i + 1 < argc && std::string_view(argv[i + 1]).substr(0, 2) != "--") {
                value = argv[++i];
            }
            if (value.empty()) return name + " needs a value";
            *target = value;
            continue;
        }
        if (scriptGiven) return "unexpected argument '" + arg + "' (give one SCRIPT)";
        options.script = arg;
        scriptGiven = true;
    }
    // --help does not stop the loop, so a wrong option before or after it is still reported; it
    // only excuses the missing script.
    if (!scriptGiven && !options.help) return "no SCRIPT given";
    return std::nullopt;
}

// An absolute path without "." or ".." parts and without a separator at the end.
fs::path CleanAbsolute(const fs::path& p) {
    // lexically_normal works on the text alone, so the path need not exist yet; OUT may be created
    // later.
    fs::path clean = fs::absolute(p).lexically_normal();
    // "/work/run/../out/" is now "/work/out/", whose file name is empty, and its parent is
    // "/work/out". A bare root has no relative path and stays as it is.
    if (!clean.has_filename() && clean.has_relative_path()) clean = clean.parent_path();
    return clean;
}

// The pictures the snapshot canvas draws: $STATION_ASSETS, else the source tree's.
std::string AssetsDirectory() {
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv("STATION_ASSETS"); env && *env) return env;
#ifdef STATION_ASSETS_DIR
    return STATION_ASSETS_DIR;
#else
    return "assets";
#endif
}

// Runs the script's commands at their times, writes the snapshots and
// final.json.
class ScenarioSession final : public TimeSource {
public:
    // The script and the stream are held by reference and must outlive the session.
    ScenarioSession(const Script& script, fs::path out, std::ostream& err)
        : m_script(script), m_out(std::move(out)), m_err(err) {}

    // The world and the form live in this call, and the members lend them to the callbacks. A
    // session is good for one run, as m_next and m_finalWritten are not reset.
    int Run(const std::string& workingDirectory, const SYSTEMTIME& start) {
        Canvas* target = nullptr;
        // Only a script that takes snapshots pays for drawing pixels.
        if (m_script.HasSnapshots()) {
            try {
                m_raster = MakeSnapshotCanvas(AssetsDirectory());
                target = m_raster.get();
            } catch (const std::exception& e) {
                // Not counted as a failure: target stays null, the JSON snapshots are still
                // written and the exit status is unaffected.
                m_err << "station-sim: snapshots are written without pictures: " << e.what() << "\n";
            }
        }
        SimWorld world(workingDirectory, target);
        world.clock.start = start;
        world.loop.sources.push_back(this);
        world.loop.endTime = m_script.endTime;
        // The state is recorded with ended false here, but with true once RunStation has returned
        // or failed, so final.json tells the cases apart.
        world.loop.onEnd = [this] { WriteFinal(false); };
        // Declared after the world so that it is destroyed first, while the platform it was given
        // still exists.
        TForm1 form(world.platform);
        // Execute uses both pointers unchecked, so they must be set before RunStation can let
        // commands run.
        m_world = &world;
        m_form = &form;
        try {
            RunStation(form);
            WriteFinal(true);
        } catch (const SimulationEnded&) {
            WriteFinal(false);  // already written by onEnd; kept for a session ended another way
        } catch (const std::exception& e) {
            m_err << "station-sim: the station failed: " << e.what() << "\n";
            WriteFinal(true);
            m_failed = true;
        }
        m_world = nullptr;
        m_form = nullptr;
        return m_failed ? 1 : 0;
    }

    // After the last command there is no next time, so the script asks for no more wake-ups.
    std::optional<std::uint64_t> NextTime() const override {
        if (m_next >= m_script.commands.size()) return std::nullopt;
        return m_script.commands[m_next].time;
    }

    // One index is enough because ParseScript refuses times that go backwards. With commands at
    // 100, 100 and 250, a call with now = 200 runs the first two and leaves the third.
    void RunDue(std::uint64_t now) override {
        while (m_next < m_script.commands.size() && m_script.commands[m_next].time <= now) {
            // m_next moves on before the command runs, so a nested call or an exception cannot run
            // the same command again.
            Execute(m_script.commands[m_next++]);
        }
    }

private:
    void Execute(const Command& c) {
        SimWorld& w = *m_world;
        // Operator actions on the window: once it is gone they reach nothing.
        const bool window = !m_form->windowClosed;
        SimPad& pad = w.xinput.pads[static_cast<std::size_t>(c.slot)];
        switch (c.kind) {
        case CommandKind::ModeFree: if (window) w.ClickRadio(0); break;
        case CommandKind::ModeTest: if (window) w.ClickRadio(1); break;
        case CommandKind::ClickStart: if (window) w.ClickButton1(); break;
        case CommandKind::ClickButton2: if (window) w.ClickButton2(); break;
        case CommandKind::CheckOn: if (window) w.SetCheckBox(true); break;
        case CommandKind::CheckOff: if (window) w.SetCheckBox(false); break;
        case CommandKind::Close: if (window) w.CloseWindow(); break;
        // From here on the commands act on the simulated machine, not the window, and keep working
        // after it has closed.
        case CommandKind::Plug: w.Plug(c.slot, c.text, c.headset, c.product); break;
        case CommandKind::Unplug: w.Unplug(c.slot); break;
        case CommandKind::NotifyArrival: w.Notify(kDBT_DEVICEARRIVAL, c.text); break;
        case CommandKind::NotifyRemoval: w.Notify(kDBT_DEVICEREMOVECOMPLETE, c.text); break;
        case CommandKind::NotifyVolumeArrival: w.NotifyVolumeArrival(); break;
        case CommandKind::HeadsetOn: pad.headset = true; break;
        case CommandKind::HeadsetOff: pad.headset = false; break;
        case CommandKind::Pad: ApplyPad(pad, c.pad); break;
        case CommandKind::AudioFail: w.sound.failNextStatus.insert(c.slot); break;
        case CommandKind::AudioLost: w.sound.LoseRenderBuffer(c.slot); break;
        case CommandKind::RegKey: w.registry.CreateKey(c.text, c.locked); break;
        case CommandKind::Snapshot: WriteSnapshot(c.text); break;
        // Has no effect of its own, but its time counts: as the last line it sets how long the
        // script lasts.
        case CommandKind::Wait: break;
        }
    }

    // Values the script line did not name keep their state: "pad 0 lt=200" moves one trigger and
    // leaves held buttons down.
    static void ApplyPad(SimPad& pad, const PadChange& change) {
        XINPUT_GAMEPAD& in = pad.input;
        if (change.buttons) in.wButtons = *change.buttons;
        if (change.lt) in.bLeftTrigger = *change.lt;
        if (change.rt) in.bRightTrigger = *change.rt;
        if (change.lx) in.sThumbLX = *change.lx;
        if (change.ly) in.sThumbLY = *change.ly;
        if (change.rx) in.sThumbRX = *change.rx;
        if (change.ry) in.sThumbRY = *change.ry;
        // XInput programs compare packet numbers to see a change, so this goes up even when a line
        // repeats the old values.
        ++pad.packet;
    }

    // The JSON is written first and does not depend on the picture. A failed PNG is noted for the
    // exit status and the run goes on.
    void WriteSnapshot(const std::string& name) {
        WriteText(m_out / (name + ".json"), StateJson(*m_world, *m_form, false));
        if (m_raster) {
            const fs::path png = m_out / (name + ".png");
            try {
                m_raster->SavePng(png.string());
            } catch (const std::exception& e) {
                Failure(e.what());
            }
        }
    }

    // The first call wins, so the state that onEnd recorded is not overwritten by the handlers in
    // Run.
    void WriteFinal(bool ended) {
        if (m_finalWritten || !m_world) return;
        m_finalWritten = true;
        WriteText(m_out / "final.json", StateJson(*m_world, *m_form, ended));
    }

    // Never throws: this runs inside the station's waits.
    void WriteText(const fs::path& path, const std::string& text) {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        file.close();
        // Checked after close so that an error in the last flush counts too, as does a file that
        // never opened.
        if (!file) Failure("cannot write " + path.string());
    }

    void Failure(const std::string& message) {
        m_err << "station-sim: " << message << "\n";
        m_failed = true;
    }

    const Script& m_script;
    fs::path m_out;
    std::ostream& m_err;
    std::size_t m_next = 0;
    SimWorld* m_world = nullptr;
    TForm1* m_form = nullptr;
    bool m_finalWritten = false;
    bool m_failed = false;
    std::unique_ptr<SnapshotCanvas> m_raster;
};

// Reads s[at] and s[at + 1] unchecked; the caller must have checked the length.
bool TwoDigits(std::string_view s, std::size_t at, unsigned& value) {
    if (s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
    value = static_cast<unsigned>((s[at] - '0') * 10 + (s[at + 1] - '0'));
    return true;
}

}  // namespace

std::optional<SYSTEMTIME> ParseStartTime(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':') {
        return std::nullopt;
    }
    unsigned century = 0, yy = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!TwoDigits(text, 0, century) || !TwoDigits(text, 2, yy) || !TwoDigits(text, 5, month) ||
        !TwoDigits(text, 8, day) || !TwoDigits(text, 11, hour) || !TwoDigits(text, 14, minute) ||
        !TwoDigits(text, 17, second)) {
        return std::nullopt;
    }
    const int year = static_cast<int>(century * 100 + yy);
    using namespace std::chrono;
    // ok() knows the length of each month and leap years, so 2011-02-29 is refused.
    const year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
    // SYSTEMTIME starts in 1601.
    if (year < 1601 || !date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    SYSTEMTIME t;
    t.wYear = static_cast<std::uint16_t>(year);
    t.wMonth = static_cast<std::uint16_t>(month);
    t.wDay = static_cast<std::uint16_t>(day);
    // c_encoding counts from Sunday = 0, as wDayOfWeek does: 2011-03-07, a Monday, gives 1.
    t.wDayOfWeek = static_cast<std::uint16_t>(weekday{sys_days{date}}.c_encoding());
    t.wHour = static_cast<std::uint16_t>(hour);
    t.wMinute = static_cast<std::uint16_t>(minute);
    t.wSecond = static_cast<std::uint16_t>(second);
    return t;
}

int RunScenario(int argc, char** argv, std::ostream& err) {
    Options options;
    if (const auto problem = ParseOptions(argc, argv, options)) {
        err << "station-sim: " << *problem << "\n" << kUsage;
        return 2;
    }
    if (options.help) {
        std::cout << kUsage;
        return 0;
    }

    const std::string startText = options.start.value_or(kDefaultStart);
    const std::optional<SYSTEMTIME> start = ParseStartTime(startText);
    if (!start) {
        err << "station-sim: --start '" << startText
            << "' is not a real date and time of the form YYYY-MM-DDTHH:MM:SS (for example " << kDefaultStart
            << ")\n";
        return 2;
    }

    std::error_code ec;
    std::string text;
    {
        std::ifstream in(options.script, std::ios::binary);
        // Opening a directory as a file succeeds on some systems, so it is ruled out by itself.
        if (!in || fs::is_directory(options.script, ec)) {
            err << "station-sim: cannot read the script '" << options.script << "'\n";
            return 2;
        }
        std::ostringstream content;
        content << in.rdbuf();
        // Only bad() matters: an empty script sets the fail bit on content, not on in, and goes on
        // as empty text.
        if (in.bad()) {
            err << "station-sim: cannot read the script '" << options.script << "'\n";
            return 2;
        }
        text = content.str();
    }
    const ParsedScript parsed = ParseScript(text);
    if (parsed.error) {
        err << parsed.error->Message() << "\n";
        return 2;
    }

    const fs::path dir = CleanAbsolute(options.dir ? fs::path(*options.dir) : fs::current_path());
    if (!fs::is_directory(dir, ec)) {
        err << "station-sim: the working directory '" << dir.string() << "' does not exist\n";
        return 2;
    }
    const fs::path out = options.out ? CleanAbsolute(*options.out) : dir;
    // The result is not looked at, since an existing folder is fine; the check that follows
    // decides. Coming after ParseScript, this leaves no folder behind for a bad script.
    fs::create_directories(out, ec);
    if (!fs::is_directory(out, ec)) {
        err << "station-sim: cannot create the output folder '" << out.string() << "'\n";
        return 2;
    }

    ScenarioSession session(parsed.script, out, err);
    return session.Run(dir.string(), *start);
}

}  // namespace station::sim
