// A whole station on the simulated platform, driven by timed actions.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "app/form.h"
#include "platform/sim/sim_platform.h"
#include "support/temp_dir.h"

namespace station::testing {

// Actions at moments of virtual time, in the order they were added.
class Timeline final : public sim::TimeSource {
public:
    void At(std::uint64_t t, std::function<void()> action) { m_actions.emplace(t, std::move(action)); }
    std::optional<std::uint64_t> NextTime() const override {
        if (m_actions.empty()) return std::nullopt;
        return m_actions.begin()->first;
    }
    void RunDue(std::uint64_t now) override {
        while (!m_actions.empty() && m_actions.begin()->first <= now) {
            auto action = std::move(m_actions.begin()->second);
            m_actions.erase(m_actions.begin());
            action();
        }
    }

private:
    std::multimap<std::uint64_t, std::function<void()>> m_actions;
};

// Every button a unit has (d-pad, Start, Back, both thumbs, both shoulders, A, B, X, Y).
constexpr std::uint16_t kAllButtons = 0xF3FF;

class StationTest : public ::testing::Test {
protected:
    StationTest() : world(dir.path().string(), nullptr), form(world.platform) {
        world.loop.sources.insert(world.loop.sources.begin(), &timeline);
    }

    // Runs the program until `end` (or until it ends by itself).
    void RunUntil(std::uint64_t end) {
        world.loop.endTime = end;
        try {
            exitCode = RunStation(form);
            ended = true;
        } catch (const sim::SimulationEnded&) {
        }
    }

    void At(std::uint64_t t, std::function<void()> action) { timeline.At(t, std::move(action)); }

    // Test Mode chosen at 10, Start at 20: Timer2 then ticks at 1020, 2020, ...
    void StartTest() {
        At(10, [&] { world.ClickRadio(1); });
        At(20, [&] { world.ClickButton1(); });
    }
    // Buttons of pad 0 held from t for `hold` ms.
    void Press(std::uint64_t t, std::uint16_t buttons, std::uint64_t hold = 100) {
        At(t, [=, this] { SetPad(0, buttons); });
        At(t + hold, [=, this] { SetPad(0, 0); });
    }

    sim::SimPad& Pad(int slot) { return world.xinput.pads[static_cast<std::size_t>(slot)]; }
    void SetPad(int slot, std::uint16_t buttons, std::uint8_t lt = 0, std::uint8_t rt = 0, std::int16_t lx = 0,
                std::int16_t ly = 0, std::int16_t rx = 0, std::int16_t ry = 0) {
        Pad(slot).input = XINPUT_GAMEPAD{buttons, lt, rt, lx, ly, rx, ry};
        ++Pad(slot).packet;
    }

    TempDir dir;
    Timeline timeline;
    sim::SimWorld world;
    TForm1 form;
    bool ended = false;
    int exitCode = -1;
};

}  // namespace station::testing
