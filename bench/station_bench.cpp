// Benchmarks of the station's hot paths, measured against its budgets:
//
//  - a tick of the service loop (poll the four pads, redraw) against the
//    20 ms time-out that paces it: the share of 20 ms is the counter
//    "tick_pct" (goal: under 2 %);
//  - WriteReportLine on a report of 998 lines, the largest write before a
//    rollover, and the rollover itself (goal: under 5 ms);
//  - LoadSettings on a padset.ini holding all 68 keys;
//  - a one-minute scripted session replayed by station-sim in-process: the
//    counter "x_realtime" is simulated time over real time (goal: at least 100);
//  - a whole tick as the Linux window runs it, with the inputs still or all
//    moving: poll, redraw, mirror, present of the changed rectangles and
//    Qt's repaint of them (offscreen platform), drawing only what changed or
//    (for comparison) drawing and repainting everything.
//
// Results and the machine they were taken on are in docs/performance.md.
// Nothing here asserts a time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/form.h"
#include "platform/sim/scenario_runner.h"
#include "platform/sim/sim_platform.h"
#include "support/temp_dir.h"
#include "report/report.h"
#ifdef STATION_HAVE_RASTER
#include "platform/linux/raster_canvas.h"
#endif
#ifdef STATION_HAVE_POSIX_FILES
#include "platform/linux/linux_system.h"
#endif
#ifdef STATION_HAVE_WINDOW
#include <QApplication>

#include "platform/linux/main_window.h"
#endif

namespace station {
namespace {

using testing::TempDir;

namespace fs = std::filesystem;

void WriteFile(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

// Runs `tick` for every iteration and sets the counter "tick_pct": the
// share of the 20 ms tick one iteration takes (wall clock), in per cent.
template <typename Tick>
void MeasureTicks(benchmark::State& state, Tick&& tick) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) tick();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (state.iterations() > 0) {
        state.counters["tick_pct"] = elapsed.count() / static_cast<double>(state.iterations()) / 0.020 * 100;
    }
}

// A station on the simulated platform in its own working directory (with
// the example padset.ini), drawing on the raster canvas when asked.
class Station {
public:
    // `files` replaces the simulated file system; the process then works in
    // the station's folder, as the Linux station does.
    explicit Station(bool raster, FileSystem* files = nullptr, bool incremental = false) {
        if (files) {
            m_previousDir = fs::current_path();
            fs::current_path(dir.path());
        }
        fs::copy_file(STATION_EXAMPLES_DIR "/padset.ini", dir.path() / "padset.ini");
#ifdef STATION_HAVE_RASTER
        if (raster) {
            canvas = std::make_unique<RasterCanvas>(
                STATION_ASSETS_DIR, incremental ? RasterCanvas::Drawing::Incremental : RasterCanvas::Drawing::Immediate);
        }
#else
        (void)raster;
        (void)incremental;
#endif
        world = std::make_unique<sim::SimWorld>(dir.path().string(), canvas.get());
        Platform p = world->platform;
        platform = std::make_unique<Platform>(Platform{p.xinput, p.sound, p.loop, p.setupApi, p.notifications,
                                                       p.registry, p.processes, p.clock, p.profile,
                                                       files ? *files : p.files, p.canvas, p.app});
        form = std::make_unique<TForm1>(*platform);
        form->StartUp();
    }
    ~Station() {
        if (!m_previousDir.empty()) fs::current_path(m_previousDir);
    }

    // Four controllers, every button held, triggers pressed and sticks pushed
    // outside the dead zone.
    void ConnectFourPads() {
        for (int i = 0; i < 4; ++i) {
            sim::SimPad& pad = world->xinput.pads[static_cast<std::size_t>(i)];
            pad.connected = true;
            pad.instanceId = "X00000" + std::to_string(i);
            pad.input = XINPUT_GAMEPAD{0xF3FF, 128, 200, 20000, -15000, -30000, 25000};
            ++pad.packet;
        }
    }

