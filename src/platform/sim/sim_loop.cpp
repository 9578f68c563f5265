// Virtual time: waits, the message queue, timers and the clock.
#include <algorithm>
#include <chrono>
#include <limits>

#include "platform/sim/sim_platform.h"

namespace station::sim {

namespace {
// As a deadline this means a wait without time-out; as a next time it means that nothing is due.
constexpr std::uint64_t kForever = std::numeric_limits<std::uint64_t>::max();
}

Handle SimEventLoop::CreateEventA(bool manualReset, bool initialState) {
    const Handle h = m_nextHandle++;
    m_events[h] = Event{initialState, manualReset};
    return h;
}

bool SimEventLoop::SetEvent(Handle event) {
    auto it = m_events.find(event);
    if (it == m_events.end()) return false;
    // The signal stays set until a wait takes it, so setting an event before the wait is not lost.
    it->second.signaled = true;
    return true;
}

bool SimEventLoop::CloseHandle(Handle handle) { return m_events.erase(handle) != 0; }

void SimEventLoop::End() {
    if (!m_ended) {
        // The flag is set before the callback, so onEnd runs once even if it leads back here. The
        // throw happens on every call.
        m_ended = true;
        if (onEnd) onEnd();
    }
    throw SimulationEnded{};
}

bool SimEventLoop::Advance(std::uint64_t deadline) {
    std::uint64_t next = kForever;
    for (const TimeSource* s : sources) {
        // An overdue source counts as due now, so time never runs backwards.
        if (const auto t = s->NextTime()) next = std::min(next, std::max(*t, now));
    }
    for (const auto& [id, timer] : m_timers) next = std::min(next, timer.nextDue);
    const std::uint64_t target = std::min(next, deadline);
    // With nothing due and no deadline the wait could never finish, so the session ends. Things
    // due exactly at endTime still happen.
    if (target == kForever || (endTime && target > *endTime)) End();
    now = std::max(now, target);
    // Something due exactly at the deadline still runs. Only a later one leaves the clock at the
    // deadline with nothing done.
    if (next > deadline) return false;
    for (TimeSource* s : sources) {
        // The time is asked again, because a source that ran earlier in this loop may have changed
        // it.
        const auto t = s->NextTime();
        if (t && *t <= now) s->RunDue(now);
    }
    for (auto& [id, timer] : m_timers) {
        if (timer.nextDue > now) continue;
        // One tick is posted however many periods have passed, and the next due time keeps to the
        // timer's own grid: due 100, period 50 and now 230 give one tick and then 250.
        m_queue.PostTimerTick(id);
        while (timer.nextDue <= now) timer.nextDue += timer.period;
    }
    return true;
}

std::uint32_t SimEventLoop::MsgWaitForMultipleObjects(std::uint32_t count, const Handle* handles, bool,
                                                      std::uint32_t milliseconds, std::uint32_t) {
    if (count > 0 && failWaits) return kWAIT_FAILED;
    // Checking every handle first also keeps the indexing below from creating events for unknown
    // handles.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (m_events.count(handles[i]) == 0) return kWAIT_FAILED;
    }
    const std::uint64_t deadline = milliseconds == kINFINITE ? kForever : now + milliseconds;
    for (;;) {
        // The lowest signaled handle wins, then a waiting message, then the time-out. As these are
        // tested before time moves, a wait of 0 ms only polls.
        for (std::uint32_t i = 0; i < count; ++i) {
            Event& e = m_events[handles[i]];
            if (e.signaled) {
                // An auto-reset event is used up by the wait that reports it; a manual one stays
                // signaled.
                if (!e.manualReset) e.signaled = false;
                return kWAIT_OBJECT_0 + i;
            }
        }
        if (HasMessage()) return kWAIT_OBJECT_0 + count;
        if (now >= deadline) return kWAIT_TIMEOUT;
        Advance(deadline);
    }
}

bool SimEventLoop::GetMessageA(Msg& msg) {
    while (!PeekMessageA(msg)) Advance(kForever);
    // False tells the caller's message loop to stop.
    return msg.message != kWM_QUIT;
}

void SimEventLoop::SetTimer(std::uint64_t id, std::uint32_t milliseconds) {
    // A period of 0 would keep the catch-up loop in Advance running for ever. Setting an existing
    // id starts its period afresh.
    const std::uint64_t period = std::max<std::uint32_t>(milliseconds, 1);
    m_timers[id] = TimerState{period, now + period};
}

void SimEventLoop::KillTimer(std::uint64_t id) {
    m_timers.erase(id);
    // A tick already waiting in the queue goes with the timer.
    m_queue.RemoveTimerTicks(id);
}

void SimEventLoop::Sleep(std::uint32_t milliseconds) {
    // Sources act and ticks are queued during the sleep, but no message is taken out. Advance
    // stops at each event, hence the loop.
    const std::uint64_t until = now + milliseconds;
    while (now < until) Advance(until);
}

SYSTEMTIME SimClock::GetLocalTime() {
    using namespace std::chrono;
    const sys_days day = year_month_day{year{start.wYear}, month{start.wMonth}, std::chrono::day{start.wDay}};
    const auto startTime = day + hours{start.wHour} + minutes{start.wMinute} + seconds{start.wSecond};
    const auto t = startTime + milliseconds{m_loop.now};
    // Splitting at the day boundary carries the date: a start of 23:59:59 with now at 1500 gives
    // 00:00:00.500 on the next day.
    const sys_days d = floor<days>(t);
    const year_month_day ymd{d};
    const hh_mm_ss hms{floor<milliseconds>(t - d)};
    SYSTEMTIME s;
    s.wYear = static_cast<std::uint16_t>(static_cast<int>(ymd.year()));
    s.wMonth = static_cast<std::uint16_t>(static_cast<unsigned>(ymd.month()));
    s.wDay = static_cast<std::uint16_t>(static_cast<unsigned>(ymd.day()));
    // c_encoding counts from Sunday as 0, as SYSTEMTIME does.
    s.wDayOfWeek = static_cast<std::uint16_t>(weekday{d}.c_encoding());
    s.wHour = static_cast<std::uint16_t>(hms.hours().count());
    s.wMinute = static_cast<std::uint16_t>(hms.minutes().count());
    s.wSecond = static_cast<std::uint16_t>(hms.seconds().count());
    s.wMilliseconds = static_cast<std::uint16_t>(hms.subseconds().count());
    return s;
}

void TeeCanvas::FillRect(Rect r, Color brush) {
    // Targets draw in list order and are not tested for null, so each pointer must stay valid
    // while it is listed.
    for (Canvas* c : targets) c->FillRect(r, brush);
}
void TeeCanvas::Ellipse(Rect r, Color pen, int penWidth, Color brush) {
    for (Canvas* c : targets) c->Ellipse(r, pen, penWidth, brush);
}
void TeeCanvas::Line(Point from, Point to, Color pen, int penWidth) {
    for (Canvas* c : targets) c->Line(from, to, pen, penWidth);
}
void TeeCanvas::TextOut(Point p, std::string_view text, int pointSize, Color font, Color background) {
    for (Canvas* c : targets) c->TextOut(p, text, pointSize, font, background);
}
void TeeCanvas::CopyBlock(Point dest, Picture picture, Rect from) {
    for (Canvas* c : targets) c->CopyBlock(dest, picture, from);
}

}  // namespace station::sim
