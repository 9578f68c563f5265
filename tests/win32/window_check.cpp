// The Win32 window built from the form model: what the screen shows after a
// mirror, and clicks on the native controls reaching the station's handlers.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/form.h"
#include "platform/sim/sim_platform.h"
#include "platform/win32/gdi_canvas.h"
#include "platform/win32/station_window.h"
#include "platform/win32/win32_loop.h"
#include "platform/window_placement.h"
#include "view/bitmap.h"

#include "platform/win32/win32_headers.h"

namespace station::win32 {
namespace {

// Runs the form on the real event loop, canvas and window, with simulated devices, registry and
// files. A test changes the form or sends input, calls Settle, and then looks at the native
// controls or a capture of the window.
class StationWindowCheck : public ::testing::Test {
protected:
    StationWindowCheck()
        : canvas(GetModuleHandleA(nullptr)),
          window(loop, canvas),
          platform{xinput, sound, loop, setupApi, notifications, registry, processes, clock, profile, files, canvas,
                   window},
          form(platform) {}

    // The window gets its form and the loop its message handler before StartUp runs. FormChanged
    // then carries the form's state over to the native controls, and Settle lets them paint before
    // a test looks.
    void SetUp() override {
        window.Attach(form);
        loop.SetWindowProc([this](const Msg& m) { form.WndProc(m); });
        form.StartUp();
        window.ShowMainWindow();
        window.FormChanged();
        Settle();
    }
    void TearDown() override {
        // The handler holds a pointer to this fixture and calls the form, so it is taken out
        // before the window is destroyed.
        loop.SetWindowProc(nullptr);
        window.Destroy();
    }

    HWND Main() const { return static_cast<HWND>(window.Hwnd()); }
    RECT WorkArea() const {
        MONITORINFO info{};
        // GetMonitorInfoA requires cbSize to be set beforehand. rcWork is the monitor's area
        // without the taskbar.
        info.cbSize = sizeof info;
        GetMonitorInfoA(MonitorFromWindow(Main(), MONITOR_DEFAULTTONEAREST), &info);
        return info.rcWork;
    }
    HWND Item(int id) const { return GetDlgItem(Main(), id); }

