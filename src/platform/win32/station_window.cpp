/*
 * Builds native Win32 windows from the form's control models and keeps the two in step. Attach
 * creates the main window and its controls; after that FormChanged compares each model with the
 * copy last shown and passes the differences to the windows, then invalidates the parts of the
 * picture that changed. Input goes the other way: HandleMain turns clicks, timer ticks, device
 * changes and closing into messages for the station through the loop. The window procedures find
 * their object through one static pointer, and painting reads the shown copies rather than the
 * models. A timer can save a screenshot and close the window.
 */
#include "platform/win32/station_window.h"

#include "platform/win32/win32_headers.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>

#include "platform/win32/resource.h"
#include "platform/window_placement.h"
#include "view/bitmap.h"

namespace station::win32 {

// Windows calls the window procedures as plain functions with no object argument, so they reach
// the window through this pointer. A second StationWindow would take it over, and the destructor
// clears it only while it is still its own.
StationWindow* StationWindow::s_instance = nullptr;

namespace {

constexpr const char* kMainClass = "StationForm";
constexpr const char* kPanelClass = "StationPanel";
constexpr const char* kImageClass = "StationImage";
constexpr const char* kFontFace = "MS Sans Serif";
// Radio item i gets the id 1000 + i, and HandleMain subtracts the base again to get the item
// index.
constexpr int kFirstRadioItemId = 1000;
constexpr int kFirstOtherId = 100;

// The outer frame of the main window as designed (see MainWindowPlace).
constexpr int kMainLeft = 192;
constexpr int kMainTop = 114;
constexpr int kMainWidth = 940;
constexpr int kMainHeight = 661;

HWND AsHwnd(void* p) { return static_cast<HWND>(p); }

// The designed place when the whole window fits the work area of the monitor
// nearest to it, otherwise moved into view (window_placement.h).
ScreenPoint MainWindowPlace() {
    const ScreenRect designed{kMainLeft, kMainTop, kMainWidth, kMainHeight};
    // A RECT holds edges, not sizes: right is 192 + 940 = 1132 and bottom is 114 + 661 = 775.
    const RECT rect{kMainLeft, kMainTop, kMainLeft + kMainWidth, kMainTop + kMainHeight};
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!::GetMonitorInfoA(::MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST), &info)) return {kMainLeft, kMainTop};
    const RECT& work = info.rcWork;
    // The work area is turned from edges back into a position and a size. Its left and top need
    // not be 0, for instance beside a docked taskbar or on a second monitor, so they are passed
    // along.
    return PlaceWindow(designed, {work.left, work.top, work.right - work.left, work.bottom - work.top});
}

// The named controls get the ids that HandleMain looks for in WM_COMMAND. The others get 100 plus
// their position in m_controls, which only has to tell them apart.
int ControlIdOf(const Control& c, int index) {
    if (c.name == "RadioGroup1") return static_cast<int>(kIdRadioGroup1);
    if (c.name == "Button1") return static_cast<int>(kIdButton1);
    if (c.name == "CheckBox1") return static_cast<int>(kIdCheckBox1);
    if (c.name == "Button2") return static_cast<int>(kIdButton2);
    return kFirstOtherId + index;
}

bool SameFont(const Font& a, const Font& b) {
    return a.heightPx == b.heightPx && a.bold == b.bold && a.color == b.color;
}

// Memo text with Windows line ends.
std::string WithCrLf(const std::string& text) {
    // An edit control breaks lines only at "\r\n". A "\n" that already follows "\r" is left alone,
    // so "a\nb\r\nc" becomes "a\r\nb\r\nc" and converting twice changes nothing more.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

}  // namespace

struct WindowProcs {
    static LRESULT CALLBACK Main(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        StationWindow* self = StationWindow::s_instance;
        // Messages also arrive while CreateWindowExA is still running, before m_main is set, and
        // during DestroyWindow, after Destroy has cleared it. Both get the default handling and
        // never reach the station.
        if (!self || !self->m_main || hwnd != self->m_main) return ::DefWindowProcA(hwnd, message, wParam, lParam);
        try {
            return self->HandleMain(message, wParam, lParam);
        } catch (const std::exception& e) {
            // The box runs its own message loop, so this message is answered only once the box is
            // closed, and other messages can come through this procedure meanwhile.
            self->ShowErrorBox(self->m_form ? self->m_form->applicationTitle : "station", WithFullStop(e.what()));
            return 0;
        } catch (...) {
            // Nothing must unwind through the system's frames.
            std::terminate();
        }
    }

