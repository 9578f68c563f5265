// TForm1: the station's one window, its state and its handlers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/controls.h"
#include "app/station_state.h"
#include "input/controller_slot.h"
#include "platform/platform.h"

namespace station {

constexpr const char* kFormCaption = "Corvane V1.1 20091230";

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

    // --- Settings (app/settings.cpp) ---
    void LoadSettings();

    // --- Runs and the service loop (app/run.cpp) ---
    void RadioGroup1Click();
    void Button1Click();
    void StopRun();
    void OpenDevices();
    void CloseDevices();
    void RunFreeLoop();
    void RunTestLoop();

    // --- Controller slots (input/slots.cpp) ---
    void PollControllers();
    // `betweenMotors` runs after each motor speed is set, before the send:
    // side 0 left, 1 right.
    template <typename F>
    void ApplyTriggerRumble(int slot, F&& betweenMotors);
    void ApplyTriggerRumble(int slot);
    bool RefreshHeadset(int slot);
    void ApplyDeadZone(int slot);

    // --- Views (view/) ---
    void DrawFreeView();
    void DrawTestBoard();

    // --- Test sequence (test/) ---
    void ArmTestRun();
    void Timer2Timer();

    // --- Report (report/) ---
    void WriteReportLine();
    void CheckRepeatSerial();

    // --- Devices (device/) ---
    void ReadSerialNumber();
    void DeviceChangeHandler(const Msg& msg);
    void PurgeDeviceRegistry();
    void DeleteKeyTree(HKEY root, const std::string& path);
    void Button2Click();

    // --- Headset loopback (audio/) ---
    HRESULT InitHeadsetAudio(int slot, Handle window);
    HRESULT StartHeadsetBuffers(int slot);
    HRESULT PumpHeadsetAudio(int slot);
    HRESULT FreeHeadsetAudio(int slot);
    HRESULT RestoreRenderBuffer(IDirectSoundBuffer* buffer);

    // Timer2.Enabled: starts a new phase only when it goes from off to on.
    void SetTimer2Enabled(bool enabled);

    // What the window shows and holds.
    Control RadioGroup1, Button1, CheckBox1;
    Control Label1, Label2, Label3, Label4, Label5;
    Control Panel1, Panel2, Panel3, Panel4, Panel5;
    Control Image1, Image2, Image3, Image4;
    Control Memo1, Memo2, Button2;
    Timer Timer2;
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
    bool reportErrorShown = false;   // a failed report write has been shown and not yet succeeded

    Platform& platform() { return m_platform; }
    std::vector<const Control*> AllControls() const;
    Control* FindControl(const std::string& name);

private:
    void RunServiceLoop(bool testMode);
    void StartRun();
    void CloseDevicesAfterRun();
    void JudgeSlot(int slot);

    Platform& m_platform;
    bool m_comInitialized = false;
    bool m_pendingStart = false;
};

template <typename F>
void TForm1::ApplyTriggerRumble(int slot, F&& betweenMotors) {
    ControllerSlot& s = controllerSlots[static_cast<std::size_t>(slot)];
    const XINPUT_GAMEPAD& pad = s.state.Gamepad;
    s.rumble.wLeftMotorSpeed = pad.bLeftTrigger > 0 ? static_cast<std::uint16_t>(pad.bLeftTrigger * 256 + 255) : 0;
    betweenMotors(0);
    s.rumble.wRightMotorSpeed = pad.bRightTrigger > 0 ? static_cast<std::uint16_t>(pad.bRightTrigger * 256 + 255) : 0;
    betweenMotors(1);
    m_platform.xinput.XInputSetState(static_cast<std::uint32_t>(slot), &s.rumble);
}

// Program start: runs StartUp on the form, shows the window and runs the
// message loop until the quit message. Returns the process exit code (0 after
// a start-up error, which is shown in an error box).
int RunStation(TForm1& form);

// "Text." — the error box adds a full stop unless the text ends in one.
std::string WithFullStop(const std::string& text);

}  // namespace station
