// The window thread's events, waits and message queue.
//
// PeekMessageA and GetMessageA hand the station a Msg whose `native` holds
// the real message (window, message, wParam, lParam); DispatchMessageA
// dispatches that real message, and the window procedures of the station's
// windows turn what they receive into the station's messages and pass them
// to the procedure set with SetWindowProc (see CallStation). Key messages
// for the station's window and its controls go to the dialog manager
// (IsDialogMessageA) instead, in every loop that takes messages through this
// class (the application's and a run's): Tab, Shift+Tab, the arrow keys and
// Space work as in a dialog box; Escape and Enter are dispatched as they are.
#pragma once

#include <cstdint>

#include "platform/event_loop.h"

namespace station::win32 {

class Win32EventLoop final : public EventLoop {
public:
    Win32EventLoop();
    ~Win32EventLoop() override;
    Win32EventLoop(const Win32EventLoop&) = delete;
    Win32EventLoop& operator=(const Win32EventLoop&) = delete;

    // The window that owns Timer2 and receives the station's messages. Until
    // one is set, a hidden message-only window of the loop's own serves.
    void SetWindow(void* hwnd) { m_window = hwnd; }
    void* Window() const { return m_window ? m_window : m_ownWindow; }

    // Hands a message to the station's window procedure (if one is set).
    void CallStation(const Msg& msg) {
        if (m_windowProc) m_windowProc(msg);
    }
    bool HasStationProc() const { return static_cast<bool>(m_windowProc); }

    Handle CreateEventA(bool manualReset, bool initialState) override;
    bool SetEvent(Handle event) override;
    bool CloseHandle(Handle handle) override;
    std::uint32_t MsgWaitForMultipleObjects(std::uint32_t count, const Handle* handles, bool waitAll,
                                            std::uint32_t milliseconds, std::uint32_t wakeMask) override;
    bool PeekMessageA(Msg& msg) override;
    bool GetMessageA(Msg& msg) override;
    void TranslateMessage(const Msg& msg) override;
    void DispatchMessageA(const Msg& msg) override;
    void PostQuitMessage(int exitCode) override;
    void SetTimer(std::uint64_t id, std::uint32_t milliseconds) override;
    void KillTimer(std::uint64_t id) override;
    void Sleep(std::uint32_t milliseconds) override;
    std::uint64_t GetTickCount64() override;

private:
    void* m_window = nullptr;
    void* m_ownWindow = nullptr;
};

// The station's message for a real message that a station window received
// (WM_COMMAND, WM_CLOSE, WM_TIMER and WM_DEVICECHANGE are the ones the
// station acts on). For WM_DEVICECHANGE the event record that lParam points
// to is copied within its own dbch_size.
Msg StationMessage(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam);

}  // namespace station::win32
