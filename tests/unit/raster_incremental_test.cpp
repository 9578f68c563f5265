// The raster canvas drawing only what changed (FrameDiff) against the same
// canvas drawing every call as it comes: over whole sessions of the station
// (checked every 10 ms) and over random frames of every kind of call, both
// surfaces hold the same pixels, and the rectangles reported for the window
// cover every pixel that changed.
#ifdef STATION_HAVE_RASTER
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/linux/raster_canvas.h"
#include "station_fixture.h"
#include "support/random_frames.h"

namespace station::testing {
namespace {

// Counts the pixels that differ, reporting the first few.
int CountDifferences(const QImage& got, const QImage& want, const std::string& when) {
    int wrong = 0;
    for (int y = 0; y < kImage1Height; ++y) {
        for (int x = 0; x < kImage1Width; ++x) {
            if (got.pixel(x, y) != want.pixel(x, y) && ++wrong <= 5) {
                ADD_FAILURE() << when << ": pixel (" << x << ", " << y << ") is " << std::hex << got.pixel(x, y)
                              << " instead of " << want.pixel(x, y);
            }
        }
    }
    return wrong;
}

// Pixels that changed from `before` to `now` outside the reported rectangles;
// sets `differs` when any changed.
int CountUnreported(const QImage& before, const QImage& now, const std::vector<Rect>& changed, bool& differs,
                    const std::string& when) {
    int unreported = 0;
    differs = false;
    for (int y = 0; y < kImage1Height; ++y) {
        for (int x = 0; x < kImage1Width; ++x) {
            if (now.pixel(x, y) == before.pixel(x, y)) continue;
            differs = true;
            const bool inside = std::any_of(changed.begin(), changed.end(), [&](const Rect& r) {
                return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
            });
            if (!inside && ++unreported <= 5) {
                ADD_FAILURE() << when << ": changed pixel (" << x << ", " << y << ") is not reported";
            }
        }
    }
    return unreported;
}

struct Session {
    const char* name;
    int mode;       // RadioGroup1's item: 0 Free Mode, 1 Test Mode
    bool headset;   // the second pad carries a headset (its icon in Free Mode)
};

class IncrementalDrawingTest : public StationTest, public ::testing::WithParamInterface<Session> {
protected:
    IncrementalDrawingTest() { world.canvas.targets = {&incremental, &full}; }

    // Both surfaces alike, and the reported rectangles holding every change
    // since the last check.
    void Check(std::uint64_t t) {
        const std::string when = "at " + std::to_string(t) + " ms";
        const QImage& now = incremental.Image();
        CountDifferences(now, full.Image(), when);
        const std::vector<Rect> changed = incremental.Present();
        bool differs = false;
        CountUnreported(shown, now, changed, differs, when);
        (changed.empty() ? unchangedChecks : changedChecks) += 1;
        if (!differs && !changed.empty()) ++needlessRepaints;
        shown = now.copy();
    }

    void RandomInput(int slot) {
        std::uniform_int_distribution<int> any(0, 0xFFFF), trigger(0, 255), stick(-32768, 32767), pick(0, 3);
        // Some ticks keep the input, some move only a stick.
        switch (pick(rng)) {
        case 0:
            break;
        case 1:
            Pad(slot).input.sThumbLX = static_cast<std::int16_t>(stick(rng));
            ++Pad(slot).packet;
            break;
        default:
            SetPad(slot, static_cast<std::uint16_t>(any(rng) & 0xF3FF), static_cast<std::uint8_t>(trigger(rng)),
                   static_cast<std::uint8_t>(trigger(rng)), static_cast<std::int16_t>(stick(rng)),
                   static_cast<std::int16_t>(stick(rng)), static_cast<std::int16_t>(stick(rng)),
                   static_cast<std::int16_t>(stick(rng)));
        }
    }

