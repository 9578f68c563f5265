// The window thread's waits and queue on Qt's event loop.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <thread>

#include "platform/linux/linux_event_loop.h"

namespace station::linux_station {
namespace {

constexpr std::uint32_t kLong = 10000;  // a generous time-out for waits that must end otherwise

// Only the message kind and the id are set; the tests tell commands apart by wParam.
Msg Command(std::uint64_t id) {
    Msg m;
    m.message = kWM_COMMAND;
    m.wParam = id;
    return m;
}

// Lets Qt's event loop run for a while without taking messages.
void RunQtFor(int ms) {
    QEventLoop qt;
    // Armed before exec, which blocks until quit is called; the same loop that is being run
    // delivers the time-out.
    QTimer::singleShot(ms, &qt, &QEventLoop::quit);
    qt.exec();
}

// One bad handle fails the whole wait, whether it stands first or second. The zero time-out keeps
// the test from hanging.
TEST(LinuxEventLoop, WaitFailsOnHandlesItDoesNotKnow) {
    LinuxEventLoop loop;
    const Handle good = loop.CreateEventA(false, false);
    const Handle closed = loop.CreateEventA(false, false);
    ASSERT_TRUE(loop.CloseHandle(closed));
    const struct {
        const char* what;
        std::array<Handle, 2> handles;
    } cases[] = {
        {"zero handle", {good, 0}},
        {"closed handle", {closed, good}},
        {"never created", {good, 0x7777}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loop.MsgWaitForMultipleObjects(2, c.handles.data(), false, 0, kQS_ALLEVENTS), kWAIT_FAILED) << c.what;
    }
    EXPECT_FALSE(loop.SetEvent(closed));
    EXPECT_FALSE(loop.CloseHandle(closed));
}

TEST(LinuxEventLoop, EventsResetAsCreated) {
    LinuxEventLoop loop;
    // The first flag selects manual reset: handles[0] resets itself when a wait takes it,
    // handles[1] stays set.
    const Handle handles[2] = {loop.CreateEventA(false, false), loop.CreateEventA(true, false)};
    ASSERT_TRUE(loop.SetEvent(handles[1]));
    // A manual-reset event stays signalled.
    EXPECT_EQ(loop.MsgWaitForMultipleObjects(2, handles, false, kLong, kQS_ALLEVENTS), kWAIT_OBJECT_0 + 1);
    // The same answer again shows that the first wait did not use up the signal.
    EXPECT_EQ(loop.MsgWaitForMultipleObjects(2, handles, false, kLong, kQS_ALLEVENTS), kWAIT_OBJECT_0 + 1);
    loop.CloseHandle(handles[1]);
    // A separate array, because handles[1] is closed by now and a wait that includes it would
    // fail.
    const Handle autoReset[1] = {handles[0]};
    loop.SetEvent(handles[0]);
    EXPECT_EQ(loop.MsgWaitForMultipleObjects(1, autoReset, false, kLong, kQS_ALLEVENTS), kWAIT_OBJECT_0);
    // Taken by the first wait: the second one times out.
    EXPECT_EQ(loop.MsgWaitForMultipleObjects(1, autoReset, false, 20, kQS_ALLEVENTS), kWAIT_TIMEOUT);
    // Created signalled.
    const Handle initially[1] = {loop.CreateEventA(false, true)};
    EXPECT_EQ(loop.MsgWaitForMultipleObjects(1, initially, false, kLong, kQS_ALLEVENTS), kWAIT_OBJECT_0);
}

TEST(LinuxEventLoop, EventSetByAnotherThreadWakesTheWait) {
    LinuxEventLoop loop;
    const Handle handles[1] = {loop.CreateEventA(false, false)};
    // The delay gives the main thread time to enter its wait, so the event normally arrives while
    // it is blocked.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        loop.SetEvent(handles[0]);
    });
    EXPECT_EQ(loop.MsgWaitForMultipleObjects(1, handles, false, kLong, kQS_ALLEVENTS), kWAIT_OBJECT_0);
    // The thread uses loop and handles by reference, so it must end before they go out of scope.
    setter.join();
}

