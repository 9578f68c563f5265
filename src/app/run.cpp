// Runs: the mode choice, Start/Reset, opening and closing a run's devices and
// the service loop that serves the controllers while they are open.
#include <exception>
#include <stdexcept>
#include <string>

#include "app/form.h"

namespace station {

void TForm1::RadioGroup1Click() {
    if (!Button1.enabled) Button1.enabled = true;
    if (st.running) StopRun();
    st.mode = RadioGroup1.itemIndex + 1;
    CheckBox1.visible = RadioGroup1.itemIndex == 1;
}

void TForm1::Button1Click() {
    // A Start dispatched by the loop of a run that has just been stopped in
    // the same batch of messages must not open the devices over the ones
    // still open: it is kept and carried out once that run has closed them.
    if (devicesOpen && Button1.tag == 0) {
        m_pendingStart = true;
        return;
    }
    // Without XInput a run could read no controller: the error box says what
    // to install, and nothing starts.
    if (Button1.tag == 0) {
        const std::string missing = m_platform.xinput.MissingComponent();
        if (!missing.empty()) throw std::runtime_error(missing);
    }
    do {
        m_pendingStart = false;
        st.serial.clear();
        ReadSerialNumber();
        if (Button1.tag == 1) {
            StopRun();
            return;
        }
        StartRun();
    } while (m_pendingStart && Button1.tag == 0 && !windowClosed);
    m_pendingStart = false;
}

void TForm1::StartRun() {
    st.running = true;
    Button1.caption = "Reset";
    Button1.tag = 1;
    if (st.mode == kFreeMode) {
        st.stage = kStageFreeRun;
        SetTimer2Enabled(true);
    } else {
        ArmTestRun();  // may throw (report unreadable): then no devices are opened
    }
    devicesOpen = true;
    try {
        OpenDevices();
        if (st.mode == kFreeMode) {
            RunFreeLoop();
        } else {
            RunTestLoop();
        }
    } catch (const std::exception&) {
        CloseDevicesAfterRun();
        throw;
    }
    CloseDevicesAfterRun();
}

void TForm1::CloseDevicesAfterRun() {
    CloseDevices();
    devicesOpen = false;
    m_platform.app.FormChanged();
}

void TForm1::StopRun() {
    st.running = false;
    st.loopActive = false;
    Button1.caption = "Start";
    Button1.tag = 0;
    SetTimer2Enabled(false);
    for (Control* label : {&Label1, &Label2, &Label3, &Label4, &Label5}) label->visible = false;
    CheckBox1.enabled = true;
    for (Control* panel : {&Panel1, &Panel2, &Panel3, &Panel4, &Panel5}) panel->visible = false;
}

void TForm1::OpenDevices() {
    for (ControllerSlot& slot : controllerSlots) slot = ControllerSlot{};
    PollControllers();
    if (Failed(m_platform.sound.CoInitialize())) {
        m_comInitialized = false;
        return;
    }
    m_comInitialized = true;
    for (int i = 0; i < kSlotCount; ++i) {
        InitHeadsetAudio(i, windowHandle);
        StartHeadsetBuffers(i);
    }
    m_platform.xinput.XInputEnable(true);
    st.quitLoop = false;
    st.loopActive = true;
    for (int i = 0; i < kSlotCount; ++i) st.waitEvents[static_cast<std::size_t>(i)] = controllerSlots[static_cast<std::size_t>(i)].notifyEvent;
}

void TForm1::CloseDevices() {
    for (int i = 0; i < kSlotCount; ++i) FreeHeadsetAudio(i);
    // CoUninitialize only balances a successful CoInitialize.
    if (m_comInitialized) {
        m_platform.sound.CoUninitialize();
        m_comInitialized = false;
    }
}

void TForm1::RunFreeLoop() { RunServiceLoop(false); }
void TForm1::RunTestLoop() { RunServiceLoop(true); }

void TForm1::RunServiceLoop(bool testMode) {
    EventLoop& loop = m_platform.loop;
    bool tookQuit = false;
    std::uint64_t quitCode = 0;
    while (!st.quitLoop && st.loopActive) {
        std::uint32_t result = loop.MsgWaitForMultipleObjects(kSlotCount, st.waitEvents.data(), false, 20, kQS_ALLEVENTS);
        bool messages = result == kWAIT_OBJECT_0 + kSlotCount;
        if (result == kWAIT_FAILED) {
            // A wait on the headset events that fails (a handle that could not
            // be created or was closed) would fail again at once. Wait on the
            // message queue and the time-out alone, so the run keeps answering
            // and polling without spinning.
            result = loop.MsgWaitForMultipleObjects(0, nullptr, false, 20, kQS_ALLEVENTS);
            messages = result == kWAIT_OBJECT_0;
            if (result == kWAIT_FAILED) loop.Sleep(20);
        } else if (result < kWAIT_OBJECT_0 + kSlotCount) {
            if (PumpHeadsetAudio(static_cast<int>(result - kWAIT_OBJECT_0)) < 0) st.quitLoop = true;
            continue;
        }
        if (messages) {
            Msg msg;
            while (loop.PeekMessageA(msg)) {
                if (msg.message == kWM_QUIT) {
                    st.quitLoop = true;
                    tookQuit = true;
                    quitCode = msg.wParam;
                    continue;
                }
                loop.TranslateMessage(msg);
                loop.DispatchMessageA(msg);
            }
        } else if (result == kWAIT_TIMEOUT) {
            PollControllers();
            if (testMode) {
                DrawTestBoard();
            } else {
                DrawFreeView();
            }
            m_platform.app.FormChanged();
        }
    }
    if (tookQuit) loop.PostQuitMessage(static_cast<int>(quitCode));
}

}  // namespace station
