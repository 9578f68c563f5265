// The window thread's waits and messages: kernel events, the message queue,
// window timers and the quit message.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/win_types.h"

namespace station {

constexpr std::uint32_t kWAIT_OBJECT_0 = 0;
constexpr std::uint32_t kWAIT_TIMEOUT = 258;
constexpr std::uint32_t kWAIT_FAILED = 0xFFFFFFFFu;
constexpr std::uint32_t kQS_ALLEVENTS = 0xBF;
constexpr std::uint32_t kINFINITE = 0xFFFFFFFFu;

class EventLoop {
public:
    virtual ~EventLoop() = default;

    // Auto-reset or manual-reset event; 0 when it cannot be created.
    virtual Handle CreateEventA(bool manualReset, bool initialState) = 0;
    virtual bool SetEvent(Handle event) = 0;
    virtual bool CloseHandle(Handle handle) = 0;

    // Waits on `count` events (any one), the message queue and a time-out.
    // Returns kWAIT_OBJECT_0 + i for event i, kWAIT_OBJECT_0 + count when
    // messages are waiting, kWAIT_TIMEOUT, or kWAIT_FAILED (for example when
    // a handle is 0 or closed).
    virtual std::uint32_t MsgWaitForMultipleObjects(std::uint32_t count, const Handle* handles, bool waitAll,
                                                    std::uint32_t milliseconds, std::uint32_t wakeMask) = 0;
    // Takes the next message off the queue (PM_REMOVE, no filter).
    virtual bool PeekMessageA(Msg& msg) = 0;
    // Blocks until a message arrives; false when it is WM_QUIT (msg.wParam
    // then holds the exit code).
    virtual bool GetMessageA(Msg& msg) = 0;
    virtual void TranslateMessage(const Msg& msg) = 0;
    // Hands the message to the window procedure set below.
    virtual void DispatchMessageA(const Msg& msg) = 0;
    virtual void PostQuitMessage(int exitCode) = 0;

    // WM_TIMER with WParam `id` every `milliseconds` from now on; setting a
    // running timer again starts a new phase. The form only calls this when
    // a timer goes from disabled to enabled.
    virtual void SetTimer(std::uint64_t id, std::uint32_t milliseconds) = 0;
    virtual void KillTimer(std::uint64_t id) = 0;

    virtual void Sleep(std::uint32_t milliseconds) = 0;
    // Milliseconds since some fixed moment, never going back (GetTickCount64).
    virtual std::uint64_t GetTickCount64() = 0;

    void SetWindowProc(std::function<void(const Msg&)> proc) { m_windowProc = std::move(proc); }

protected:
    std::function<void(const Msg&)> m_windowProc;
};

}  // namespace station
