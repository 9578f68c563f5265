// The window thread's waits and messages on top of Qt's event loop.
//
// The station's own message queue lives here; the Qt side (widget signals,
// socket notifiers, timers) only ever posts into it. The station's handlers
// run from DispatchMessageA alone, so a wait inside a handler (the service
// loop of a run) nests safely: it processes Qt events until one of its wake
// conditions holds, and Qt's callbacks never call back into the station.
#pragma once

#include <QBasicTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/event_loop.h"
#include "platform/message_queue.h"

namespace station::linux_station {

class LinuxEventLoop final : public QueuedEventLoop {
public:
    // Needs a QCoreApplication (or QApplication) to exist.
    LinuxEventLoop();
    ~LinuxEventLoop() override;

    Handle CreateEventA(bool manualReset, bool initialState) override;
    // Thread-safe: wakes a wait in progress.
    bool SetEvent(Handle event) override;
    bool CloseHandle(Handle handle) override;
    std::uint32_t MsgWaitForMultipleObjects(std::uint32_t count, const Handle* handles, bool waitAll,
                                            std::uint32_t milliseconds, std::uint32_t wakeMask) override;
    bool GetMessageA(Msg& msg) override;
    void SetTimer(std::uint64_t id, std::uint32_t milliseconds) override;
    void KillTimer(std::uint64_t id) override;
    void Sleep(std::uint32_t milliseconds) override;
    std::uint64_t GetTickCount64() override;

    bool TimerRunning(std::uint64_t id) const { return m_timers.count(id) != 0; }

private:
    struct Event {
        bool signaled = false;
        bool manualReset = false;
    };
    // Processes Qt events once, blocking until at least one arrives.
    void ProcessQtEvents();
    void WakeUp();

    mutable std::mutex m_eventsMutex;
    std::map<Handle, Event> m_events;
    Handle m_nextHandle = 0x100;

    std::map<std::uint64_t, std::unique_ptr<QTimer>> m_timers;
    // Wakes a wait with a time-out: a bare timer whose event only ends the
    // wait (cheaper, 50 times a second, than a QTimer and its signal).
    struct Waker final : QObject {
        void timerEvent(QTimerEvent*) override {}
    };
    Waker m_waker;
    QBasicTimer m_deadline;
};

}  // namespace station::linux_station
