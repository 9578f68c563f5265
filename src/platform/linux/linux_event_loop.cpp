/*
 * Runs the station's waits by letting Qt process events until a wake condition holds. Event
 * objects are entries in a map under m_eventsMutex, so another thread may set one; SetEvent marks
 * the entry and then wakes the application thread's dispatcher. Timers post ticks into the message
 * queue, which both the wait and GetMessageA look at between rounds of Qt events.
 */
#include "platform/linux/linux_event_loop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace station::linux_station {

LinuxEventLoop::LinuxEventLoop() {
    if (!QCoreApplication::instance()) throw std::logic_error("LinuxEventLoop needs a Qt application object");
}

LinuxEventLoop::~LinuxEventLoop() = default;

Handle LinuxEventLoop::CreateEventA(bool manualReset, bool initialState) {
    std::lock_guard lock(m_eventsMutex);
    // Numbers count up and are not handed back on closing, so a stale handle is not found rather
    // than meeting a newer event.
    const Handle h = m_nextHandle++;
    m_events[h] = Event{initialState, manualReset};
    return h;
}

bool LinuxEventLoop::SetEvent(Handle event) {
    {
        std::lock_guard lock(m_eventsMutex);
        const auto it = m_events.find(event);
        if (it == m_events.end()) return false;
        it->second.signaled = true;
    }
    // Comes after the flag, so that the woken wait finds it set, and outside the lock, which the
    // wait takes to look.
    WakeUp();
    return true;
}

bool LinuxEventLoop::CloseHandle(Handle handle) {
    std::lock_guard lock(m_eventsMutex);
    return m_events.erase(handle) != 0;
}

void LinuxEventLoop::WakeUp() {
    // Names the application's thread, as the caller may be on another one, whose own dispatcher is
    // not the one waiting.
    if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread())) {
        d->wakeUp();
    }
}

void LinuxEventLoop::ProcessQtEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

std::uint32_t LinuxEventLoop::MsgWaitForMultipleObjects(std::uint32_t count, const Handle* handles, bool,
                                                        std::uint32_t milliseconds, std::uint32_t) {
    if (count > 0 && handles == nullptr) return kWAIT_FAILED;
    {
        std::lock_guard lock(m_eventsMutex);
        for (std::uint32_t i = 0; i < count; ++i) {
            // Checked before an event is consumed: one unknown handle fails the call even if an
            // earlier event is signaled.
            if (m_events.count(handles[i]) == 0) return kWAIT_FAILED;
        }
    }
    using Clock = std::chrono::steady_clock;
    const bool noTimeOut = milliseconds == kINFINITE;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(noTimeOut ? 0 : milliseconds);
    std::uint32_t result = kWAIT_TIMEOUT;
    for (;;) {
        {
            std::lock_guard lock(m_eventsMutex);
            bool fired = false;
            for (std::uint32_t i = 0; i < count && !fired; ++i) {
                const auto it = m_events.find(handles[i]);
                if (it == m_events.end()) {
                    // Closed while waiting (by a Qt callback): the wait fails.
                    result = kWAIT_FAILED;
                    fired = true;
                } else if (it->second.signaled) {
                    // Reset under the lock that SetEvent uses, so one wait takes the signal. A
                    // manual-reset event stays set and ends the next wait too.
                    if (!it->second.manualReset) it->second.signaled = false;
                    result = kWAIT_OBJECT_0 + i;
                    fired = true;
                }
            }
            if (fired) break;
        }
        if (HasMessage()) {
            result = kWAIT_OBJECT_0 + count;
            break;
        }
        if (!noTimeOut) {
            // Rounded up: 0.4 ms left becomes 1, where rounding down would report the time-out
            // early. A time-out of 0 ends here on the first pass, before Qt events are processed.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                result = kWAIT_TIMEOUT;
                break;
            }
            m_deadline.start(static_cast<int>(left.count()), Qt::PreciseTimer, &m_waker);
        }
        ProcessQtEvents();
    }
    m_deadline.stop();
    return result;
}

bool LinuxEventLoop::GetMessageA(Msg& msg) {
    while (!HasMessage()) ProcessQtEvents();
    PeekMessageA(msg);
    return msg.message != kWM_QUIT;
}

void LinuxEventLoop::SetTimer(std::uint64_t id, std::uint32_t milliseconds) {
    auto& timer = m_timers[id];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        // Connected on creation alone; connecting again on a restart would post each tick twice.
        QObject::connect(timer.get(), &QTimer::timeout, [this, id] {
            m_queue.PostTimerTick(id);  // like a window timer: one waiting tick at most
        });
    }
    timer->start(static_cast<int>(std::clamp<std::uint32_t>(milliseconds, 1, 0x7FFFFFFF)));
}

void LinuxEventLoop::KillTimer(std::uint64_t id) {
    m_timers.erase(id);
    // A tick queued before the timer was destroyed would otherwise still be waiting for dispatch.
    m_queue.RemoveTimerTicks(id);
}

std::uint64_t LinuxEventLoop::GetTickCount64() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void LinuxEventLoop::Sleep(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace station::linux_station