    static LRESULT CALLBACK Panel(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        StationWindow* self = StationWindow::s_instance;
        if (message == WM_PAINT && self) {
            if (StationWindow::Native* n = self->FindNative(hwnd)) {
                self->PaintPanel(*n);
                return 0;
            }
        }
        // PaintPanel fills the whole client area itself, so erasing first would only flicker.
        if (message == WM_ERASEBKGND) return 1;
        return ::DefWindowProcA(hwnd, message, wParam, lParam);
    }

    static LRESULT CALLBACK Image(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        StationWindow* self = StationWindow::s_instance;
        if (message == WM_PAINT && self) {
            // Only the part asked for: after a tick that is what the surface
            // reported as changed.
            PAINTSTRUCT ps;
            HDC dc = ::BeginPaint(hwnd, &ps);
            // The surface and the client area share the same origin, so one pair of coordinates
            // serves as both source and destination. The memory DC holds the picture as of the
            // last Present, which FormChanged calls before it invalidates anything.
            const RECT& r = ps.rcPaint;
            ::BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, static_cast<HDC>(self->m_canvas.Dc()),
                     r.left, r.top, SRCCOPY);
            ::EndPaint(hwnd, &ps);
            return 0;
        }
        if (message == WM_ERASEBKGND) return 1;  // the picture covers it all
        return ::DefWindowProcA(hwnd, message, wParam, lParam);
    }

    // A group box paints only its frame and caption; its inside is filled
    // here, since the main window does not paint beneath its children.
    static LRESULT CALLBACK GroupBox(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        StationWindow* self = StationWindow::s_instance;
        if (!self) return ::DefWindowProcA(hwnd, message, wParam, lParam);
        if (message == WM_ERASEBKGND) {
            if (StationWindow::Native* n = self->FindNative(hwnd)) {
                RECT rc;
                ::GetClientRect(hwnd, &rc);
                ::FillRect(reinterpret_cast<HDC>(wParam), &rc, static_cast<HBRUSH>(self->BrushFor(n->shown.color)));
                return 1;
            }
        }
        // All other messages go to the button class's own procedure, saved when CreateControl
        // replaced it; it draws the frame and the caption.
        return ::CallWindowProcA(reinterpret_cast<WNDPROC>(self->m_groupBoxProc), hwnd, message, wParam, lParam);
    }

    // A thread timer repeats until it is killed, so it is killed first to make it fire once.
    static void CALLBACK QuitTimer(HWND, UINT, UINT_PTR id, DWORD) {
        ::KillTimer(nullptr, id);
        if (StationWindow* self = StationWindow::s_instance) {
            // Cleared before QuitNow runs, because QuitNow may start a new timer and store its id
            // here.
            self->m_quitTimer = 0;
            self->QuitNow();
        }
    }

    // Stops at the first visible window of class "#32770", the system's dialog class, which
    // message boxes use too. A longer class name is cut to 15 characters and so cannot match by
    // accident.
    static BOOL CALLBACK FindErrorBox(HWND hwnd, LPARAM result) {
        char cls[16] = {};
        ::GetClassNameA(hwnd, cls, sizeof cls);
        if (std::string(cls) == "#32770" && ::IsWindowVisible(hwnd)) {
            *reinterpret_cast<HWND*>(result) = hwnd;
            return FALSE;
        }
        return TRUE;
    }
};

StationWindow::StationWindow(Win32EventLoop& loop, GdiCanvas& canvas) : m_loop(loop), m_canvas(canvas) {
    s_instance = this;
}

StationWindow::~StationWindow() {
    // The windows go first: the controls still use the cached fonts, which may be deleted only
    // when nothing draws with them.
    Destroy();
    for (auto& [key, font] : m_fonts) ::DeleteObject(font);
    for (auto& [key, brush] : m_brushes) ::DeleteObject(brush);
    if (s_instance == this) s_instance = nullptr;
}

