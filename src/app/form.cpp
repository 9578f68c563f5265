/*
 * Builds the station window's controls, turns each window message into a handler call and runs the
 * outer message loop. RunStation installs WndProc, runs StartUp and then dispatches messages until
 * quit. A click on Start does not return until the run ends: its service loop dispatches further
 * messages into WndProc, so handlers can run nested inside Button1Click and share the same run
 * state. Device changes arm or abort a unit, and the stage timer advances it. Report lines and
 * records that could not be written wait in a queue, which a second timer retries and closing the
 * window tries one last time.
 */
#include "app/form.h"

#include <cstdio>
#include <exception>

#include "app/settings.h"
#include "device/device_change.h"
#include "device/purge.h"
#include "device/serial.h"
#include "view/drawing.h"

namespace station {

namespace {

Control MakeControl(const char* name, ControlKind kind, int left, int top, int width, int height,
                    std::string caption, Font font = {}, Color color = clBtnFace) {
    Control c;
    c.name = name;
    c.kind = kind;
    c.left = left;
    c.top = top;
    c.width = width;
    c.height = height;
    c.caption = std::move(caption);
    c.font = font;
    c.color = color;
    return c;
}

constexpr Font kWindowFont{11, false, clWindowText};
constexpr Font kLargeRegular{16, false, clWindowText};
constexpr Font kResultFont{16, true, clBlue};

}  // namespace

std::string WithFullStop(const std::string& text) {
    // Empty text stays empty rather than becoming a lone full stop; "Done" becomes "Done." and
    // "Done." is returned as it is.
    if (text.empty() || text.back() == '.') return text;
    return text + ".";
}

TForm1::TForm1(Platform& platform) : m_platform(platform) {
    reportRetry.interval = 1000;
    // The controls as the form describes them; StartUp then sets their
    // start-up states.
    RadioGroup1 = MakeControl("RadioGroup1", ControlKind::RadioGroup, 8, 8, 121, 97, "Mode", kLargeRegular);
    // The order matters: RadioGroup1Click stores the index plus 1 as the mode and shows CheckBox1
    // only for index 1.
    RadioGroup1.items = {"Free Mode", "Test Mode"};
    Button1 = MakeControl("Button1", ControlKind::Button, 8, 112, 75, 25, "Start", kWindowFont);
    CheckBox1 = MakeControl("CheckBox1", ControlKind::CheckBox, 112, 112, 153, 17, "Check  S/N", kLargeRegular);
    CheckBox1.checked = true;
    Label1 = MakeControl("Label1", ControlKind::Label, 136, 40, 769, 57, "Label1", Font{27, true, clBlue});
    Label5 = MakeControl("Label5", ControlKind::Label, 627, 232, 297, 20, "Label5", kResultFont);
    Label2 = MakeControl("Label2", ControlKind::Label, 624, 272, 297, 20, "Label2", kResultFont);
    Label3 = MakeControl("Label3", ControlKind::Label, 627, 320, 297, 20, "Label3", kResultFont);
    Label4 = MakeControl("Label4", ControlKind::Label, 627, 360, 297, 20, "Label4", kResultFont);
    Panel1 = MakeControl("Panel1", ControlKind::Panel, 632, 400, 289, 153, "PASS", Font{67, true, clGreen}, clBlack);
    Panel5 = MakeControl("Panel5", ControlKind::Panel, 632, 560, 41, 41, "", kWindowFont, clCream);
    Panel2 = MakeControl("Panel2", ControlKind::Panel, 704, 560, 41, 41, "", kWindowFont, clCream);
    Panel3 = MakeControl("Panel3", ControlKind::Panel, 808, 560, 41, 41, "", kWindowFont, clCream);
    Panel4 = MakeControl("Panel4", ControlKind::Panel, 880, 560, 41, 41, "", kWindowFont, clCream);
    Image1 = MakeControl("Image1", ControlKind::Image, 8, 200, kImage1Width, kImage1Height, "", kWindowFont, clBlack);
    Image2 = MakeControl("Image2", ControlKind::Image, 176, 248, 306, 215, "", kWindowFont);
    Image3 = MakeControl("Image3", ControlKind::Image, 176, 248, 306, 215, "", kWindowFont);
    Image4 = MakeControl("Image4", ControlKind::Image, 56, 288, 78, 58, "", kWindowFont);
    Memo1 = MakeControl("Memo1", ControlKind::Memo, 72, 32, 665, 121, "", kWindowFont, clWhite);
    Memo2 = MakeControl("Memo2", ControlKind::Memo, 304, 88, 185, 89, "Memo2", kWindowFont, clWhite);
    Button2 = MakeControl("Button2", ControlKind::Button, 784, 120, 75, 25, "Button2", kWindowFont);
    for (Control* hidden : {&Image2, &Image3, &Image4, &Memo1, &Memo2, &Button2}) hidden->visible = false;
}

std::vector<const Control*> TForm1::AllControls() const {
    return {&RadioGroup1, &Button1, &CheckBox1, &Label1, &Label5, &Label2, &Label3, &Label4, &Panel1, &Panel5,
            &Panel2,      &Panel3,  &Panel4,    &Image1, &Image2, &Image3, &Image4, &Memo1,  &Memo2,  &Button2};
}

// Returns null for an unknown name. Casting const away is sound because the pointers refer to
// members of this form, which is not const here; they stay valid as long as the form does.
Control* TForm1::FindControl(const std::string& name) {
    for (const Control* c : AllControls()) {
        if (c->name == name) return const_cast<Control*>(c);
    }
    return nullptr;
}

void TForm1::SetTimer2Enabled(bool enabled) { SetTimerEnabled(Timer2, m_platform.loop, kTimer2Id, enabled); }

// The callback captures this form, so the returned service must not outlive it. Reopening goes
// through OpenDevices, which resets all slots and, when COM cannot be initialized, marks the run
// stalled and ends its loop.
SlotService TForm1::Pads() {
    return {m_platform.xinput, controllerSlots, st.headsetSeen, [this] {
                CloseDevices();
                OpenDevices();
            }};
}

// The controls are matched by position, not by name: after Label1 come the pairs of Panel5 to
// Panel2, Panel3 and Panel4 with their labels, starting with 5. Changing the order here would make
// a stage drive another stage's controls.
StageWindow TForm1::Stages() {
    return {st,
            {Label1, Panel5, Label5, Panel2, Label2, Panel3, Label3, Panel4, Label4, Panel1, CheckBox1},
            Timer2,
            m_platform.loop,
            m_platform.files,
            m_platform.clock};
}

AudioDevices TForm1::Audio() { return {m_platform.sound, m_platform.loop}; }

void TForm1::LoadSettings() {
    // The qualification is needed because the member of the same name hides the free function.
    station::LoadSettings(m_platform.profile, m_platform.files, st);
    // The fallback comes after the load, which overwrites the name with whatever the settings file
    // gives, possibly nothing.
    if (st.stationName.empty()) st.stationName = m_platform.processes.GetComputerNameA();
}

void TForm1::PollControllers() { station::PollControllers(m_platform.xinput, controllerSlots); }

void TForm1::ReadSerialNumber() {
    // When no serial is found the old value stays, so callers clear st.serial first; otherwise a
    // new unit would carry the previous unit's number.
    if (auto serial = station::ReadSerialNumber(m_platform.setupApi)) st.serial = std::move(*serial);
}

void TForm1::PurgeDeviceRegistry() {
    // Counted before the call, so a purge that throws is counted too.
    ++purges;
    station::PurgeDeviceRegistry(m_platform.registry, m_platform.processes, m_platform.files);
}

void TForm1::ArmTestRun() {
    StageWindow window = Stages();
    station::ArmTestRun(run, window);
}

void TForm1::Timer2Timer() {
    StageWindow window = Stages();
    try {
        StageClockTick(run, window);
    } catch (...) {
        // A tick may have queued a report line before it threw, so the retry timer is brought up
        // to date on this path as well. The exception then goes on to WndProc, which shows it.
        UpdateReportRetry();
        throw;
    }
    UpdateReportRetry();
}

// Keeps the retry timer on while either a report line or a record is waiting, and off otherwise.
// Call it after anything that may add to or drain the queue.
void TForm1::UpdateReportRetry() {
    SetTimerEnabled(reportRetry, m_platform.loop, kReportRetryTimerId,
                    !run.reportQueue.Empty() || run.reportQueue.RecordsWaiting());
}

void TForm1::RetryReportLines() {
    // Quiet: a failure has been shown for its unit already.
    try {
        // Caught on its own so that a report file that still cannot be written does not keep the
        // records below from being tried.
        run.reportQueue.Flush(m_platform.files, m_platform.clock);
    } catch (const FileError&) {
    }
    std::string error;
    run.reportQueue.FlushRecords(m_platform.files, error);
    // The returned error is dropped, like the local one above, so a failed retry opens no box
    // every second.
    run.reportQueue.TakeRecordError();
    UpdateReportRetry();
}

void TForm1::RecordAbortedUnit() {
    const RecordTime now{m_platform.clock.GetLocalTime(), m_platform.clock.UtcOffsetMinutes()};
    const nlohmann::ordered_json record = run.recorder.Unplugged(st, now);
    if (record.is_null()) return;  // no unit in a timed stage
    // Queued before the write is tried, so a record that cannot be written now remains for the
    // retry timer. The error box appears only if this run has not already shown a report error.
    run.reportQueue.AddRecord(record);
    std::string error;
    const bool written = run.reportQueue.FlushRecords(m_platform.files, error);
    UpdateReportRetry();
    if (!written && !run.reportErrorShown) {
        run.reportErrorShown = true;
        ShowError(error);
    }
}

// Last attempt at closing, in three steps: the normal report, then a side file, then the text of
// the lines in the error box so that the operator can copy them.
void TForm1::SaveWaitingReportLines() {
    if (run.reportQueue.Empty()) return;
    std::string reason;
    try {
        run.reportQueue.Flush(m_platform.files, m_platform.clock);
        return;
    } catch (const FileError& e) {
        reason = e.what();
    }
    // The count and the text are taken before the side file is tried, so neither message depends
    // on what that call leaves in the queue.
    const std::size_t waiting = run.reportQueue.Size();
    std::string lines;
    for (const PendingLine& line : run.reportQueue.Lines()) lines += "\n" + ReportLineOf(line, 0);
    try {
        const std::string side = run.reportQueue.SaveToSideFile(m_platform.files, m_platform.clock);
        ShowError("The report could not be written (" + reason + "). " + std::to_string(waiting) +
                  " finished unit(s) were saved to " + side + " instead");
    } catch (const FileError& e) {
        ShowError("The report could not be written (" + reason + ") and neither could a side file (" + e.what() +
                  "). These lines are lost unless copied from here:" + lines);
    }
}

void TForm1::DeviceChangeHandler(const Msg& msg) {
    switch (ClassifyDeviceChange(msg)) {
    case DeviceChange::ControllerArrived:
        // A stalled run cannot serve a new unit: it waits for Reset.
        if (st.running && !st.stalled) {
            st.serial.clear();
            ReadSerialNumber();
            if (st.mode == kTestMode) ArmTestRun();  // a failure here ends the handler
        }
        break;
    case DeviceChange::ControllerRemoved:
        if (st.mode == kTestMode && st.running) {
            // Must come before the stage is changed below: the recorder reads st to decide whether
            // a unit was in a timed stage.
            RecordAbortedUnit();
            st.stage = kStageUnplugged;
            PurgeDeviceRegistry();
            // A stalled run keeps its own text, which tells the operator to press Reset.
            if (!st.stalled) Label1.caption = "Device Not Connect";
        }
        break;
    case DeviceChange::Other:
        break;  // the default handling of the message has nothing to do in the station
    }
}

void TForm1::Button2Click() { PurgeDeviceRegistry(); }

void TForm1::StartUp() {
    doubleBuffered = true;
    PaintBaseFrame();
    for (Control* label : {&Label1, &Label2, &Label3, &Label4, &Label5}) label->visible = false;
    // Start stays disabled until a mode is chosen; RadioGroup1Click enables it.
    Button1.enabled = false;
    CheckBox1.visible = false;
    DeviceNotificationFilter filter;
    filter.dbcc_classguid = kUsbDeviceInterfaceClass;
    // A result of 0 means the registration failed. Start-up goes on regardless, and FormClose then
    // has nothing to unregister.
    deviceNotification = m_platform.notifications.RegisterDeviceNotificationA(filter);
    for (Control* panel : {&Panel1, &Panel2, &Panel3, &Panel4, &Panel5}) panel->visible = false;
    LoadSettings();
}

void TForm1::FormClose() {
    // Stopping first clears loopActive, so a service loop that dispatched the close message ends
    // once control returns to it. That run's devices are closed there, after this method has
    // finished.
    if (st.running) StopRun();
    SaveWaitingReportLines();
    SetTimerEnabled(reportRetry, m_platform.loop, kReportRetryTimerId, false);
    m_platform.xinput.XInputEnable(false);
    if (deviceNotification != 0) {
        m_platform.notifications.UnregisterDeviceNotification(deviceNotification);
        deviceNotification = 0;
    }
}

void TForm1::PaintBaseFrame() { station::PaintBaseFrame(m_platform.canvas); }

void TForm1::ShowError(const std::string& message) {
    m_platform.app.ShowErrorBox(applicationTitle, WithFullStop(message));
}

// Exceptions derived from std::exception end here as an error box, so a failing handler does not
// end the message loop that dispatched to it.
void TForm1::WndProc(const Msg& msg) {
    if (windowClosed) return;  // the window is gone; only the quit message matters now
    try {
        switch (msg.message) {
        case kWM_DEVICECHANGE:
            DeviceChangeHandler(msg);
            break;
        case kWM_TIMER:
            // The enabled checks discard a timer message that was already queued when its timer
            // was switched off.
            if (msg.wParam == kTimer2Id && Timer2.enabled) Timer2Timer();
            if (msg.wParam == kReportRetryTimerId && reportRetry.enabled) RetryReportLines();
            break;
        case kWM_CLOSE:
            FormClose();
            // Set only after FormClose returns; if it throws, the window stays open and the error
            // is shown.
            windowClosed = true;
            // If a run's service loop takes this quit message, it posts it again on leaving, so
            // the loop in RunStation still receives it.
            m_platform.loop.PostQuitMessage(0);
            break;
        case kWM_COMMAND:
            switch (msg.wParam) {
            case kIdRadioGroup1: {
                const int index = static_cast<int>(msg.lParam);
                // With two items only 0 and 1 pass. Choosing the current item again is ignored,
                // since RadioGroup1Click would stop a run in progress.
                if (index >= 0 && index < static_cast<int>(RadioGroup1.items.size()) &&
                    index != RadioGroup1.itemIndex && RadioGroup1.enabled && RadioGroup1.visible) {
                    RadioGroup1.itemIndex = index;
                    RadioGroup1Click();
                }
                break;
            }
            case kIdButton1:
                if (Button1.enabled && Button1.visible) Button1Click();
                break;
            case kIdCheckBox1:
                if (CheckBox1.enabled && CheckBox1.visible) CheckBox1.checked = msg.lParam != 0;
                break;
            case kIdButton2:
                Button2Click();
                break;
            default:
                break;
            }
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
    // Tested again because a nested message may have closed the window while the handler above was
    // running, for example during Button1Click.
    if (!windowClosed) m_platform.app.FormChanged();
}

int RunStation(TForm1& form) {
    Platform& platform = form.platform();
    platform.loop.SetWindowProc([&form](const Msg& m) { form.WndProc(m); });
    try {
        // Called directly rather than through WndProc, so a bad settings value reaches the catch
        // below and ends the program instead of being shown and passed over.
        form.StartUp();
    } catch (const std::exception& e) {
        // The half-built window is discarded without being shown.
        platform.loop.SetWindowProc(nullptr);
        platform.app.ShowErrorBox(form.applicationTitle, WithFullStop(e.what()));
        return 1;  // a launcher or service manager must see that the station did not start
    }
    platform.app.ShowMainWindow();
    platform.app.FormChanged();
    Msg msg;
    while (platform.loop.GetMessageA(msg)) {
        platform.loop.TranslateMessage(msg);
        platform.loop.DispatchMessageA(msg);
    }
    // The procedure holds a reference to the form, so it is removed before control returns to the
    // form's owner.
    platform.loop.SetWindowProc(nullptr);
    // The loop ended on the quit message, whose wParam carries the code given to PostQuitMessage:
    // 0 after a normal close.
    return static_cast<int>(msg.wParam);
}

}  // namespace station