    // Every input of the four pads changes: the buttons, both triggers and
    // both sticks (round a circle outside the dead zone).
    void MovePads(std::uint64_t step) {
        for (int i = 0; i < 4; ++i) {
            sim::SimPad& pad = world->xinput.pads[static_cast<std::size_t>(i)];
            const double angle = static_cast<double>((step + static_cast<std::uint64_t>(i) * 13) % 97) * 0.0648;
            pad.input = XINPUT_GAMEPAD{static_cast<std::uint16_t>((step & 1 ? 0x5555 : 0xAAAA) & 0xF3FF),
                                       static_cast<std::uint8_t>((step * 5) % 256),
                                       static_cast<std::uint8_t>(255 - (step * 5) % 256),
                                       static_cast<std::int16_t>(30000 * std::cos(angle)),
                                       static_cast<std::int16_t>(30000 * std::sin(angle)),
                                       static_cast<std::int16_t>(30000 * std::cos(-angle)),
                                       static_cast<std::int16_t>(30000 * std::sin(-angle))};
            ++pad.packet;
        }
    }

    void StartFreeRun() {
        ConnectFourPads();
        form->st.mode = kFreeMode;
        form->st.stage = kStageFreeRun;
        form->OpenDevices();
    }

    // The buttons stage of a test, with the board and its judging.
    void StartTestRun() {
        ConnectFourPads();
        form->st.mode = kTestMode;
        form->ArmTestRun();
        form->OpenDevices();
        form->st.stage = kStageButtons;
    }