TEST(LinuxEventLoop, MessagePostedFromQtWakesTheWait) {
    LinuxEventLoop loop;
    const Handle handles[1] = {loop.CreateEventA(false, false)};
    // This timer fires only if Qt events are processed on this thread, so the wait itself has to
    // run them.
    QTimer::singleShot(30, [&] { loop.PostMessage(Command(kIdButton1)); });
    // A waiting message is reported as the index just past the last handle: one handle gives
    // kWAIT_OBJECT_0 + 1.
    EXPECT_EQ(loop.MsgWaitForMultipleObjects(1, handles, false, kLong, kQS_ALLEVENTS), kWAIT_OBJECT_0 + 1);
    // A signalled event comes before waiting messages.
    loop.SetEvent(handles[0]);
    EXPECT_EQ(loop.MsgWaitForMultipleObjects(1, handles, false, kLong, kQS_ALLEVENTS), kWAIT_OBJECT_0);
    // The command is still queued, as waiting takes no message. With no handles, the message index
    // is 0.
    EXPECT_EQ(loop.MsgWaitForMultipleObjects(0, nullptr, false, kLong, kQS_ALLEVENTS), kWAIT_OBJECT_0);
}

TEST(LinuxEventLoop, QueueKeepsOrderAndQuitComesLast) {
    LinuxEventLoop loop;
    std::vector<std::uint64_t> dispatched;
    loop.SetWindowProc([&](const Msg& m) { dispatched.push_back(m.wParam); });
    loop.PostMessage(Command(kIdRadioGroup1));
    // Posted between the two commands, yet expected only after both have been dispatched.
    loop.PostQuitMessage(7);
    loop.PostMessage(Command(kIdButton1));
    Msg m;
    while (loop.GetMessageA(m)) loop.DispatchMessageA(m);
    EXPECT_EQ(dispatched, (std::vector<std::uint64_t>{kIdRadioGroup1, kIdButton1}));
    // GetMessageA returns false for the quit message but still fills m, which carries the exit
    // code 7 in wParam.
    EXPECT_EQ(m.message, kWM_QUIT);
    EXPECT_EQ(m.wParam, 7u);
    // Quit is handed out once and leaves the queue empty.
    EXPECT_FALSE(loop.PeekMessageA(m));
}

TEST(LinuxEventLoop, GetMessageBlocksUntilSomethingIsPosted) {
    LinuxEventLoop loop;
    QTimer::singleShot(30, [&] { loop.PostMessage(Command(kIdCheckBox1)); });
    Msg m;
    // Nothing is queued at this point, so the call must block and let the Qt timer run.
    ASSERT_TRUE(loop.GetMessageA(m));
    EXPECT_EQ(m.wParam, kIdCheckBox1);
}

TEST(LinuxEventLoop, TimerKeepsOneTickWaitingAndKillTakesIt) {
    LinuxEventLoop loop;
    loop.SetTimer(kTimer2Id, 5);
    const Handle none[1] = {loop.CreateEventA(false, false)};
    // The event is never set, so this result can only mean that the first tick has arrived.
    ASSERT_EQ(loop.MsgWaitForMultipleObjects(1, none, false, kLong, kQS_ALLEVENTS), kWAIT_OBJECT_0 + 1);
    RunQtFor(100);  // many periods pass while nobody takes the tick
    // About 20 periods of 5 ms have passed, but ticks don't pile up.
    EXPECT_EQ(loop.QueuedMessages(), 1u);
    Msg m;
    ASSERT_TRUE(loop.PeekMessageA(m));
    EXPECT_EQ(m.message, kWM_TIMER);
    EXPECT_EQ(m.wParam, kTimer2Id);
    // The earlier tick was taken above, so a new one gets queued here for KillTimer to remove.
    RunQtFor(30);
    loop.KillTimer(kTimer2Id);
    EXPECT_EQ(loop.QueuedMessages(), 0u);
    EXPECT_FALSE(loop.TimerRunning(kTimer2Id));
    // Runs on for several more periods to show that no late tick follows the kill.
    RunQtFor(30);
    EXPECT_EQ(loop.QueuedMessages(), 0u);
}

}  // namespace
}  // namespace station::linux_station
