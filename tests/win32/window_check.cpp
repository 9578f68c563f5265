// The Win32 window built from the form model: what the screen shows after a
// mirror, and clicks on the native controls reaching the station's handlers.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "app/form.h"
#include "platform/sim/sim_platform.h"
#include "platform/win32/gdi_canvas.h"
#include "platform/win32/station_window.h"
#include "platform/win32/win32_loop.h"
#include "view/bitmap.h"

#include "platform/win32/win32_headers.h"

namespace station::win32 {
namespace {

class StationWindowCheck : public ::testing::Test {
protected:
    StationWindowCheck()
        : canvas(GetModuleHandleA(nullptr)),
          window(loop, canvas),
          platform{xinput, sound, loop, setupApi, notifications, registry, processes, clock, profile, files, canvas,
                   window},
          form(platform) {}

    void SetUp() override {
        window.Attach(form);
        loop.SetWindowProc([this](const Msg& m) { form.WndProc(m); });
        form.StartUp();
        window.ShowMainWindow();
        window.FormChanged();
        Settle();
    }
    void TearDown() override {
        loop.SetWindowProc(nullptr);
        window.Destroy();
    }

    HWND Main() const { return static_cast<HWND>(window.Hwnd()); }
    HWND Item(int id) const { return GetDlgItem(Main(), id); }

    // Lets the window paint and the screen catch up.
    void Settle() {
        RedrawWindow(Main(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        for (int i = 0; i < 10; ++i) {
            Msg msg;
            while (loop.PeekMessageA(msg)) {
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
        RECT frame;
        GetWindowRect(Main(), &frame);
        POINT origin{0, 0};
        ClientToScreen(Main(), &origin);
        return shot.at(origin.x - frame.left + x, origin.y - frame.top + y);
    }

    bool AnyPixelIn(const Bitmap& shot, const Control& c, std::uint32_t rgb) const {
        for (int y = c.top; y < c.top + c.height; ++y) {
            for (int x = c.left; x < c.left + c.width; ++x) {
                if (ClientPixel(shot, x, y) == rgb) return true;
            }
        }
        return false;
    }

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
    int quitCode = -1;
};

TEST_F(StationWindowCheck, TheWindowHasItsCaptionPlaceAndSize) {
    char caption[64] = {};
    GetWindowTextA(Main(), caption, sizeof caption);
    EXPECT_STREQ(caption, "Corvane V1.1 20091230");
    RECT r;
    GetWindowRect(Main(), &r);
    EXPECT_EQ(r.left, 192);
    EXPECT_EQ(r.top, 114);
    EXPECT_EQ(r.right - r.left, 940);
    EXPECT_EQ(r.bottom - r.top, 661);
    EXPECT_FALSE(IsWindowEnabled(Item(static_cast<int>(kIdButton1))));
    EXPECT_FALSE(IsWindowVisible(Item(static_cast<int>(kIdCheckBox1))));
}

TEST_F(StationWindowCheck, ImageOneShowsTheDrawingSurfacePixelForPixel) {
    const Bitmap shot = CaptureWindow(window.Hwnd());
    ASSERT_GT(shot.width, 0);
    const std::uint32_t* surface = canvas.Pixels();
    int differing = 0;
    for (int y = 0; y < kImage1Height; ++y) {
        for (int x = 0; x < kImage1Width; ++x) {
            const std::uint32_t want = surface[y * kImage1Width + x] & 0xFFFFFF;
            if (ClientPixel(shot, form.Image1.left + x, form.Image1.top + y) != want) ++differing;
        }
    }
    EXPECT_EQ(differing, 0);
    // The controller picture at (150, 100) on black.
    EXPECT_EQ(surface[5 * kImage1Width + 5] & 0xFFFFFF, 0x000000u);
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
    window.FormChanged();
    Settle();
    const Bitmap shot = CaptureWindow(window.Hwnd());
    ASSERT_GT(shot.width, 0);
    {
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
    EXPECT_TRUE(AnyPixelIn(shot, form.Panel1, 0x008000)) << "PASS is green";
    // Hidden again: the window's face shows through.
    form.Panel5.visible = false;
    window.FormChanged();
    Settle();
    const Bitmap after = CaptureWindow(window.Hwnd());
    EXPECT_NE(ClientPixel(after, form.Panel5.left + 20, form.Panel5.top + 20), 0xFF0000u);
}

TEST_F(StationWindowCheck, ClicksReachTheHandlersAndTheirResultsAreShown) {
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
    EXPECT_FALSE(IsWindowVisible(Item(static_cast<int>(kIdCheckBox1))));
}

TEST_F(StationWindowCheck, ClosingTheWindowRunsFormCloseAndPostsTheQuitMessage) {
    SendMessageA(Main(), WM_SYSCOMMAND, SC_CLOSE, 0);
    Settle();
    EXPECT_TRUE(form.windowClosed);
    EXPECT_EQ(quitCode, 0);
    EXPECT_TRUE(IsWindow(Main())) << "the program, not the close, destroys the window";
}

}  // namespace
}  // namespace station::win32