// May be called more than once, as by main and then by the destructor; the second call finds
// nothing to destroy. Destroying the main window destroys its children too, so their handles are
// simply dropped.
void StationWindow::Destroy() {
    if (m_main) {
        HWND main = AsHwnd(m_main);
        m_loop.SetWindow(nullptr);
        // Cleared before DestroyWindow so that the messages sent during destruction take the
        // default path in WindowProcs::Main.
        m_main = nullptr;
        ::DestroyWindow(main);
    }
    m_image = nullptr;
    m_controls.clear();
}

// Keeps pointers to the form and to its controls, so the form must stay alive for as long as
// messages are handled or FormChanged is called. The main window has to exist before the controls,
// since it is their parent.
void StationWindow::Attach(TForm1& form) {
    m_form = &form;
    HINSTANCE instance = ::GetModuleHandleA(nullptr);

    WNDCLASSA main{};
    main.style = CS_DBLCLKS;
    main.lpfnWndProc = WindowProcs::Main;
    main.hInstance = instance;
    // The program's icon (station.rc), or the system's when a program built
    // without it makes the window.
    main.hIcon = ::LoadIconA(instance, MAKEINTRESOURCEA(IDI_STATION));
    if (!main.hIcon) main.hIcon = ::LoadIconA(nullptr, MAKEINTRESOURCEA(32512));  // IDI_APPLICATION
    main.hCursor = ::LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
    // Windows expects a system colour index plus one here, so that index 0 is not mistaken for no
    // brush.
    main.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    main.lpszClassName = kMainClass;
    ::RegisterClassA(&main);

    WNDCLASSA panel{};
    panel.lpfnWndProc = WindowProcs::Panel;
    panel.hInstance = instance;
    panel.hCursor = ::LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
    panel.lpszClassName = kPanelClass;
    ::RegisterClassA(&panel);

    WNDCLASSA image{};
    image.lpfnWndProc = WindowProcs::Image;
    image.hInstance = instance;
    image.hCursor = ::LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
    image.lpszClassName = kImageClass;
    ::RegisterClassA(&image);

    m_mainCaption = form.caption;
    const ScreenPoint place = MainWindowPlace();
    // Created without WS_VISIBLE, so the window stays hidden while its controls are built, until
    // ShowMainWindow.
    HWND hwnd = ::CreateWindowExA(0, kMainClass, m_mainCaption.c_str(),
                                  WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, place.x, place.y, kMainWidth, kMainHeight,
                                  nullptr, nullptr, instance, nullptr);
    if (!hwnd) throw std::runtime_error("Cannot create the main window");
    m_main = hwnd;
    m_loop.SetWindow(hwnd);
    ::SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(Font{})), FALSE);

    const std::vector<const Control*> controls = form.AllControls();
    // Sized once before any control is created: CreateControl works out a control's index from its
    // address in this vector, so the elements must not move meanwhile.
    m_controls.resize(controls.size());
    for (std::size_t i = 0; i < controls.size(); ++i) {
        m_controls[i].model = controls[i];
        CreateControl(m_controls[i]);
    }
    // The controls were created hidden and in the default font. The first Mirror gives them their
    // font, check marks and enabled state, and then shows the visible ones.
    for (Native& n : m_controls) Mirror(n);
}

