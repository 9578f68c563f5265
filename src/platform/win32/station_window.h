// The Win32 frontend of TForm1: the main window with native controls built
// from the form model, the application object of the Windows station.
//
// The controls are made once from the model (positions, sizes, fonts,
// colours) and mirrored after every handler and tick (FormChanged), by
// comparing the model with what was last shown. Operator actions become the
// station's window messages: WM_COMMAND with the control id (RadioGroup1 with
// the item index clicked, CheckBox1 with its new state), WM_CLOSE, WM_TIMER
// and WM_DEVICECHANGE.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/form.h"
#include "platform/application.h"
#include "platform/win32/gdi_canvas.h"
#include "platform/win32/win32_loop.h"
#include "view/bitmap.h"

namespace station::win32 {

class StationWindow final : public Application {
public:
    StationWindow(Win32EventLoop& loop, GdiCanvas& canvas);
    ~StationWindow() override;
    StationWindow(const StationWindow&) = delete;
    StationWindow& operator=(const StationWindow&) = delete;

    // Creates the main window (hidden) and its controls from the form, and
    // makes it the window of the event loop. Throws std::runtime_error when
    // the window cannot be created.
    void Attach(TForm1& form);
    void* Hwnd() const { return m_main; }
    void Destroy();

    void ShowErrorBox(const std::string& title, const std::string& text) override;
    void ShowMainWindow() override;
    void FormChanged() override;

    // Test use: after `milliseconds`, save a picture of the window (or of an
    // open error box) to `screenshotPath` when it is not empty, then close
    // it as the operator would.
    void QuitAfter(std::uint32_t milliseconds, std::string screenshotPath);

private:
    struct Native {
        const Control* model = nullptr;
        void* hwnd = nullptr;
        std::vector<void*> items;  // RadioGroup1's buttons
        void* font = nullptr;
        Control shown;
        bool mirrored = false;
    };

    friend struct WindowProcs;  // the window procedures (station_window.cpp)

    std::intptr_t HandleMain(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
    void CreateControl(Native& n);
    void Mirror(Native& n);
    Native* FindNative(void* hwnd);
    void* FontFor(const Font& font);
    void* BrushFor(Color color);
    unsigned long ColorRef(Color color) const;
    void PaintPanel(Native& n);
    void QuitNow();
    bool SaveScreenshot(void* hwnd, const std::string& path);

    Win32EventLoop& m_loop;
    GdiCanvas& m_canvas;
    TForm1* m_form = nullptr;
    void* m_main = nullptr;
    void* m_image = nullptr;
    void* m_groupBoxProc = nullptr;  // the system's procedure of RadioGroup1's group box
    std::string m_mainCaption;
    std::vector<Native> m_controls;
    std::map<std::pair<int, bool>, void*> m_fonts;
    std::map<std::uint32_t, void*> m_brushes;
    void* m_errorBoxOwner = nullptr;
    void* m_lastFocus = nullptr;  // the control that had the focus when the window was left
    int m_errorBoxes = 0;
    std::string m_screenshotPath;
    std::uintptr_t m_quitTimer = 0;

    static StationWindow* s_instance;  // the one window of the process
};

// What the screen shows of a window (frame included), read back from the
// screen; an empty bitmap when it cannot be read.
Bitmap CaptureWindow(void* hwnd);

}  // namespace station::win32
