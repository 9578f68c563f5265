// A window thread's message queue as the platforms without one of their own
// (the simulation, Linux) keep it: posted messages in order, the quit
// message only once nothing else waits, and at most one tick of a timer
// waiting at a time.
#pragma once

#include <algorithm>
#include <deque>

#include "platform/event_loop.h"
#include "platform/win_types.h"

namespace station {

class MessageQueue {
public:
    void Post(Msg msg) { m_queue.push_back(std::move(msg)); }
    void PostQuit(int exitCode) {
        m_quitPending = true;
        m_quitCode = exitCode;
    }
    // A WM_TIMER for `id`, unless one is already waiting.
    void PostTimerTick(std::uint64_t id) {
        if (std::any_of(m_queue.begin(), m_queue.end(), [id](const Msg& m) { return IsTick(m, id); })) return;
        Msg tick;
        tick.message = kWM_TIMER;
        tick.wParam = id;
        m_queue.push_back(std::move(tick));
    }
    // A killed timer's waiting tick goes with it.
    void RemoveTimerTicks(std::uint64_t id) {
        std::erase_if(m_queue, [id](const Msg& m) { return IsTick(m, id); });
    }
    bool HasMessage() const { return !m_queue.empty() || m_quitPending; }
    std::size_t Size() const { return m_queue.size(); }
    bool Take(Msg& msg) {
        if (!m_queue.empty()) {
            msg = std::move(m_queue.front());
            m_queue.pop_front();
            return true;
        }
        if (!m_quitPending) return false;
        m_quitPending = false;
        msg = Msg{};
        msg.message = kWM_QUIT;
        msg.wParam = static_cast<std::uint64_t>(static_cast<std::int64_t>(m_quitCode));
        return true;
    }

private:
    static bool IsTick(const Msg& m, std::uint64_t id) { return m.message == kWM_TIMER && m.wParam == id; }
    std::deque<Msg> m_queue;
    bool m_quitPending = false;
    int m_quitCode = 0;
};

// The part of an event loop that the platforms without a queue of their own
// share: messages are posted to and taken from a MessageQueue and handed to
// the window procedure directly.
class QueuedEventLoop : public EventLoop {
public:
    bool PeekMessageA(Msg& msg) override { return m_queue.Take(msg); }
    void TranslateMessage(const Msg&) override {}
    void DispatchMessageA(const Msg& msg) override {
        if (m_windowProc) m_windowProc(msg);
    }
    void PostQuitMessage(int exitCode) override { m_queue.PostQuit(exitCode); }

    // A message from the operator or a device, as the window receives it.
    void PostMessage(Msg msg) { m_queue.Post(std::move(msg)); }
    std::size_t QueuedMessages() const { return m_queue.Size(); }

protected:
    bool HasMessage() const { return m_queue.HasMessage(); }
    MessageQueue m_queue;
};

}  // namespace station
