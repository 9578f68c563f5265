// The virtual pad's keys: a held trigger key rises to full travel through
// whatever X's key auto-repeat sends for it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QThread>

#include "platform/linux/sdl_xinput.h"
#include "platform/linux/virtual_pad.h"

namespace station::linux_station {
namespace {

class VirtualPadKeysTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pad.Plug()); }

    // A key event as the window system passes it to the application.
    void Send(QEvent::Type type, int key, bool autoRepeat = false) {
        QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
        QCoreApplication::sendEvent(&receiver, &event);
    }
    // Whether a button is down in the station's next read of the pad.
    bool Down(std::uint16_t button) {
        XINPUT_STATE state;
        EXPECT_EQ(xinput.XInputGetState(0, &state), kERROR_SUCCESS);
        return (state.Gamepad.wButtons & button) != 0;
    }
    std::uint8_t LeftTrigger() {
        XINPUT_STATE state;
        EXPECT_EQ(xinput.XInputGetState(0, &state), kERROR_SUCCESS);
        return state.Gamepad.bLeftTrigger;
    }
    void RunFor(int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
        }
    }
    // Runs Qt's loop until `done` or a generous deadline.
    template <typename Done>
    bool RunUntil(Done done) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > 5000) return false;
            RunFor(5);
        }
        return true;
    }

    SdlXInput xinput;  // SDL first up, last down
    VirtualPad pad;
    VirtualPadKeys keys{pad};
    QObject receiver;
};

TEST_F(VirtualPadKeysTest, AHeldTriggerKeyKeepsRisingThroughAutoRepeatPairs) {
    // What a key held under X's auto-repeat arrives as, after the repeat
    // delay: release/press pairs, marked as auto-repeat when Qt sees the
    // press already queued behind the release, unmarked when it does not.
    const struct {
        const char* what;
        bool marked;
        int gapMs;  // between the release and the press
    } cases[] = {
        {"pair marked as auto-repeat", true, 0},
        {"unmarked pair", false, 0},
        {"unmarked pair, press a little late", false, 20},
    };
    for (const auto& c : cases) {
        Send(QEvent::KeyPress, Qt::Key_W);
        ASSERT_TRUE(RunUntil([&] { return LeftTrigger() >= 100; })) << c.what;
        for (int repeat = 0; repeat < 3; ++repeat) {
            const std::uint8_t before = LeftTrigger();
            Send(QEvent::KeyRelease, Qt::Key_W, c.marked);
            if (c.gapMs) RunFor(c.gapMs);
            Send(QEvent::KeyPress, Qt::Key_W, c.marked);
            RunFor(10);
            EXPECT_GE(LeftTrigger(), before) << c.what << ": the trigger fell back";
        }
        EXPECT_TRUE(RunUntil([&] { return LeftTrigger() == 255; })) << c.what << ": never at full travel";
        // A release with no press after it lets go.
        Send(QEvent::KeyRelease, Qt::Key_W);
        EXPECT_TRUE(RunUntil([&] { return LeftTrigger() == 0; })) << c.what << ": not released";
    }
}

TEST_F(VirtualPadKeysTest, AQuickTapIsHeldDownUntilTheStationHasReadIt) {
    struct Key {
        const char* what;
        int key;
        std::uint16_t button;
    };
    const Key keys[] = {{"A", Qt::Key_A, kXInputA}, {"Start", Qt::Key_Return, kXInputStart}, {"d-pad up", Qt::Key_Up, kXInputDpadUp}};
    for (const Key& k : keys) {
        // Pressed and released between two polls (xdotool key a).
        Send(QEvent::KeyPress, k.key);
        Send(QEvent::KeyRelease, k.key);
        RunFor(40);
        EXPECT_TRUE(Down(k.button)) << k.what << ": the tap was lost";
        EXPECT_TRUE(RunUntil([&] { return !Down(k.button); })) << k.what << ": still down after it was read";
        // A key held over a read goes up with its release.
        Send(QEvent::KeyPress, k.key);
        EXPECT_TRUE(Down(k.button)) << k.what;
        Send(QEvent::KeyRelease, k.key);
        EXPECT_FALSE(Down(k.button)) << k.what << ": held after a read and a release";
        // A tap that nothing reads is let go after a while, not kept for a
        // later run's first poll.
        Send(QEvent::KeyPress, k.key);
        Send(QEvent::KeyRelease, k.key);
        RunFor(400);
        EXPECT_FALSE(Down(k.button)) << k.what << ": an unread tap was kept";
    }
}

}  // namespace
}  // namespace station::linux_station