    TempDir dir;
#ifdef STATION_HAVE_RASTER
    std::unique_ptr<RasterCanvas> canvas;
#else
    std::unique_ptr<Canvas> canvas;
#endif
    std::unique_ptr<sim::SimWorld> world;
    std::unique_ptr<Platform> platform;
    std::unique_ptr<TForm1> form;

private:
    fs::path m_previousDir;
};

#ifdef STATION_HAVE_RASTER
// DrawFreeView: poll, picture, bars, highlights, sticks and rumble, every
// call drawn as it comes (the reference drawing).
void BM_FreeModeTick(benchmark::State& state) {
    Station s(true);
    s.StartFreeRun();
    MeasureTicks(state, [&] { s.form->DrawFreeView(); });
}
BENCHMARK(BM_FreeModeTick);

// DrawTestBoard: poll, the board and the judging of the input.
void BM_TestModeTick(benchmark::State& state) {
    Station s(true);
    s.StartTestRun();
    MeasureTicks(state, [&] { s.form->DrawTestBoard(); });
}
BENCHMARK(BM_TestModeTick);
#endif

// The time-out branch of the service loop in Free Mode: PollControllers,
// then the redraw (which polls again); with the raster canvas (arg 1) or
// without any canvas, the core alone (arg 0).
void BM_ServiceLoopTick(benchmark::State& state) {
    const bool raster = state.range(0) != 0;
#ifndef STATION_HAVE_RASTER
    if (raster) {
        state.SkipWithError("built without the raster canvas");
        return;
    }
#endif
    Station s(raster);
    s.StartFreeRun();
    MeasureTicks(state, [&] {
        s.form->PollControllers();
        s.form->DrawFreeView();
    });
}
BENCHMARK(BM_ServiceLoopTick)->ArgName("raster")->Arg(0)->Arg(1);

#ifdef STATION_HAVE_WINDOW
// One tick of a run as the Linux window runs it: the loop's poll, the redraw,
// the mirror of the form into the window with the present of the surface,
// and Qt's repaint of the changed rectangles (offscreen platform: the X11
// window takes them with PutImage instead, see bench/measure-cpu.sh).
// range(0): Free Mode 0, Test Mode 1; range(1): the four pads still 0, every
// input moving 1; range(2): drawing and repainting only what changed 1, or
// everything (every call drawn, the whole surface repainted) 0.
void BM_TickWithPresent(benchmark::State& state) {
    const bool testMode = state.range(0) != 0;
    const bool moving = state.range(1) != 0;
    const bool incremental = state.range(2) != 0;
    Station s(true, nullptr, incremental);
    if (testMode) {
        s.StartTestRun();
    } else {
        s.StartFreeRun();
    }
    linux_station::MainWindow window(*s.form, *s.canvas, [](Msg) {});
    window.show();
    QCoreApplication::processEvents();
    std::uint64_t step = 0;
    MeasureTicks(state, [&] {
        if (moving) s.MovePads(++step);
        s.form->PollControllers();
        if (testMode) {
            s.form->DrawTestBoard();
        } else {
            s.form->DrawFreeView();
        }
        window.Mirror();
        QCoreApplication::processEvents();  // the repaint
    });
    state.counters["ops_drawn"] =
        benchmark::Counter(static_cast<double>(s.canvas->OpsDrawn()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TickWithPresent)
    ->ArgNames({"test", "moving", "incremental"})
    ->Args({0, 0, 1})
    ->Args({0, 1, 1})
    ->Args({1, 0, 1})
    ->Args({0, 0, 0})
    ->Args({0, 1, 0})
    ->Args({1, 0, 0});
#endif

std::string ReportOfLines(int lines) {
    std::vector<std::string> out{kReportHeader};
    for (int i = 1; i < lines; ++i) {
        out.push_back("A" + std::to_string(100000 + i).substr(1) + "," + std::to_string(i) +
                      ",03070905,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,"
                      "PASS,PASS,PASS,PASS,PASS,");
    }
    return JoinReportLines(out);
}

// WriteReportLine on a report of range(0) lines (998: the largest write that
// keeps the report; 999: the write that makes 1000 lines and rolls over), on
// the simulated file system (range(1) 0) or the Linux station's, which
// flushes every file to the disk (range(1) 1). The report is put back
// outside the timing.
void BM_WriteReportLine(benchmark::State& state) {
    std::unique_ptr<FileSystem> posix;
    if (state.range(1) != 0) {
#ifdef STATION_HAVE_POSIX_FILES
        posix = std::make_unique<linux_station::PosixFileSystem>();
#else
        state.SkipWithError("built without the Linux file system");
        return;
#endif
    }
    Station s(false, posix.get());
    s.form->st.serial = "3F2A9C";
    s.form->st.checklist.fill(1);
    const std::string report = ReportOfLines(static_cast<int>(state.range(0)));
    const fs::path path = s.dir.path() / kReportFileName;
    for (auto _ : state) {
        state.PauseTiming();
        WriteFile(path, report);
        state.ResumeTiming();
        WriteReportLine(s.form->platform().files, s.form->platform().clock, s.form->st);
    }
}
BENCHMARK(BM_WriteReportLine)
    ->ArgNames({"lines", "posix"})
    ->Args({998, 0})
    ->Args({999, 0})
    ->Args({998, 1})
    ->Args({999, 1})
    ->Unit(benchmark::kMicrosecond);

// LoadSettings on the example padset.ini: all 68 keys.
void BM_LoadSettings(benchmark::State& state) {
    Station s(false);
    for (auto _ : state) s.form->LoadSettings();
}
BENCHMARK(BM_LoadSettings)->Unit(benchmark::kMicrosecond);

// bench/replay_60s.sim through station-sim, in-process: six controllers
// tested in one minute. A fresh working directory each time (outside the timing).
void BM_ReplayOneMinute(benchmark::State& state) {
    const std::string script = STATION_BENCH_DIR "/replay_60s.sim";
    std::chrono::duration<double> replaying{};
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<TempDir>();
        fs::copy_file(STATION_EXAMPLES_DIR "/padset.ini", dir->path() / "padset.ini");
        std::string dirArg = dir->path().string();
        std::vector<std::string> args{"station-sim", script, "--dir", dirArg};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        std::ostringstream err;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const int status = sim::RunScenario(static_cast<int>(argv.size()), argv.data(), err);
        replaying += std::chrono::steady_clock::now() - start;
        state.PauseTiming();
        if (status != 0) {
            state.SkipWithError(("station-sim failed: " + err.str()).c_str());
            break;
        }
        // The session is what it should be: six report lines after the header.
        std::ifstream in(dir->path() / kReportFileName, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        if (SplitReportLines(content.str()).size() != 7) {
            state.SkipWithError("the replay did not test six controllers");
            break;
        }
        dir.reset();
        state.ResumeTiming();
    }
    if (replaying.count() > 0) {
        state.counters["x_realtime"] = 60.0 * static_cast<double>(state.iterations()) / replaying.count();
    }
}
BENCHMARK(BM_ReplayOneMinute)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace station

int main(int argc, char** argv) {
#ifdef STATION_HAVE_WINDOW
    // The window's benchmark needs a QApplication, made before any canvas.
    station::PrepareOffscreenEnvironment();
    QApplication app(argc, argv);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
