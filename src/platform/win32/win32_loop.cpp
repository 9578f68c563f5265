#include "platform/win32/win32_loop.h"

#include "platform/win32/win32_headers.h"

#include <array>
#include <cstring>

namespace station::win32 {

namespace {

constexpr const char* kLoopWindowClass = "StationEventLoop";

Msg FromReal(const MSG& real) {
    Msg msg;
    msg.message = real.message;
    msg.wParam = real.wParam;
    msg.lParam = real.lParam;
    msg.native = {ToHandle(real.hwnd), real.message, real.wParam, static_cast<std::uint64_t>(real.lParam)};
    return msg;
}

MSG ToReal(const Msg& msg) {
    MSG real{};
    real.hwnd = FromHandle<HWND>(msg.native[0]);
    real.message = static_cast<UINT>(msg.native[1]);
    real.wParam = static_cast<WPARAM>(msg.native[2]);
    real.lParam = static_cast<LPARAM>(msg.native[3]);
    real.time = ::GetMessageTime();
    return real;
}

LRESULT CALLBACK LoopWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* loop = reinterpret_cast<Win32EventLoop*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (loop && (message == WM_TIMER || message == WM_DEVICECHANGE || message == WM_COMMAND ||
                 message == WM_CLOSE)) {
        loop->CallStation(StationMessage(message, wParam, lParam));
        return message == WM_DEVICECHANGE ? TRUE : 0;
    }
    return ::DefWindowProcA(hwnd, message, wParam, lParam);
}

// A key message for the station's window or one of its controls that the
// dialog manager handles: Tab and Shift+Tab move the focus, the arrow keys
// move it within RadioGroup1, Space presses the focused button. Escape and
// Enter are kept from it: it would take Escape for a click of the control
// with the id IDCANCEL (2, which is Button1's id) and Enter for IDOK.
bool ForDialogManager(const MSG& real, HWND dialog) {
    if (!dialog || real.message < WM_KEYFIRST || real.message > WM_KEYLAST) return false;
    if (real.hwnd != dialog && !::IsChild(dialog, real.hwnd)) return false;
    const bool keyOrChar = real.message == WM_KEYDOWN || real.message == WM_KEYUP || real.message == WM_CHAR;
    return !(keyOrChar && (real.wParam == VK_ESCAPE || real.wParam == VK_RETURN));
}

}  // namespace

Msg StationMessage(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
    Msg msg;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    // The device events from DBT_DEVICEARRIVAL to DBT_CUSTOMEVENT carry an
    // event record; the others carry none.
    if (message == WM_DEVICECHANGE && lParam != 0 && wParam >= DBT_DEVICEARRIVAL && wParam <= DBT_CUSTOMEVENT) {
        // The record says how long it is; nothing beyond that is read.
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
        DWORD size = 0;
        std::memcpy(&size, &header->dbch_size, sizeof size);
        msg.record.resize(size);
        if (size > 0) std::memcpy(msg.record.data(), header, size);
    }
    return msg;
}

Win32EventLoop::Win32EventLoop() {
    HINSTANCE instance = ::GetModuleHandleA(nullptr);
    WNDCLASSA cls{};
    cls.lpfnWndProc = LoopWindowProc;
    cls.hInstance = instance;
    cls.lpszClassName = kLoopWindowClass;
    ::RegisterClassA(&cls);  // fails harmlessly when a second loop registers it again
    HWND hwnd = ::CreateWindowExA(0, kLoopWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (hwnd) ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_ownWindow = hwnd;
}

Win32EventLoop::~Win32EventLoop() {
    if (m_ownWindow) ::DestroyWindow(static_cast<HWND>(m_ownWindow));
}

Handle Win32EventLoop::CreateEventA(bool manualReset, bool initialState) {
    return ToHandle(::CreateEventA(nullptr, manualReset, initialState, nullptr));
}

bool Win32EventLoop::SetEvent(Handle event) { return ::SetEvent(FromHandle<HANDLE>(event)) != FALSE; }

bool Win32EventLoop::CloseHandle(Handle handle) { return ::CloseHandle(FromHandle<HANDLE>(handle)) != FALSE; }

std::uint32_t Win32EventLoop::MsgWaitForMultipleObjects(std::uint32_t count, const Handle* handles, bool waitAll,
                                                        std::uint32_t milliseconds, std::uint32_t wakeMask) {
    std::array<HANDLE, MAXIMUM_WAIT_OBJECTS - 1> real{};
    if (count > real.size()) return WAIT_FAILED;
    for (std::uint32_t i = 0; i < count; ++i) real[i] = FromHandle<HANDLE>(handles[i]);
    return ::MsgWaitForMultipleObjects(count, count ? real.data() : nullptr, waitAll, milliseconds, wakeMask);
}

bool Win32EventLoop::PeekMessageA(Msg& msg) {
    MSG real{};
    if (!::PeekMessageA(&real, nullptr, 0, 0, PM_REMOVE)) return false;
    msg = FromReal(real);
    return true;
}

bool Win32EventLoop::GetMessageA(Msg& msg) {
    MSG real{};
    const BOOL result = ::GetMessageA(&real, nullptr, 0, 0);
    if (result == -1) {
        // No message could be taken (the system's own failure): end the
        // application's loop as if asked to quit, with a failing code.
        msg = Msg{};
        msg.message = WM_QUIT;
        msg.wParam = 1;
        return false;
    }
    msg = FromReal(real);
    return result != 0;
}

void Win32EventLoop::TranslateMessage(const Msg& msg) {
    const MSG real = ToReal(msg);
    // The dialog manager translates the keys it is given itself.
    if (ForDialogManager(real, static_cast<HWND>(m_window))) return;
    ::TranslateMessage(&real);
}

void Win32EventLoop::DispatchMessageA(const Msg& msg) {
    MSG real = ToReal(msg);
    if (ForDialogManager(real, static_cast<HWND>(m_window))) {
        if (::IsDialogMessageA(static_cast<HWND>(m_window), &real)) return;
        ::TranslateMessage(&real);
    }
    ::DispatchMessageA(&real);
}

void Win32EventLoop::PostQuitMessage(int exitCode) { ::PostQuitMessage(exitCode); }

void Win32EventLoop::SetTimer(std::uint64_t id, std::uint32_t milliseconds) {
    ::SetTimer(static_cast<HWND>(Window()), static_cast<UINT_PTR>(id), milliseconds, nullptr);
}

void Win32EventLoop::KillTimer(std::uint64_t id) {
    ::KillTimer(static_cast<HWND>(Window()), static_cast<UINT_PTR>(id));
}

void Win32EventLoop::Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

std::uint64_t Win32EventLoop::GetTickCount64() { return ::GetTickCount64(); }

}  // namespace station::win32