    // Lets the window paint and the screen catch up.
    void Settle() {
        // RDW_UPDATENOW paints the window and its children at once instead of leaving that to the
        // message loop.
        RedrawWindow(Main(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        // Ten rounds of emptying the queue and then waiting up to 30 ms for more, so a quiet
        // window costs about 0.3 seconds.
        for (int i = 0; i < 10; ++i) {
            Msg msg;
            while (loop.PeekMessageA(msg)) {
                // The quit message is recorded, not dispatched, and the rest of the queue is still
                // handled. Tests read the code from quitCode.
                if (msg.message == kWM_QUIT) {
                    quitCode = static_cast<int>(msg.wParam);
                    continue;
                }
                loop.TranslateMessage(msg);
                loop.DispatchMessageA(msg);
            }
            loop.MsgWaitForMultipleObjects(0, nullptr, false, 30, kQS_ALLEVENTS);
        }
    }

    // The screen's pixel at a point of the main window's client area.
    std::uint32_t ClientPixel(const Bitmap& shot, int x, int y) const {
        // The capture starts at the corner of the window's frame, while x and y count from the
        // client area. With a window at (192, 114) and a client origin at (195, 137), for example,
        // client point (20, 20) is capture pixel (23, 43).
        RECT frame;
        GetWindowRect(Main(), &frame);
        POINT origin{0, 0};
        ClientToScreen(Main(), &origin);
        return shot.at(origin.x - frame.left + x, origin.y - frame.top + y);
    }

    // Looks for one exact 0xRRGGBB value inside the control's rectangle, right and bottom edges
    // excluded. Blended shades at the edges of letters do not count, so the text needs at least
    // one pixel of full colour.
    bool AnyPixelIn(const Bitmap& shot, const Control& c, std::uint32_t rgb) const {
        for (int y = c.top; y < c.top + c.height; ++y) {
            for (int x = c.left; x < c.left + c.width; ++x) {
                if (ClientPixel(shot, x, y) == rgb) return true;
            }
        }
        return false;
    }

    // Members are built in this order, whatever the constructor's list says. The loop and canvas
    // must come before the window, and everything the platform refers to before the platform and
    // the form.
    Win32EventLoop loop;
    sim::SimEventLoop simLoop;
    sim::SimXInput xinput;
    sim::SimSound sound{simLoop, xinput};
    sim::SimSetupApi setupApi;
    sim::SimNotifications notifications{simLoop};
    sim::SimRegistry registry;
    sim::SimProcesses processes;
    sim::SimClock clock{simLoop};
    sim::SimProfile profile;
    sim::SimFileSystem files{"."};
    GdiCanvas canvas;
    StationWindow window;
    Platform platform;
    TForm1 form;
    // -1 means that no quit message has been seen, which keeps it apart from exit code 0.
    int quitCode = -1;
};

TEST_F(StationWindowCheck, TheWindowHasItsCaptionPlaceAndSize) {
    char caption[64] = {};
    GetWindowTextA(Main(), caption, sizeof caption);
    EXPECT_STREQ(caption, "Corvane V1.1 20091230");
    // The designed place (192, 114) when the window fits the work area of its
    // monitor, otherwise moved into view; never resized.
    const RECT work = WorkArea();
    RECT r;
    GetWindowRect(Main(), &r);
    // PlaceWindow takes left, top, width and height, so the work area's right and bottom are
    // turned into sizes. On a work area of 1920 x 1040 at (0, 0) the window ends at 1132 and 775,
    // fits, and stays at (192, 114).
    const ScreenPoint expected = PlaceWindow({192, 114, 940, 661}, {work.left, work.top, work.right - work.left,
                                                                    work.bottom - work.top});
    std::printf("[   INFO   ] work area %ld x %ld: window at (%ld, %ld)\n", work.right - work.left,
                work.bottom - work.top, r.left, r.top);
    EXPECT_EQ(r.left, expected.x);
    EXPECT_EQ(r.top, expected.y);
    EXPECT_EQ(r.right - r.left, 940);
    EXPECT_EQ(r.bottom - r.top, 661);
    // Before a mode is chosen Start is disabled and the check box hidden; the click test below
    // shows both change.
    EXPECT_FALSE(IsWindowEnabled(Item(static_cast<int>(kIdButton1))));
    EXPECT_FALSE(IsWindowVisible(Item(static_cast<int>(kIdCheckBox1))));
}

TEST_F(StationWindowCheck, TheVerdictLampsAndResultsAreOnTheScreen) {
    const RECT work = WorkArea();
    // A window that is never resized cannot lie wholly inside a smaller work area, so the test
    // would say nothing there.
    if (work.right - work.left < 940 || work.bottom - work.top < 661) GTEST_SKIP() << "a screen smaller than the window";
    for (const Control* c : {&form.Panel1, &form.Panel4, &form.Panel5, &form.Label2, &form.Label3, &form.Label4,
                             &form.Label5, &form.Label1, &form.RadioGroup1, &form.Image1}) {
        POINT topLeft{c->left, c->top};
        POINT bottomRight{c->left + c->width, c->top + c->height};
        ClientToScreen(Main(), &topLeft);
        ClientToScreen(Main(), &bottomRight);
        // The right and bottom edges are exclusive on both sides, so a control may end exactly
        // where the work area does.
        EXPECT_TRUE(topLeft.x >= work.left && topLeft.y >= work.top && bottomRight.x <= work.right &&
                    bottomRight.y <= work.bottom)
            << c->name << " at (" << topLeft.x << ", " << topLeft.y << ")-(" << bottomRight.x << ", "
            << bottomRight.y << ")";
    }
}

TEST_F(StationWindowCheck, ImageOneShowsTheDrawingSurfacePixelForPixel) {
    const Bitmap shot = CaptureWindow(window.Hwnd());
    ASSERT_GT(shot.width, 0);
    const std::uint32_t* surface = canvas.Pixels();
    int differing = 0;
    for (int y = 0; y < kImage1Height; ++y) {
        for (int x = 0; x < kImage1Width; ++x) {
            // The surface is stored row by row without padding. The mask drops the top byte,
            // leaving only the colour to compare.
            const std::uint32_t want = surface[y * kImage1Width + x] & 0xFFFFFF;
            // Differences are counted and reported once; an expectation for each pixel could flood
            // the output.
            if (ClientPixel(shot, form.Image1.left + x, form.Image1.top + y) != want) ++differing;
        }
    }
    EXPECT_EQ(differing, 0);
    // The controller picture at (150, 100) on black.
    EXPECT_EQ(surface[5 * kImage1Width + 5] & 0xFFFFFF, 0x000000u);
    // Point (303, 207) is (153, 107) inside the picture placed at (150, 100), where something
    // other than the black background must be drawn.
    EXPECT_NE(surface[(100 + 107) * kImage1Width + 150 + 153] & 0xFFFFFF, 0x000000u);
}

TEST_F(StationWindowCheck, LabelsAndPanelsShowTheirColoursAndCaptions) {
    form.Label1.caption = "Press A if the LED is lit  50";
    form.Label1.visible = true;
    form.Panel1.caption = "PASS";
    form.Panel1.visible = true;
    form.Panel5.color = clRed;
    form.Panel5.visible = true;
    form.Panel2.color = clGreen;
    form.Panel2.visible = true;
    // Writing to the form's fields does not touch the screen by itself here; FormChanged has to be
    // called to carry them over.
    window.FormChanged();
    Settle();
    const Bitmap shot = CaptureWindow(window.Hwnd());
    ASSERT_GT(shot.width, 0);
    {
        // The capture is saved to the current directory before the colours are checked, so the
        // picture is there to look at when a check fails.
        const std::vector<std::uint8_t> file = EncodeBmp(shot);
        std::ofstream("station-win-run.bmp", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    char text[64] = {};
    GetWindowTextA(Item(100 + 3), text, sizeof text);  // Label1 is the fourth control
    EXPECT_STREQ(text, "Press A if the LED is lit  50");
    EXPECT_TRUE(AnyPixelIn(shot, form.Label1, 0x0000FF)) << "Label1's text is blue";
    EXPECT_EQ(ClientPixel(shot, form.Panel5.left + 20, form.Panel5.top + 20), 0xFF0000u);
    EXPECT_EQ(ClientPixel(shot, form.Panel2.left + 20, form.Panel2.top + 20), 0x008000u);
    EXPECT_EQ(ClientPixel(shot, form.Panel1.left + 10, form.Panel1.top + 10), 0x000000u);
    // The panel's face was black at the point above, so the green found here comes from the
    // caption.
    EXPECT_TRUE(AnyPixelIn(shot, form.Panel1, 0x008000)) << "PASS is green";
    // Hidden again: the window's face shows through.
    form.Panel5.visible = false;
    window.FormChanged();
    Settle();
    const Bitmap after = CaptureWindow(window.Hwnd());
    EXPECT_NE(ClientPixel(after, form.Panel5.left + 20, form.Panel5.top + 20), 0xFF0000u);
}

TEST_F(StationWindowCheck, ClicksReachTheHandlersAndTheirResultsAreShown) {
    // BM_CLICK makes the native button act as if clicked. The radio buttons' ids are 1000 plus the
    // item index, and the mode is the index plus one: 1001 is item 1 and mode 2, 1000 is item 0
    // and mode 1.
    SendMessageA(Item(1001), BM_CLICK, 0, 0);  // "Test Mode"
    Settle();
    EXPECT_EQ(form.RadioGroup1.itemIndex, 1);
    EXPECT_EQ(form.st.mode, 2);
    EXPECT_EQ(SendMessageA(Item(1001), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessageA(Item(1000), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_TRUE(IsWindowEnabled(Item(static_cast<int>(kIdButton1))));
    EXPECT_TRUE(IsWindowVisible(Item(static_cast<int>(kIdCheckBox1))));
    EXPECT_EQ(SendMessageA(Item(static_cast<int>(kIdCheckBox1)), BM_GETCHECK, 0, 0), BST_CHECKED);

    SendMessageA(Item(static_cast<int>(kIdCheckBox1)), BM_CLICK, 0, 0);
    Settle();
    EXPECT_FALSE(form.CheckBox1.checked);
    EXPECT_EQ(SendMessageA(Item(static_cast<int>(kIdCheckBox1)), BM_GETCHECK, 0, 0), BST_UNCHECKED);

    SendMessageA(Item(1000), BM_CLICK, 0, 0);  // "Free Mode"
    Settle();
    EXPECT_EQ(form.st.mode, 1);
    // The check box belongs to Test Mode, so choosing Free Mode hides it again.
    EXPECT_FALSE(IsWindowVisible(Item(static_cast<int>(kIdCheckBox1))));
}

// --- Keyboard: synthetic key presses through the system's input queue ---

// Presses and releases a key (with Shift held around it when asked) as real
// keyboard input, then lets the window handle it.
void PressKey(WORD key, bool shift = false) {
    // All events go in with one SendInput call, so other input cannot come between them: two for a
    // plain key, four with Shift. The input goes to whichever window has the keyboard focus, and
    // is handled only when the caller next pumps messages.
    std::vector<INPUT> input;
    const auto add = [&](WORD vk, bool up) {
        INPUT i{};
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = vk;
        i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        input.push_back(i);
    };
    if (shift) add(VK_SHIFT, false);
    add(key, false);
    add(key, true);
    if (shift) add(VK_SHIFT, true);
    SendInput(static_cast<UINT>(input.size()), input.data(), sizeof(INPUT));
}

// A key press and the state expected after it. Rows build on one another, so moving or removing
// one changes what the later ones start from.
struct KeyStep {
    const char* name;
    WORD key;
    bool shift;
    int focus;      // the control id that has the focus afterwards
    int itemIndex;  // RadioGroup1's item afterwards
    bool checkBox;  // CheckBox1 ticked afterwards
};

constexpr int kFree = 1000, kTest = 1001, kStart = 2, kCheck = 3;

// A thread timer's callback gets no pointer of the caller's, so the form and the result pass
// through these globals. g_runForm must be set before the timer is started.
const TForm1* g_runForm = nullptr;
bool g_sawRun = false;

// A thread timer that fires inside the run's loop: the run is on, the focus
// still on the button (now Reset), and Space presses it.
void CALLBACK PressSpaceDuringTheRun(HWND, UINT, UINT_PTR id, DWORD) {
    // Timers repeat, so this one is stopped first; a second Space would press the button again.
    KillTimer(nullptr, id);
    // The state is noted before the key is sent, because the run is over by the time the test can
    // look.
    g_sawRun = g_runForm->st.running && g_runForm->Button1.caption == "Reset" && GetDlgCtrlID(GetFocus()) == kStart;
    PressKey(VK_SPACE);
}

TEST_F(StationWindowCheck, TabArrowsAndSpaceWorkTheWindowInItsFocusOrder) {
    SetForegroundWindow(Main());
    Settle();
    // An assertion, because without the foreground the key presses below would go to some other
    // window.
    ASSERT_EQ(GetForegroundWindow(), Main());
    // On activation the focus goes to the first stop: the mode (no item chosen yet).
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), kFree);
    // An item index of -1 means no mode is chosen. The arrows move only the focus and Space makes
    // the choice, so Down gives focus 1001 with -1 and the following Space gives 1. The last row
    // leaves the focus on Start, which the run below relies on.
    const KeyStep steps[] = {
        {"Down moves to Test Mode without choosing it", VK_DOWN, false, kTest, -1, true},
        {"Up moves back", VK_UP, false, kFree, -1, true},
        {"Down again", VK_DOWN, false, kTest, -1, true},
        {"Space chooses Test Mode", VK_SPACE, false, kTest, 1, true},
        {"Tab to Start", VK_TAB, false, kStart, 1, true},
        {"Tab to Check S/N", VK_TAB, false, kCheck, 1, true},
        {"Space unticks Check S/N", VK_SPACE, false, kCheck, 1, false},
        {"Tab comes round to the chosen mode", VK_TAB, false, kTest, 1, false},
        {"Shift+Tab to Check S/N", VK_TAB, true, kCheck, 1, false},
        {"Shift+Tab to Start", VK_TAB, true, kStart, 1, false},
        {"Shift+Tab to the mode", VK_TAB, true, kTest, 1, false},
        {"Escape presses nothing", VK_ESCAPE, false, kTest, 1, false},
        {"Enter presses nothing", VK_RETURN, false, kTest, 1, false},
        {"Up to Free Mode", VK_UP, false, kFree, 1, false},
        {"Space chooses Free Mode", VK_SPACE, false, kFree, 0, false},
        {"Tab to Start", VK_TAB, false, kStart, 0, false},
        {"Tab skips the hidden check box", VK_TAB, false, kFree, 0, false},
        {"Shift+Tab to Start", VK_TAB, true, kStart, 0, false},
    };
    for (const KeyStep& step : steps) {
        PressKey(step.key, step.shift);
        Settle();
        EXPECT_EQ(GetDlgCtrlID(GetFocus()), step.focus) << step.name;
        EXPECT_EQ(form.RadioGroup1.itemIndex, step.itemIndex) << step.name;
        EXPECT_EQ(form.CheckBox1.checked, step.checkBox) << step.name;
        // Shows that none of these keys pressed Start by accident, Enter and Escape included.
        EXPECT_FALSE(form.st.running) << step.name;
    }
    EXPECT_EQ(SendMessageA(Item(kFree), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_FALSE(IsWindowVisible(Item(kCheck)));

    // Space on Start starts a Free Mode run; inside the run's own loop, Space
    // again presses Reset.
    g_runForm = &form;
    g_sawRun = false;
    // Set before Space is pressed, since the run keeps control in its own loop and the test cannot
    // act until it ends.
    SetTimer(nullptr, 0, 500, PressSpaceDuringTheRun);
    PressKey(VK_SPACE);
    // Handles the Space on Start. The run takes place inside this call, which returns only after
    // the timer's Space has pressed Reset.
    Settle();
    EXPECT_TRUE(g_sawRun) << "Space on Start started a run that Space on Reset ends";
    EXPECT_FALSE(form.st.running);
    EXPECT_EQ(form.Button1.caption, "Start");
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), kStart);
}

TEST_F(StationWindowCheck, ClosingTheWindowRunsFormCloseAndPostsTheQuitMessage) {
    // SC_CLOSE is the command the title bar's close button sends, so the close takes the same path
    // as a user's.
    SendMessageA(Main(), WM_SYSCOMMAND, SC_CLOSE, 0);
    Settle();
    EXPECT_TRUE(form.windowClosed);
    // Settle found the quit message and replaced the initial -1 with its code.
    EXPECT_EQ(quitCode, 0);
    EXPECT_TRUE(IsWindow(Main())) << "the program, not the close, destroys the window";
}

}  // namespace
}  // namespace station::win32
