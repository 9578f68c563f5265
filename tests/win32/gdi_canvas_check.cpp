// The GDI canvas drawing only what changed (FrameDiff, GDI clipped to the
// changed rectangles) against the same canvas drawing every call: over random
// frames of every call and over a session of the station, both surfaces hold
// the same pixels, and the reported rectangles hold every pixel that changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/form.h"
#include "platform/sim/sim_platform.h"
#include "platform/win32/gdi_canvas.h"
#include "support/random_frames.h"
#include "support/temp_dir.h"

#include "platform/win32/win32_headers.h"

namespace station::win32 {
namespace {

class Comparison {
public:
    Comparison() : incremental(::GetModuleHandleA(nullptr)), full(::GetModuleHandleA(nullptr), GdiCanvas::Drawing::Immediate) {
        shown.assign(static_cast<std::size_t>(kImage1Width) * kImage1Height, 0);
    }

    void Check(const std::string& when) {
        const std::uint32_t* now = incremental.Pixels();
        const std::uint32_t* want = full.Pixels();
        const std::vector<Rect> changed = incremental.Present();
        int wrong = 0, unreported = 0;
        for (int y = 0; y < kImage1Height; ++y) {
            for (int x = 0; x < kImage1Width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * kImage1Width + x;
                const std::uint32_t got = now[i] & 0xFFFFFFu;
                if (got != (want[i] & 0xFFFFFFu) && ++wrong <= 5) {
                    ADD_FAILURE() << when << ": pixel (" << x << ", " << y << ") is " << std::hex << got
                                  << " instead of " << (want[i] & 0xFFFFFFu);
                }
                const bool inside = std::any_of(changed.begin(), changed.end(), [&](const Rect& r) {
                    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
                });
                if (got != shown[i] && !inside && ++unreported <= 5) {
                    ADD_FAILURE() << when << ": changed pixel (" << x << ", " << y << ") is not reported";
                }
                shown[i] = got;
            }
        }
        (changed.empty() ? unchanged : changes) += 1;
    }

    GdiCanvas incremental;
    GdiCanvas full;
    std::vector<std::uint32_t> shown;
    int changes = 0;
    int unchanged = 0;
};

// The shapes stay on the surface and the ellipses are proper ones: Wine draws
// stray pixels far away from some ellipses that reach past the surface's
// top, are inverted, thin or hardly larger than their pen, depending on the
// call drawn before (where the clipped redraw does not). The station draws no
// such shape.
TEST(GdiCanvasIncremental, RandomFramesOfEveryCallGiveTheFullRedrawsPixels) {
    Comparison c;
    testing::RandomFrames frames(11, true);
    for (int i = 0; i < 80 && !HasFailure(); ++i) {
        frames.Next({&c.incremental, &c.full});
        c.Check("frame " + std::to_string(i));
    }
    EXPECT_GT(c.changes, 40);
}

TEST(GdiCanvasIncremental, AFreeModeSessionGivesTheFullRedrawsPixels) {
    Comparison c;
    testing::TempDir dir;
    sim::SimWorld world(dir.path().string());
    world.canvas.targets = {&c.incremental, &c.full};
    TForm1 form(world.platform);
    struct Steps final : sim::TimeSource {
        std::uint64_t next = 0;
        std::function<void(std::uint64_t)> at;
        std::optional<std::uint64_t> NextTime() const override { return next; }
        void RunDue(std::uint64_t now) override {
            while (next <= now) {
                at(next);
                next += 5;
            }
        }
    } steps;
    steps.at = [&](std::uint64_t t) {
        if (t == 0) world.Plug(0, "X3F2A9C");
        if (t == 10) world.ClickRadio(0);
        if (t == 20) world.ClickButton1();
        if (t >= 600 && t < 1400 && t % 20 == 0) {
            sim::SimPad& pad = world.xinput.pads[0];
            pad.input = XINPUT_GAMEPAD{static_cast<std::uint16_t>((t / 20) % 2 ? 0x5005 : 0x0A30),
                                       static_cast<std::uint8_t>(t % 256), static_cast<std::uint8_t>(255 - t % 256),
                                       static_cast<std::int16_t>(t * 37), static_cast<std::int16_t>(-30000),
                                       static_cast<std::int16_t>(t * 11), static_cast<std::int16_t>(20000)};
            ++pad.packet;
        }
        if (t > 20 && t % 10 == 5) c.Check("at " + std::to_string(t) + " ms");
    };
    world.loop.sources.insert(world.loop.sources.begin(), &steps);
    world.loop.endTime = 1800;
    try {
        RunStation(form);
    } catch (const sim::SimulationEnded&) {
    }
    EXPECT_GT(c.unchanged, 20) << "frames at rest";
    EXPECT_GT(c.changes, 20) << "frames that changed";
}

}  // namespace
}  // namespace station::win32