    RasterCanvas incremental{STATION_ASSETS_DIR};
    RasterCanvas full{STATION_ASSETS_DIR, RasterCanvas::Drawing::Immediate};
    QImage shown{kImage1Width, kImage1Height, QImage::Format_RGB32};
    std::mt19937 rng{20240611};
    int changedChecks = 0;
    int unchangedChecks = 0;
    int needlessRepaints = 0;
};

TEST_P(IncrementalDrawingTest, GivesTheFullRedrawsPixelsFrameAfterFrame) {
    const Session& s = GetParam();
    shown.fill(0xFF000000u);
    At(0, [&] { world.Plug(0, "X3F2A9C"); });
    At(10, [&] { world.ClickRadio(s.mode); });
    At(20, [&] { world.ClickButton1(); });
    // At rest, then moving every tick, a second pad coming and the first going,
    // and at rest again.
    for (std::uint64_t t = 600; t < 1800; t += 20) At(t, [&] { RandomInput(0); });
    At(1200, [&] { world.Plug(1, "X0B7D11", s.headset); });
    for (std::uint64_t t = 1210; t < 1800; t += 20) At(t, [&] { RandomInput(1); });
    At(1800, [&] { world.Unplug(0); });
    for (std::uint64_t t = 5; t < 2400; t += 10) At(t, [&, t] { Check(t); });
    RunUntil(2400);
    EXPECT_GT(unchangedChecks, 40) << "frames at rest";
    EXPECT_GT(changedChecks, 40) << "frames that changed";
    EXPECT_LE(needlessRepaints, 2) << "rectangles reported for frames that changed nothing";
}

INSTANTIATE_TEST_SUITE_P(Sessions, IncrementalDrawingTest,
                         ::testing::Values(Session{"FreeMode", 0, true}, Session{"TestMode", 1, false}),
                         [](const ::testing::TestParamInfo<Session>& info) { return std::string(info.param.name); });

TEST(IncrementalDrawing, RandomFramesOfEveryCallGiveTheFullRedrawsPixels) {
    RasterCanvas incremental(STATION_ASSETS_DIR);
    RasterCanvas full(STATION_ASSETS_DIR, RasterCanvas::Drawing::Immediate);
    RandomFrames frames(7);
    QImage shown(kImage1Width, kImage1Height, QImage::Format_RGB32);
    shown.fill(0xFF000000u);
    for (int i = 0; i < 150; ++i) {
        frames.Next({&incremental, &full});
        const std::string when = "frame " + std::to_string(i);
        const QImage& now = incremental.Image();
        if (CountDifferences(now, full.Image(), when) > 0) break;
        bool differs = false;
        if (CountUnreported(shown, now, incremental.Present(), differs, when) > 0) break;
        shown = now.copy();
    }
}

// Calls with coordinates at the ends of int: drawn alike, no overflow.
TEST(IncrementalDrawing, CallsFarOffTheSurfaceDrawTheSame) {
    RasterCanvas incremental(STATION_ASSETS_DIR);
    RasterCanvas full(STATION_ASSETS_DIR, RasterCanvas::Drawing::Immediate);
    constexpr int kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
    for (Canvas* c : std::initializer_list<Canvas*>{&incremental, &full}) {
        c->FillRect({0, 0, kImage1Width, kImage1Height}, clBlack);
        c->FillRect({kMin, kMin, kMax, kMax}, clBlue);
        c->FillRect({kMax, kMax, kMin, kMin}, clRed);
        c->Line({kMin, 100}, {300, 100}, clYellow, 3);
        c->Line({kMin, kMin}, {kMax, kMax}, clWhite, 1);
        c->Ellipse({kMin, 50, 200, 90}, clGreen, 2, clAqua);
        c->Ellipse({kMax - 5, kMax - 5, kMax, kMax}, clGreen, 2, clAqua);
        c->TextOut({kMax - 10, 20}, "SN: 3F2A9C", 12, clYellow, clBlack);
        c->TextOut({kMin, kMin}, "SN: 3F2A9C", 12, clYellow, clBlack);
        c->CopyBlock({kMax, kMin}, Picture::Highlight, {kMin, kMin, kMax, kMax});
        c->CopyBlock({10, 10}, Picture::Headset, {kMin, kMin, kMax, kMax});
    }
    CountDifferences(incremental.Image(), full.Image(), "far off");
}

// A caller that never fills the whole surface: past FrameDiff::kMaxOps calls
// the canvas draws them as they come, and compares again after the next
// whole-surface fill.
TEST(IncrementalDrawing, AFrameTooLongToCompareIsDrawnAsItComes) {
    RasterCanvas incremental(STATION_ASSETS_DIR);
    RasterCanvas full(STATION_ASSETS_DIR, RasterCanvas::Drawing::Immediate);
    QImage shown(kImage1Width, kImage1Height, QImage::Format_RGB32);
    shown.fill(0xFF000000u);
    const auto check = [&](const std::string& when) {
        const QImage& now = incremental.Image();
        CountDifferences(now, full.Image(), when);
        bool differs = false;
        CountUnreported(shown, now, incremental.Present(), differs, when);
        shown = now.copy();
    };
    for (int i = 0; i < static_cast<int>(FrameDiff::kMaxOps) + 500; ++i) {
        const Rect r{(i * 7) % 600, (i * 13) % 400, (i * 7) % 600 + 9, (i * 13) % 400 + 5};
        for (Canvas* c : std::initializer_list<Canvas*>{&incremental, &full}) c->FillRect(r, Color{0x010203u * (i % 80)});
        if (i % 1000 == 999) check("call " + std::to_string(i));
    }
    check("after the long frame");
    for (int frame = 0; frame < 3; ++frame) {
        for (Canvas* c : std::initializer_list<Canvas*>{&incremental, &full}) {
            c->FillRect({0, 0, kImage1Width, kImage1Height}, clBlack);
            c->TextOut({100, 100 + frame}, "SN: 3F2A9C", 12, clYellow, clBlack);
        }
        check("frame " + std::to_string(frame) + " after it");
    }
}

}  // namespace
}  // namespace station::testing
#endif