void StationWindow::CreateControl(Native& n) {
    const Control& c = *n.model;
    HINSTANCE instance = ::GetModuleHandleA(nullptr);
    // The position of n in m_controls by pointer subtraction, so n must be an element of that
    // vector and not a copy.
    const int index = static_cast<int>(&n - m_controls.data());
    const auto id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlIdOf(c, index)));
    // Every control starts a group of its own for the dialog manager (arrow
    // keys stay on it), except RadioGroup1's items after the first, which
    // share their group; WS_TABSTOP marks the focus stops, in the window's
    // order: the mode, Start, the check box.
    const DWORD child = WS_CHILD | WS_CLIPSIBLINGS | WS_GROUP;
    const auto make = [&](const char* cls, const char* text, DWORD style, int x, int y, int w, int h, HMENU menu) {
        HWND hwnd = ::CreateWindowExA(0, cls, text, child | style, x, y, w, h, AsHwnd(m_main), menu, instance, nullptr);
        if (!hwnd) throw std::runtime_error("Cannot create the control " + c.name);
        return hwnd;
    };

    switch (c.kind) {
    case ControlKind::RadioGroup: {
        n.hwnd = make("BUTTON", c.caption.c_str(), BS_GROUPBOX, c.left, c.top, c.width, c.height, nullptr);
        // The group box keeps its button class, but its messages now pass through
        // WindowProcs::GroupBox first; the replaced procedure is kept for everything that one does
        // not handle.
        m_groupBoxProc = reinterpret_cast<void*>(::SetWindowLongPtrA(
            AsHwnd(n.hwnd), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WindowProcs::GroupBox)));
        // The items share the group's inner height below its caption, the
        // way the class library arranges a one-column radio group.
        HDC dc = ::GetDC(AsHwnd(m_main));
        // The font is selected only to measure its height; the old one is put back before the DC
        // is released.
        HGDIOBJ old = ::SelectObject(dc, FontFor(c.font));
        TEXTMETRICA tm{};
        ::GetTextMetricsA(dc, &tm);
        ::SelectObject(dc, old);
        ::ReleaseDC(AsHwnd(m_main), dc);
        // At least 1, so that a group without items does not divide by zero.
        const int count = std::max<int>(1, static_cast<int>(c.items.size()));
        // For example, a height of 107, a text height of 13 and 3 items give inner = 89,
        // itemHeight = 29 and a remainder of 2, half of which goes on top: topMargin = 13 + 1 + 1
        // = 15. The items then start 15, 44 and 73 pixels below the top of the group.
        const int inner = c.height - tm.tmHeight - 5;
        const int itemHeight = inner / count;
        const int topMargin = tm.tmHeight + 1 + (inner % count) / 2;
        // The items lie above the group box, first item first: that is also
        // the order in which the dialog manager walks them.
        HWND after = HWND_TOP;
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            const auto itemId = reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstRadioItemId + static_cast<int>(i)));
            // The items are children of the main window, not of the group box, so their places
            // include the group's own left and top, and their clicks arrive in HandleMain.
            HWND item = make("BUTTON", c.items[i].c_str(), BS_RADIOBUTTON, c.left + 8,
                             c.top + topMargin + static_cast<int>(i) * itemHeight, c.width - 10 - 8, itemHeight,
                             itemId);
            if (i > 0) ::SetWindowLongA(item, GWL_STYLE, ::GetWindowLongA(item, GWL_STYLE) & ~WS_GROUP);
            ::SetWindowPos(item, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            after = item;
            n.items.push_back(item);
        }
        break;
    }
    case ControlKind::Button:
        n.hwnd = make("BUTTON", c.caption.c_str(), BS_PUSHBUTTON | WS_TABSTOP, c.left, c.top, c.width, c.height, id);
        break;
    case ControlKind::CheckBox:
        // BS_CHECKBOX, like BS_RADIOBUTTON above, does not change its own mark on a click.
        // HandleMain tells the station about the click, and the mark follows the model through
        // Mirror.
        n.hwnd = make("BUTTON", c.caption.c_str(), BS_CHECKBOX | WS_TABSTOP, c.left, c.top, c.width, c.height, id);
        break;
    case ControlKind::Label:
        n.hwnd = make("STATIC", c.caption.c_str(), SS_LEFT | SS_NOPREFIX, c.left, c.top, c.width, c.height, id);
        break;
    case ControlKind::Panel:
        n.hwnd = make(kPanelClass, c.caption.c_str(), 0, c.left, c.top, c.width, c.height, id);
        break;
    case ControlKind::Image:
        // Only Image1 is a window; the other pictures are drawing sources.
        if (c.name == "Image1") {
            n.hwnd = make(kImageClass, "", 0, c.left, c.top, c.width, c.height, id);
            m_image = n.hwnd;
        }
        break;
    case ControlKind::Memo: {
        const DWORD scroll = c.name == "Memo1" ? WS_HSCROLL | WS_VSCROLL : 0;
        // Not made through the helper above, which passes no extended style; the sunken edge needs
        // WS_EX_CLIENTEDGE.
        n.hwnd = ::CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", WithCrLf(c.caption).c_str(),
                                   child | scroll | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL, c.left, c.top,
                                   c.width, c.height, AsHwnd(m_main), id, instance, nullptr);
        break;
    }
    case ControlKind::Timer:
        break;
    }
}

