// Measurement aids, used only with the station's --pad-motion and
// --latency-log flags (never in an operator's run):
//
// - PadMotion moves the virtual pad once per tick: every input (all buttons
//   change state, both triggers and both sticks take new values, the sticks
//   going round a circle outside the dead zone), the heaviest load a pad can
//   put on the station; or the left stick alone, round the same circle, as a
//   mouse drags a stick of SDL's testgamecontroller.
//   By default the change is made as the station polls, the way a real pad's
//   reports are there to read at each poll without waking the station; for
//   the latency log it comes from a 20 ms timer of its own, at any moment
//   between two polls.
// - LatencyLog times each change from the moment it is put on the virtual pad
//   to the end of the paint of Image1 that shows it, split at the station's
//   first poll that reads it, and writes the samples to a file at the end.
// - PollWatch is the XInput the station sees while either runs: it tells
//   them when the station reads pad 0.
#pragma once

#include <QObject>
#include <QTimer>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/xinput.h"

namespace station::linux_station {

class VirtualPad;

class PadMotion final : public QObject {
public:
    static constexpr int kStepMs = 20;
    enum class Inputs { All, LeftStick };

    // `applied` runs after each step has been put on the pad.
    PadMotion(VirtualPad& pad, Inputs inputs, std::function<void(std::uint64_t step)> applied = {});
    // Steps every 20 ms from a timer.
    void Start();
    // Steps at a poll of the station, at most once in 10 ms (once a tick).
    void Polling();
    // Puts the inputs of one step on the pad; every input that moves
    // differs from the step before.
    static void Apply(VirtualPad& pad, Inputs inputs, std::uint64_t step);

private:
    VirtualPad& m_pad;
    Inputs m_inputs;
    std::function<void(std::uint64_t)> m_applied;
    void Step();

    QTimer m_timer;
    std::uint64_t m_step = 0;
    std::chrono::steady_clock::time_point m_last;
};

class LatencyLog {
public:
    // Writes to `path` when destroyed.
    explicit LatencyLog(std::string path);
    ~LatencyLog();
    LatencyLog(const LatencyLog&) = delete;
    LatencyLog& operator=(const LatencyLog&) = delete;

    void Applied(std::uint64_t step);
    void Polled();
    // After the window presented the surface; `changed`: it has rectangles to repaint.
    void Presented(bool changed);
    void Painted();

private:
    using Clock = std::chrono::steady_clock;
    struct Sample {
        std::uint64_t step;
        double totalMs, waitForPollMs, pollToPaintMs;
    };
    static constexpr std::size_t kRing = 256;
    Clock::time_point& AppliedAt(std::uint64_t step) { return m_applied[step % kRing]; }

    std::string m_path;
    std::array<Clock::time_point, kRing> m_applied{};
    std::uint64_t m_lastApplied = 0;
    std::uint64_t m_polledStep = 0;      // the newest step a poll has read
    Clock::time_point m_firstPoll;       // when a poll first read it
    std::uint64_t m_presentedStep = 0;   // the step the last changed frame shows
    Clock::time_point m_presentedPoll;
    std::uint64_t m_shownStep = 0;       // the newest step painted
    std::vector<Sample> m_samples;
};

class PollWatch final : public XInput {
public:
    // `before` and `after` run around each read of pad 0.
    PollWatch(XInput& inner, std::function<void()> before, std::function<void()> after)
        : m_inner(inner), m_before(std::move(before)), m_after(std::move(after)) {}
    std::uint32_t XInputGetState(std::uint32_t userIndex, XINPUT_STATE* state) override {
        if (userIndex == 0 && m_before) m_before();
        const std::uint32_t result = m_inner.XInputGetState(userIndex, state);
        if (userIndex == 0 && m_after) m_after();
        return result;
    }
    std::uint32_t XInputSetState(std::uint32_t userIndex, XINPUT_VIBRATION* vibration) override {
        return m_inner.XInputSetState(userIndex, vibration);
    }
    void XInputEnable(bool enable) override { m_inner.XInputEnable(enable); }
    std::uint32_t XInputGetDSoundAudioDeviceGuids(std::uint32_t userIndex, Guid* renderGuid,
                                                  Guid* captureGuid) override {
        return m_inner.XInputGetDSoundAudioDeviceGuids(userIndex, renderGuid, captureGuid);
    }

private:
    XInput& m_inner;
    std::function<void()> m_before, m_after;
};

}  // namespace station::linux_station
