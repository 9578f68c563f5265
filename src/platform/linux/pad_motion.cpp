/*
 * Moves a virtual pad through a repeating pattern, one numbered step at a time, and times how long
 * each step takes to reach the screen. Steps come from a timer or from the station's polls. The
 * log hands a step number from applied to polled to presented to painted, and a step moves on only
 * if it is newer than the last one there.
 */
#include "platform/linux/pad_motion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "platform/linux/virtual_pad.h"

namespace station::linux_station {

namespace {

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

PadMotion::PadMotion(VirtualPad& pad, Inputs inputs, std::function<void(std::uint64_t)> applied)
    : m_pad(pad), m_inputs(inputs), m_applied(std::move(applied)) {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kStepMs);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Step(); });
}

void PadMotion::Start() { m_timer.start(); }

void PadMotion::Polling() {
    const auto now = std::chrono::steady_clock::now();
    // The first poll steps at once, as m_last holds no real time yet. Later reads within 10 ms
    // leave the pad alone, so reads close together see one state.
    if (m_step > 0 && now - m_last < std::chrono::milliseconds(10)) return;
    m_last = now;
    Step();
}

void PadMotion::Step() {
    // Counts from 1, because LatencyLog's counters use 0 for no step yet.
    ++m_step;
    Apply(m_pad, m_inputs, m_step);
    if (m_applied) m_applied(m_step);
}

void PadMotion::Apply(VirtualPad& pad, Inputs inputs, std::uint64_t step) {
    const double angle = static_cast<double>(step % 97) * (2 * 3.14159265358979 / 97);
    // A radius of 30000 stays inside the 16-bit limit of 32767.
    const auto axis = [](double v) { return static_cast<std::int16_t>(std::lround(v * 30000)); };
    pad.SetAxis(SDL_CONTROLLER_AXIS_LEFTX, axis(std::cos(angle)));
    pad.SetAxis(SDL_CONTROLLER_AXIS_LEFTY, axis(std::sin(angle)));
    if (inputs == Inputs::LeftStick) return;
    // Every button flips at every step, half of them pressed at a time.
    for (int b = SDL_CONTROLLER_BUTTON_A; b <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT; ++b) {
        pad.SetButton(static_cast<SDL_GameControllerButton>(b), ((step + static_cast<std::uint64_t>(b)) & 1) != 0);
    }
    // The triggers sweep up and down in 49 steps, in opposite directions.
    const double share = static_cast<double>(step % 49) / 48.0;
    // At step 48 the left trigger is at 1.0 and the right at 0.0; step 49 puts them back to 0.0
    // and 1.0.
    pad.SetTrigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, share);
    pad.SetTrigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1.0 - share);
    // The right stick goes round the other way.
    pad.SetAxis(SDL_CONTROLLER_AXIS_RIGHTX, axis(std::cos(-angle)));
    pad.SetAxis(SDL_CONTROLLER_AXIS_RIGHTY, axis(std::sin(-angle)));
}

LatencyLog::LatencyLog(std::string path) : m_path(std::move(path)) { m_samples.reserve(4096); }

LatencyLog::~LatencyLog() {
    std::ofstream out(m_path, std::ios::trunc);
    if (!out) {
        std::fprintf(stderr, "station: cannot write the latency log %s\n", m_path.c_str());
        return;
    }
    out << "# " << m_lastApplied << " input changes put on the virtual pad, " << m_samples.size()
        << " shown (the others were replaced by a newer change before the station polled)\n";
    out << "# step total_ms wait_for_poll_ms poll_to_painted_ms\n";
    char line[128];
    for (const Sample& s : m_samples) {
        std::snprintf(line, sizeof line, "%llu %.3f %.3f %.3f\n", static_cast<unsigned long long>(s.step), s.totalMs,
                      s.waitForPollMs, s.pollToPaintMs);
        out << line;
    }
}

void LatencyLog::Applied(std::uint64_t step) {
    AppliedAt(step) = Clock::now();
    m_lastApplied = step;
}

void LatencyLog::Polled() {
    // Later polls of the same step keep the first poll's time. If steps 5 to 7 arrive between two
    // polls, only 7 is followed.
    if (m_lastApplied > m_polledStep) {
        m_polledStep = m_lastApplied;
        m_firstPoll = Clock::now();
    }
}

void LatencyLog::Presented(bool changed) {
    if (changed && m_polledStep > m_presentedStep) {
        m_presentedStep = m_polledStep;
        // Copied because a newer poll may overwrite m_firstPoll before this frame is painted.
        m_presentedPoll = m_firstPoll;
    }
}

void LatencyLog::Painted() {
    if (m_presentedStep <= m_shownStep) return;
    m_shownStep = m_presentedStep;
    // A step older than the ring has no time left to compare with.
    if (m_lastApplied - m_shownStep >= kRing) return;
    const Clock::time_point now = Clock::now();
    const Clock::time_point applied = AppliedAt(m_shownStep);
    // Applied at 0 ms, polled at 7 and painted at 12 gives 12, 7 and 5.
    m_samples.push_back({m_shownStep, Ms(now - applied), Ms(m_presentedPoll - applied), Ms(now - m_presentedPoll)});
}

}  // namespace station::linux_station
