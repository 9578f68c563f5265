// Runs: the mode choice, Start/Reset, opening and closing a run's devices and
// the service loop that serves the controllers while they are open.
#include <algorithm>
#include <array>
#include <exception>
#include <stdexcept>
#include <string>

#include "app/form.h"
#include "sequence/judging.h"
#include "view/board.h"
#include "view/free_view.h"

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
    // Motors left running would go on until the next run: stop them first.
    for (std::uint32_t i = 0; i < kSlotCount; ++i) {
        if (!controllerSlots[i].connected) continue;
        XINPUT_VIBRATION stop;
        controllerSlots[i].rumble = stop;
        m_platform.xinput.XInputSetState(i, &stop);
    }
    CloseDevices();
    devicesOpen = false;
    m_platform.app.FormChanged();
}

void TForm1::StopRun() {
    st.running = false;
    st.stalled = false;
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
        // No loop can run: the run stays in progress but serves nothing.
        m_comInitialized = false;
        st.stalled = true;
        st.quitLoop = true;  // a reopen during a run ends its loop too
        Label1.caption = kStalledText;
        Label1.visible = true;
        return;
    }
    m_comInitialized = true;
    AudioDevices audio = Audio();
    for (ControllerSlot& slot : controllerSlots) {
        InitHeadsetAudio(audio, slot, windowHandle);
        StartHeadsetBuffers(audio, slot);
    }
    m_platform.xinput.XInputEnable(true);
    st.quitLoop = false;
    st.loopActive = true;
    for (int i = 0; i < kSlotCount; ++i) st.waitEvents[static_cast<std::size_t>(i)] = controllerSlots[static_cast<std::size_t>(i)].notifyEvent;
}

void TForm1::CloseDevices() {
    AudioDevices audio = Audio();
    for (ControllerSlot& slot : controllerSlots) FreeHeadsetAudio(audio, slot);
    st.waitEvents.fill(0);  // the events are gone: never wait on them again
    // CoUninitialize only balances a successful CoInitialize.
    if (m_comInitialized) {
        m_platform.sound.CoUninitialize();
        m_comInitialized = false;
    }
}

void TForm1::DrawFreeView() {
    SlotService pads = Pads();
    station::DrawFreeView(m_platform.canvas, pads, st.serial);
}

void TForm1::DrawTestBoard() {
    PollControllers();
    station::DrawTestBoard(m_platform.canvas, st);
    run.recorder.InputsRead(st, controllerSlots);
    SlotService pads = Pads();
    for (int i = 0; i < kSlotCount; ++i) {
        ControllerSlot& slot = controllerSlots[static_cast<std::size_t>(i)];
        if (!slot.connected) continue;
        const UnitRecorder::BeforeJudging before = run.recorder.BeforeSlotJudged(st);
        JudgeSlot(st, pads, m_platform.canvas, i);
        run.recorder.SlotJudged(st, before, i, slot.state.Gamepad, m_platform.loop.GetTickCount64());
    }
}

void TForm1::RunFreeLoop() { RunServiceLoop(false); }
void TForm1::RunTestLoop() { RunServiceLoop(true); }

void TForm1::RunServiceLoop(bool testMode) {
    EventLoop& loop = m_platform.loop;
    bool tookQuit = false;
    std::uint64_t quitCode = 0;
    // The controllers are polled and the picture redrawn every 20 ms,
    // whatever else wakes the loop: a stream of messages or headset events
    // must not hold the live view, the motors and the judging back.
    std::uint64_t nextPoll = loop.GetTickCount64() + kPollIntervalMs;
    while (!st.quitLoop && st.loopActive) {
        const std::uint64_t now = loop.GetTickCount64();
        const auto timeout = static_cast<std::uint32_t>(nextPoll > now ? std::min<std::uint64_t>(nextPoll - now, kPollIntervalMs) : 0);
        // Only the slots whose event exists are waited on; a slot without one
        // must not keep the others' audio from being pumped.
        std::array<Handle, kSlotCount> handles{};
        std::array<int, kSlotCount> slotOf{};
        std::uint32_t count = 0;
        for (int i = 0; i < kSlotCount; ++i) {
            if (st.waitEvents[static_cast<std::size_t>(i)] == 0) continue;
            handles[count] = st.waitEvents[static_cast<std::size_t>(i)];
            slotOf[count++] = i;
        }
        std::uint32_t result = loop.MsgWaitForMultipleObjects(count, handles.data(), false, timeout, kQS_ALLEVENTS);
        bool messages = result == kWAIT_OBJECT_0 + count;
        if (result == kWAIT_FAILED) {
            // A wait on the headset events that fails (an event closed under
            // the run) would fail again at once. Wait on the message queue
            // and the time-out alone, so the run keeps answering and polling
            // without spinning.
            result = loop.MsgWaitForMultipleObjects(0, nullptr, false, timeout, kQS_ALLEVENTS);
            messages = result == kWAIT_OBJECT_0;
            if (result == kWAIT_FAILED) loop.Sleep(timeout);
        } else if (result < kWAIT_OBJECT_0 + count) {
            AudioDevices audio = Audio();
            const int slot = slotOf[result - kWAIT_OBJECT_0];
            const HRESULT pumped = PumpHeadsetAudio(audio, controllerSlots[static_cast<std::size_t>(slot)]);
            if (pumped == kS_OK && testMode) run.recorder.AudioBlockPumped();
            if (pumped < 0) {
                // The run stays in progress but can no longer serve its unit.
                st.quitLoop = true;
                st.stalled = true;
                Label1.caption = kStalledText;
                Label1.visible = true;
                continue;
            }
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
        }
        if (st.quitLoop || !st.loopActive) break;
        if (loop.GetTickCount64() >= nextPoll) {
            const std::uint64_t polledAt = loop.GetTickCount64();
            nextPoll = polledAt + kPollIntervalMs;
            if (testMode) run.recorder.Polled(polledAt);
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