// Brings one control's windows in line with its model by comparing it with n.shown, the copy from
// the last call, and making a system call only where they differ. The first call applies font,
// marks, enabled state and visibility regardless; caption and place were already set at creation.
void StationWindow::Mirror(Native& n) {
    const Control& m = *n.model;
    Control& s = n.shown;
    HWND hwnd = AsHwnd(n.hwnd);
    // Timers and the pictures other than Image1 have no window, so there is nothing to update.
    if (!hwnd) return;
    const bool first = !n.mirrored;
    // A radio group consists of its box and one window per item, and changes of font, state or
    // visibility must reach all of them.
    const auto everyWindow = [&](auto&& f) {
        f(hwnd);
        for (void* item : n.items) f(AsHwnd(item));
    };
    bool repaint = false;

    if (first || !SameFont(m.font, s.font)) {
        // A change of colour alone needs no new font object, only the repaint below, since colour
        // is applied while painting.
        if (first || m.font.heightPx != s.font.heightPx || m.font.bold != s.font.bold) {
            n.font = FontFor(m.font);
            everyWindow([&](HWND w) { ::SendMessageA(w, WM_SETFONT, reinterpret_cast<WPARAM>(n.font), TRUE); });
        }
        repaint = true;
    }
    if (first || m.color != s.color) repaint = true;
    if (first || m.left != s.left || m.top != s.top || m.width != s.width || m.height != s.height) {
        if (!first) ::MoveWindow(hwnd, m.left, m.top, m.width, m.height, TRUE);
    }
    if (!first && m.caption != s.caption) {
        const std::string text = m.kind == ControlKind::Memo ? WithCrLf(m.caption) : m.caption;
        ::SetWindowTextA(hwnd, text.c_str());
        if (m.kind == ControlKind::Panel) repaint = true;
    }
    if (!first && m.items != s.items) {
        for (std::size_t i = 0; i < n.items.size() && i < m.items.size(); ++i) {
            ::SetWindowTextA(AsHwnd(n.items[i]), m.items[i].c_str());
        }
    }
    if (m.kind == ControlKind::RadioGroup && (first || m.itemIndex != s.itemIndex)) {
        // The group's one focus stop is its checked item (the first one while
        // none is checked), so Tab comes back to the chosen mode.
        const int stop = m.itemIndex >= 0 && m.itemIndex < static_cast<int>(n.items.size()) ? m.itemIndex : 0;
        for (std::size_t i = 0; i < n.items.size(); ++i) {
            HWND item = AsHwnd(n.items[i]);
            // With an itemIndex of -1 no item matches, so every mark is cleared.
            const WPARAM state = static_cast<int>(i) == m.itemIndex ? BST_CHECKED : BST_UNCHECKED;
            ::SendMessageA(item, BM_SETCHECK, state, 0);
            const LONG style = ::GetWindowLongA(item, GWL_STYLE);
            ::SetWindowLongA(item, GWL_STYLE, static_cast<int>(i) == stop ? style | WS_TABSTOP : style & ~WS_TABSTOP);
        }
    }
    if (m.kind == ControlKind::CheckBox && (first || m.checked != s.checked)) {
        ::SendMessageA(hwnd, BM_SETCHECK, m.checked ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    if (first || m.enabled != s.enabled) {
        everyWindow([&](HWND w) { ::EnableWindow(w, m.enabled ? TRUE : FALSE); });
    }
    if (repaint && !first) everyWindow([](HWND w) { ::InvalidateRect(w, nullptr, TRUE); });
    const bool showChanged = first || m.visible != s.visible;
    // PaintPanel, the group box fill and WM_CTLCOLORSTATIC take their colours from n.shown, so the
    // copy is updated before the windows are shown and start to paint.
    s = m;
    n.mirrored = true;
    if (showChanged) everyWindow([&](HWND w) { ::ShowWindow(w, m.visible ? SW_SHOWNA : SW_HIDE); });
}

// A radio item leads to the entry of its group, so the items take the group's colours. Returns
// null for a window that is not in the list, such as one still being created.
StationWindow::Native* StationWindow::FindNative(void* hwnd) {
    for (Native& n : m_controls) {
        if (n.hwnd == hwnd) return &n;
        for (void* item : n.items) {
            if (item == hwnd) return &n;
        }
    }
    return nullptr;
}

// Makes one font for each pair of height and weight and keeps it until the destructor, so callers
// must not delete the result. Colour is not part of the key because a GDI font has none.
void* StationWindow::FontFor(const Font& font) {
    const auto key = std::make_pair(font.heightPx, font.bold);
    auto it = m_fonts.find(key);
    if (it != m_fonts.end()) return it->second;
    // A negative height asks for the height of the characters; a positive one would mean the whole
    // cell and give smaller text.
    HFONT f = ::CreateFontA(-font.heightPx, 0, 0, 0, font.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                            DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                            DEFAULT_PITCH | FF_DONTCARE, kFontFace);
    m_fonts[key] = f;
    return f;
}

unsigned long StationWindow::ColorRef(Color color) const {
    // The button face is the system's colour, as the class library shows it.
    if (color == clBtnFace) return ::GetSysColor(COLOR_BTNFACE);
    // Color holds 0xRRGGBB while a COLORREF has red in its lowest byte: 0x336699 becomes 0x996633.
    return RGB((color.rgb >> 16) & 0xFF, (color.rgb >> 8) & 0xFF, color.rgb & 0xFF);
}

// The brush stays owned by the cache. WM_CTLCOLORSTATIC hands it to Windows, which uses it after
// the call returns and does not delete it.
void* StationWindow::BrushFor(Color color) {
    auto it = m_brushes.find(color.rgb);
    if (it != m_brushes.end()) return it->second;
    HBRUSH b = ::CreateSolidBrush(ColorRef(color));
    m_brushes[color.rgb] = b;
    return b;
}

void StationWindow::PaintPanel(Native& n) {
    HWND hwnd = AsHwnd(n.hwnd);
    const Control& c = n.shown;
    PAINTSTRUCT ps;
    // BeginPaint also marks the area as painted; without it Windows would keep sending WM_PAINT.
    HDC dc = ::BeginPaint(hwnd, &ps);
    RECT rc;
    ::GetClientRect(hwnd, &rc);
    ::FillRect(dc, &rc, static_cast<HBRUSH>(BrushFor(c.color)));
    ::DrawEdge(dc, &rc, BDR_RAISEDINNER, BF_RECT);
    if (!c.caption.empty()) {
        HGDIOBJ old = ::SelectObject(dc, n.font ? n.font : FontFor(c.font));
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, ColorRef(c.font.color));
        ::DrawTextA(dc, c.caption.c_str(), static_cast<int>(c.caption.size()), &rc,
                    DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        ::SelectObject(dc, old);
    }
    ::EndPaint(hwnd, &ps);
}

// Turns window messages into calls of the station. A case that breaks out falls through to
// DefWindowProcA at the end, while one that returns has dealt with the message completely.
std::intptr_t StationWindow::HandleMain(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    HWND main = AsHwnd(m_main);
    switch (message) {
    case WM_COMMAND: {
        if (HIWORD(wParam) != BN_CLICKED || !m_form) break;
        const int id = LOWORD(wParam);
        Msg msg;
        msg.message = kWM_COMMAND;
        // Sixteen ids are taken as radio items, 1000 to 1015; id 1002, for example, is reported as
        // item 2 of RadioGroup1.
        if (id >= kFirstRadioItemId && id < kFirstRadioItemId + 16) {
            msg.wParam = kIdRadioGroup1;
            msg.lParam = id - kFirstRadioItemId;
        } else if (id == static_cast<int>(kIdButton1) || id == static_cast<int>(kIdButton2)) {
            msg.wParam = static_cast<std::uint64_t>(id);
        } else if (id == static_cast<int>(kIdCheckBox1)) {
            msg.wParam = kIdCheckBox1;
            msg.lParam = m_form->CheckBox1.checked ? 0 : 1;  // a click toggles the box
        } else {
            break;
        }
        m_loop.CallStation(msg);
        return 0;
    }
    case WM_NEXTDLGCTL: {
        // Sent by the dialog manager (IsDialogMessage) for Tab and Shift+Tab:
        // the main window is no dialog, so it moves the focus itself, from
        // the focused control (or from the start when the focus is on no
        // control that can take it).
        HWND from = ::GetFocus();
        if (!from || from == main || !::IsChild(main, from) || !::IsWindowVisible(from) || !::IsWindowEnabled(from)) {
            from = nullptr;
        }
        // When the low word of lParam is set, wParam is the handle of the control to focus.
        // Otherwise wParam is a direction: 0 for the next stop, anything else for the previous
        // one.
        HWND to = LOWORD(lParam) ? reinterpret_cast<HWND>(wParam) : ::GetNextDlgTabItem(main, from, wParam != 0);
        if (to && ::IsChild(main, to)) ::SetFocus(to);
        return 0;
    }
    case WM_ACTIVATE:
        // As a dialog does: the focused control is remembered when the window
        // is left and given the focus again when it comes back (the first
        // focus stop the first time).
        if (LOWORD(wParam) == WA_INACTIVE) {
            HWND focus = ::GetFocus();
            if (focus && ::IsChild(main, focus)) m_lastFocus = focus;
        } else if (!HIWORD(wParam)) {
            // Reached only when the window is activated and not minimized. The remembered control
            // may have been hidden, disabled or destroyed since, and then the first focus stop
            // takes its place. Returning 0 below keeps the default handling from putting the focus
            // on the main window itself.
            HWND to = AsHwnd(m_lastFocus);
            if (!to || !::IsWindow(to) || !::IsWindowVisible(to) || !::IsWindowEnabled(to)) {
                to = ::GetNextDlgTabItem(main, nullptr, FALSE);
            }
            if (to) {
                ::SetFocus(to);
                return 0;
            }
        }
        break;
    case WM_CLOSE:
        // The station decides; its quit message ends the program.
        if (m_loop.HasStationProc()) m_loop.CallStation(StationMessage(WM_CLOSE, wParam, lParam));
        // Never passed on, because the default handling of WM_CLOSE would destroy the window at
        // once.
        return 0;
    case WM_TIMER:
        m_loop.CallStation(StationMessage(WM_TIMER, wParam, lParam));
        return 0;
    case WM_DEVICECHANGE:
        m_loop.CallStation(StationMessage(WM_DEVICECHANGE, wParam, lParam));
        return TRUE;
    case WM_CTLCOLORSTATIC: {
        Native* n = FindNative(reinterpret_cast<HWND>(lParam));
        // Labels, check boxes and radio items ask for their colours here, and so does an edit
        // control that is disabled or read-only; memos are left to the default colours. The
        // returned brush fills the background behind the text.
        if (!n || n->model->kind == ControlKind::Memo) break;
        HDC dc = reinterpret_cast<HDC>(wParam);
        ::SetTextColor(dc, ColorRef(n->shown.font.color));
        ::SetBkColor(dc, ColorRef(n->shown.color));
        return reinterpret_cast<std::intptr_t>(BrushFor(n->shown.color));
    }
    default:
        break;
    }
    return ::DefWindowProcA(main, message, wParam, lParam);
}

void StationWindow::ShowErrorBox(const std::string& title, const std::string& text) {
    // A hidden main window is not made the owner; the box then stands alone, as for an error
    // before the window is shown.
    HWND owner = m_main && ::IsWindowVisible(AsHwnd(m_main)) ? AsHwnd(m_main) : nullptr;
    // Tells QuitNow that a box may be open. It is a count because the box's message loop can
    // deliver another message that fails and opens a second box.
    ++m_errorBoxes;
    ::MessageBoxA(owner, text.c_str(), title.c_str(), MB_ICONSTOP | MB_OK);
    --m_errorBoxes;
}

void StationWindow::ShowMainWindow() {
    if (!m_main) return;
    ::ShowWindow(AsHwnd(m_main), SW_SHOWNORMAL);
    ::UpdateWindow(AsHwnd(m_main));
}

// Does nothing before Attach or after Destroy. Present also finishes the pending drawing, so the
// surface is complete before the WM_PAINT caused by the invalidated rectangles reads it.
void StationWindow::FormChanged() {
    if (!m_form || !m_main) return;
    if (m_form->caption != m_mainCaption) {
        m_mainCaption = m_form->caption;
        ::SetWindowTextA(AsHwnd(m_main), m_mainCaption.c_str());
    }
    for (Native& n : m_controls) Mirror(n);
    // Image1 repaints only what the station drew differently from what it
    // shows; a tick that drew the same picture repaints nothing.
    for (const Rect& r : m_canvas.Present()) {
        const RECT rc{r.left, r.top, r.right, r.bottom};
        if (m_image) ::InvalidateRect(AsHwnd(m_image), &rc, FALSE);
    }
}

// An empty path means no screenshot. The timer belongs to the calling thread, so this must be the
// thread that runs the message loop.
void StationWindow::QuitAfter(std::uint32_t milliseconds, std::string screenshotPath) {
    m_screenshotPath = std::move(screenshotPath);
    // A thread timer: it also fires inside an error box's own message loop.
    m_quitTimer = ::SetTimer(nullptr, 0, milliseconds, WindowProcs::QuitTimer);
}

// Works in rounds when an error box is open: the first captures the box and presses its OK, and
// 300 ms later the next finds another box or the main window. Only the first round saves a
// picture, since the path is cleared after it.
void StationWindow::QuitNow() {
    HWND box = nullptr;
    if (m_errorBoxes > 0) {
        ::EnumThreadWindows(::GetCurrentThreadId(), WindowProcs::FindErrorBox, reinterpret_cast<LPARAM>(&box));
    }
    HWND target = box ? box : AsHwnd(m_main);
    if (!target) return;
    if (!m_screenshotPath.empty()) {
        ::RedrawWindow(target, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        // Let the screen catch up with what was drawn before reading it.
        for (int i = 0; i < 10; ++i) {
            // Only paint messages are taken from the queue, so no timer tick or click is
            // dispatched in between. Ten waits of at most 30 ms make 300 ms at the longest.
            MSG msg;
            while (::PeekMessageA(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) ::DispatchMessageA(&msg);
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 30, QS_PAINT);
        }
        if (!SaveScreenshot(target, m_screenshotPath)) {
            std::fprintf(stderr, "station: cannot save the screenshot %s\n", m_screenshotPath.c_str());
        }
        m_screenshotPath.clear();
    }
    if (box) {
        ::PostMessageA(box, WM_COMMAND, IDOK, 0);
        // Then the window itself, if there is one to close.
        m_quitTimer = ::SetTimer(nullptr, 0, 300, WindowProcs::QuitTimer);
    } else {
        ::PostMessageA(target, WM_CLOSE, 0, 0);
    }
}

bool StationWindow::SaveScreenshot(void* hwnd, const std::string& path) {
    const Bitmap shot = CaptureWindow(hwnd);
    // CaptureWindow reports failure by an empty bitmap; no file is opened then.
    if (shot.width == 0) return false;
    const std::vector<std::uint8_t> file = EncodeBmp(shot);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

// Copies the window's rectangle from the screen, so the title bar and frame are included, and so
// is whatever lies on top of it. Returns an empty bitmap when a step fails.
Bitmap CaptureWindow(void* hwnd) {
    Bitmap shot;
    RECT r;
    if (!::GetWindowRect(AsHwnd(hwnd), &r)) return shot;
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    if (width <= 0 || height <= 0) return shot;

    HDC screen = ::GetDC(nullptr);
    HDC dc = ::CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height makes the rows run from top to bottom, the order in which they are copied
    // out below.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap) {
        HGDIOBJ old = ::SelectObject(dc, bitmap);
        if (::BitBlt(dc, 0, 0, width, height, screen, r.left, r.top, SRCCOPY | CAPTUREBLT)) {
            ::GdiFlush();
            shot.width = width;
            shot.height = height;
            const auto* pixels = static_cast<const std::uint32_t*>(bits);
            // At 32 bits per pixel the rows have no padding, so the picture is one run of width
            // times height values. GDI may delay its drawing, hence the flush before the memory is
            // read.
            shot.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
            // The top byte of a 32-bit BI_RGB pixel is unused and may hold anything; clearing it
            // leaves 0x00RRGGBB.
            for (std::uint32_t& p : shot.pixels) p &= 0xFFFFFF;
        }
        ::SelectObject(dc, old);
        ::DeleteObject(bitmap);
    }
    ::DeleteDC(dc);
    ::ReleaseDC(nullptr, screen);
    return shot;
}

}  // namespace station::win32
