// The Linux station: the platform adapters, the form and its Qt window put
// together. Needs a QApplication.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/form.h"
#include "platform/linux/linux_event_loop.h"
#include "platform/linux/linux_system.h"
#include "platform/linux/main_window.h"
#include "platform/linux/pad_motion.h"
#include "platform/linux/raster_canvas.h"
#include "platform/linux/sdl_xinput.h"
#include "platform/linux/udev_devices.h"
#include "platform/linux/virtual_pad.h"

namespace station::linux_station {

// Shows an error box: title and text.
using ErrorBox = std::function<void(const std::string& title, const std::string& text)>;

// A modal critical message box with an OK button.
void ShowCriticalBox(const std::string& title, const std::string& text, QWidget* parent);

struct StationOptions {
    std::string assetsDir;     // controller.bmp, highlight.bmp, headset.bmp
    bool virtualPad = false;   // a keyboard-driven pad, plugged in at start
    int quitAfterMs = -1;      // test only: close the window after this time
    std::string screenshotPath;  // test only: the window as PNG just before it closes
    bool clickTestMode = false;  // test only: click "Test Mode" once the window shows
    bool clickFreeMode = false;  // test only: click "Free Mode" once the window shows
    bool clickStart = false;     // test only: then click Start
    bool padMotion = false;      // measurement only: move the virtual pad once a tick
    bool padMotionStickOnly = false;  // ... its left stick only
    std::string latencyLog;      // measurement only: time input changes to the paint that shows them
    ErrorBox errorBox;         // empty: a QMessageBox
};

class QtApplication final : public Application {
public:
    explicit QtApplication(ErrorBox errorBox) : m_errorBox(std::move(errorBox)) {}
    void SetWindow(MainWindow* window) { m_window = window; }

    void ShowErrorBox(const std::string& title, const std::string& text) override;
    void ShowMainWindow() override;
    void FormChanged() override;

    bool windowShown = false;
    std::function<void()> onShown;

private:
    ErrorBox m_errorBox;
    MainWindow* m_window = nullptr;
};

class LinuxStation {
public:
    // Throws std::runtime_error when a part cannot start (SDL, the pictures).
    explicit LinuxStation(StationOptions options);
    ~LinuxStation();

    // Start-up, the window and the message loop; the program's exit code.
    int Run();

    TForm1& form() { return *m_form; }
    MainWindow& window() { return *m_window; }
    LinuxEventLoop& loop() { return m_loop; }
    SdlXInput& xinput() { return m_xinput; }
    QtApplication& app() { return m_app; }
    VirtualPad* virtualPad() { return m_pad.get(); }
    const RasterCanvas& canvas() const { return *m_canvas; }

    // Posts WM_CLOSE, as closing the window does.
    void Close();

private:
    void OnVirtualPlug(bool plugged);
    void OnShown();

    StationOptions m_options;
    LinuxEventLoop m_loop;
    SdlXInput m_xinput;
    NoHeadsetSound m_sound;
    UdevSetupApi m_setupApi;
    UdevNotifications m_notifications;
    NoRegistry m_registry;
    LinuxProcesses m_processes;
    LinuxClock m_clock;
    LinuxProfile m_profile;
    PosixFileSystem m_files;
    std::unique_ptr<LatencyLog> m_latency;
    std::unique_ptr<PollWatch> m_pollWatch;
    std::unique_ptr<RasterCanvas> m_canvas;
    QtApplication m_app;
    std::unique_ptr<Platform> m_platform;
    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<VirtualPad> m_pad;
    std::unique_ptr<VirtualPadKeys> m_keys;
    std::unique_ptr<PadMotion> m_motion;
};

// The folder of the pictures: $STATION_ASSETS, else <program>/../share/station/assets
// when it exists, else the source tree's assets folder.
std::string DefaultAssetsDir(const std::string& programPath);

}  // namespace station::linux_station
