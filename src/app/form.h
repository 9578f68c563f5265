// TForm1: the station's one window: its controls, its state and its
// handlers, which route each event to the feature modules.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/loopback.h"
#include "input/slots.h"
#include "platform/platform.h"
#include "report/report_queue.h"
#include "state/controller_slot.h"
#include "state/controls.h"
#include "state/station_state.h"
#include "sequence/stages.h"

namespace station {

constexpr const char* kFormCaption = "Corvane V1.1 20091230";
// The service loop polls the controllers and redraws this often.
constexpr std::uint32_t kPollIntervalMs = 20;
// Label1 when the headset audio has failed and the run cannot go on.
constexpr const char* kStalledText = "Headset audio failed - the test is stopped. Press Reset.";

class TForm1 {
public:
    explicit TForm1(Platform& platform);
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // --- Window (app/form.cpp) ---
    // Builds the window's state; throws on a bad settings value.
    void StartUp();
    void FormClose();
    // The window procedure: every dispatched message comes here.
    void WndProc(const Msg& msg);
    void PaintBaseFrame();
    // Shows an error the way the class library does (full stop added).
    void ShowError(const std::string& message);
    void LoadSettings();

    // --- Handlers of the controls, the stage clock and device changes ---
    void RadioGroup1Click();
    void Button1Click();
    void Timer2Timer();
    void DeviceChangeHandler(const Msg& msg);
    void Button2Click();

    // --- Runs and the service loop (app/run.cpp) ---
    void StopRun();
    void OpenDevices();
    void CloseDevices();
    void RunFreeLoop();
    void RunTestLoop();
    // The two redraws of a service-loop tick.
    void DrawFreeView();
    void DrawTestBoard();

    // --- The routines the handlers delegate to, on this window's state ---
    void PollControllers();
    void ArmTestRun();
    void ReadSerialNumber();
    void PurgeDeviceRegistry();

    // Timer2.Enabled: starts a new phase only when it goes from off to on.
    void SetTimer2Enabled(bool enabled);
    // Tries the waiting report lines again (every second while any wait).
    void RetryReportLines();

    // What the window shows and holds.
    Control RadioGroup1, Button1, CheckBox1;
    Control Label1, Label2, Label3, Label4, Label5;
    Control Panel1, Panel2, Panel3, Panel4, Panel5;
    Control Image1, Image2, Image3, Image4;
    Control Memo1, Memo2, Button2;
    Timer Timer2;
    Timer reportRetry;  // retries waiting report lines; not a control of the window
    std::string caption = kFormCaption;
    std::string applicationTitle = "station";
    bool doubleBuffered = false;

    StationState st;
    ControllerSlots controllerSlots;

    // Bookkeeping beyond the window's own fields.
    bool devicesOpen = false;        // a run's devices are open (between OpenDevices and CloseDevices)
    bool windowClosed = false;       // FormClose has run; the window is gone
    int purges = 0;                  // how many times the registry purge has run
    Handle deviceNotification = 0;   // registration handle, 0 when registration failed
    Handle windowHandle = 1;         // the window as the platform knows it (sound cooperative level)
    TestRun run;                     // the units armed, their report lines and records

    Platform& platform() { return m_platform; }
    std::vector<const Control*> AllControls() const;
    Control* FindControl(const std::string& name);

    // The state and controls each module works on, drawn from this window.
    SlotService Pads();
    StageWindow Stages();
    AudioDevices Audio();

private:
    void RunServiceLoop(bool testMode);
    void StartRun();
    void CloseDevicesAfterRun();
    void UpdateReportRetry();
    void SaveWaitingReportLines();
    void RecordAbortedUnit();

    Platform& m_platform;
    bool m_comInitialized = false;
    bool m_pendingStart = false;
};

// Program start: runs StartUp on the form, shows the window and runs the
// message loop until the quit message. Returns the process exit code (1
// after a start-up error, which is shown in an error box).
int RunStation(TForm1& form);

// "Text." — the error box adds a full stop unless the text ends in one.
std::string WithFullStop(const std::string& text);

}  // namespace station
