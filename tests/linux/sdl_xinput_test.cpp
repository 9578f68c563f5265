// The XInput adapter on SDL, driven through SDL's virtual joystick (a
// 045E:028E game controller, the path a real pad takes through SDL).
#include <gtest/gtest.h>

#include <memory>

#include "platform/linux/sdl_xinput.h"
#include "platform/linux/virtual_pad.h"

namespace station::linux_station {
namespace {

// Plugs virtual controllers into SDL and compares what the XInput adapter reports for them with
// the values XInput would give. A test sets buttons or raw axis values on a pad and then calls the
// adapter, with no step between, so a change has to be visible in the next state read. In the
// other direction, vibration speeds go in through the adapter and are read back from the pad. Pads
// get their user index as they arrive, so a single pad is at index 0, where Read looks by default.
class SdlXInputTest : public testing::Test {
protected:
    XINPUT_GAMEPAD Read(std::uint32_t index = 0) {
        XINPUT_STATE state;
        // EXPECT rather than ASSERT, because GoogleTest's ASSERT can only be used in functions
        // that return void.
        EXPECT_EQ(xinput.XInputGetState(index, &state), kERROR_SUCCESS) << "user index " << index;
        return state.Gamepad;
    }
    // The answer of every user index, read as the station's poll does.
    std::array<std::uint32_t, 4> Poll() {
        std::array<std::uint32_t, 4> results{};
        for (std::uint32_t i = 0; i < 4; ++i) {
            XINPUT_STATE state;
            results[i] = xinput.XInputGetState(i, &state);
        }
        return results;
    }
    // The reference stays valid while more pads are plugged in: a growing vector moves the
    // pointers, not the pads. Unplugged pads also stay in the list until the test ends.
    VirtualPad& PlugPad() {
        pads.push_back(std::make_unique<VirtualPad>());
        EXPECT_TRUE(pads.back()->Plug());
        return *pads.back();
    }

    SdlXInput xinput;                                 // SDL first up, last down
    std::vector<std::unique_ptr<VirtualPad>> pads;
};

constexpr std::uint32_t kOk = kERROR_SUCCESS;
constexpr std::uint32_t kGone = kERROR_DEVICE_NOT_CONNECTED;

TEST_F(SdlXInputTest, EachButtonSetsItsOwnBit) {
    VirtualPad& pad = PlugPad();
    const struct {
        SDL_GameControllerButton button;
        std::uint16_t bit;
    } cases[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, 0x0001},    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x0002},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x0004},  {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0x0008},
        {SDL_CONTROLLER_BUTTON_START, 0x0010},      {SDL_CONTROLLER_BUTTON_BACK, 0x0020},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, 0x0040},  {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 0x0080},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0x0100}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0x0200},
        {SDL_CONTROLLER_BUTTON_A, 0x1000},          {SDL_CONTROLLER_BUTTON_B, 0x2000},
        {SDL_CONTROLLER_BUTTON_X, 0x4000},          {SDL_CONTROLLER_BUTTON_Y, 0x8000},
        {SDL_CONTROLLER_BUTTON_GUIDE, 0x0000},  // XInput's state has no bit for it
    };
    EXPECT_EQ(Read().wButtons, 0);
    std::uint16_t all = 0;
    for (const auto& c : cases) {
        pad.SetButton(c.button, true);
        // Compares the whole word, so a button that sets a second bit as well fails here.
        EXPECT_EQ(Read().wButtons, c.bit) << "SDL button " << c.button;
        pad.SetButton(c.button, false);
        EXPECT_EQ(Read().wButtons, 0) << "SDL button " << c.button << " released";
        all |= c.bit;
    }
    // All held together give 0xF3FF: the bits 0x0400 and 0x0800 belong to no button, and the guide
    // button adds nothing.
    for (const auto& c : cases) pad.SetButton(c.button, true);
    EXPECT_EQ(Read().wButtons, all);
}

TEST_F(SdlXInputTest, TriggersScaleToAByteAtBothEnds) {
    VirtualPad& pad = PlugPad();
    // Raw values of the virtual device; a released trigger is -32768 there.
    const struct {
        std::int16_t raw;
        std::uint8_t expected;
    } cases[] = {{-32768, 0}, {32767, 255}, {-32768, 0}};
    // The lowest value comes twice, to show that a trigger also goes back from 255 to 0.
    for (const auto& c : cases) {
        pad.SetAxis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, c.raw);
        pad.SetAxis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, c.raw);
        const XINPUT_GAMEPAD g = Read();
        EXPECT_EQ(g.bLeftTrigger, c.expected) << "raw " << c.raw;
        EXPECT_EQ(g.bRightTrigger, c.expected) << "raw " << c.raw;
    }
    // Each trigger on its own.
    pad.SetAxis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    // The loop ended with both triggers released, so only the left one is pulled now.
    EXPECT_EQ(Read().bLeftTrigger, 255);
    EXPECT_EQ(Read().bRightTrigger, 0);
}

TEST_F(SdlXInputTest, TriggerScaleCoversEveryValueInOrder) {
    // The values follow v * 255 / 32767, rounded down: 128 gives 0.996 and so 0, 129 gives 1.004
    // and so 1. A plain shift by 7 bits would already turn 128 into 1 and miss these edges.
    // Negative input counts as released.
    const struct {
        std::int16_t sdl;
        std::uint8_t xinput;
    } cases[] = {{0, 0}, {128, 0}, {129, 1}, {16383, 127}, {16384, 127}, {32638, 253}, {32639, 254}, {32766, 254}, {32767, 255},
                 {-1, 0}};
    for (const auto& c : cases) EXPECT_EQ(SdlXInput::TriggerValue(c.sdl), c.xinput) << c.sdl;
    int previous = 0;
    for (int v = 0; v <= 32767; ++v) {
        const int t = SdlXInput::TriggerValue(static_cast<std::int16_t>(v));
        // Steps of 0 or 1 from 0 up to the final 255 mean that no byte value is left out and none
        // goes backwards. ASSERT stops at the first bad value instead of reporting thousands.
        ASSERT_TRUE(t == previous || t == previous + 1) << v;
        previous = t;
    }
    EXPECT_EQ(previous, 255);
}

TEST_F(SdlXInputTest, SticksKeepTheirWholeRangeWithYUp) {
    VirtualPad& pad = PlugPad();
    // SDL's y grows downwards; XInput's y is ~v of it.
    const struct {
        std::int16_t raw;
        std::int16_t x;
        std::int16_t y;
    } cases[] = {{-32768, -32768, 32767}, {32767, 32767, -32768}, {0, 0, -1}, {-1, -1, 0}, {1000, 1000, -1001}};
    // ~v is -v - 1, so it maps the whole 16-bit range onto itself: -32768 becomes 32767, where
    // plain negation would not fit. The price is that a centred stick reads -1 on y.
    for (const auto& c : cases) {
        for (auto axis : {SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY, SDL_CONTROLLER_AXIS_RIGHTX,
                          SDL_CONTROLLER_AXIS_RIGHTY}) {
            pad.SetAxis(axis, c.raw);
        }
        const XINPUT_GAMEPAD g = Read();
        EXPECT_EQ(g.sThumbLX, c.x) << "raw " << c.raw;
        EXPECT_EQ(g.sThumbRX, c.x) << "raw " << c.raw;
        EXPECT_EQ(g.sThumbLY, c.y) << "raw " << c.raw;
        EXPECT_EQ(g.sThumbRY, c.y) << "raw " << c.raw;
    }
    // Each axis reaches its own field.
    pad.SetAxis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    pad.SetAxis(SDL_CONTROLLER_AXIS_LEFTY, 0);
    pad.SetAxis(SDL_CONTROLLER_AXIS_RIGHTX, 0);
    pad.SetAxis(SDL_CONTROLLER_AXIS_RIGHTY, 0);
    // Only the right y axis is moved; the other three must show the centre, which is 0 for x and
    // ~0 = -1 for y.
    pad.SetAxis(SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    const XINPUT_GAMEPAD g = Read();
    EXPECT_EQ(g.sThumbLX, 0);
    EXPECT_EQ(g.sThumbLY, -1);
    EXPECT_EQ(g.sThumbRX, 0);
    EXPECT_EQ(g.sThumbRY, 32767);
}

TEST_F(SdlXInputTest, RumbleReachesTheDeviceAndXInputEnableSilencesIt) {
    VirtualPad& pad = PlugPad();
    // Checks that the pad has been taken up at index 0 before speeds are sent there.
    Read();
    // Two different speeds, so that exchanged motors would be noticed: the first drives the
    // low-frequency one.
    XINPUT_VIBRATION v{0x1234, 0xFEDC};
    ASSERT_EQ(xinput.XInputSetState(0, &v), kOk);
    EXPECT_EQ(pad.LowFrequencyRumble(), 0x1234);
    EXPECT_EQ(pad.HighFrequencyRumble(), 0xFEDC);
    // The same speeds again change nothing at the device.
    ASSERT_EQ(xinput.XInputSetState(0, &v), kOk);
    EXPECT_EQ(pad.LowFrequencyRumble(), 0x1234);

    // These controls stay held while the adapter is disabled, so the neutral state below cannot
    // come from the pad.
    pad.SetButton(SDL_CONTROLLER_BUTTON_A, true);
    pad.SetAxis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    pad.SetAxis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    xinput.XInputEnable(false);
    EXPECT_EQ(pad.LowFrequencyRumble(), 0);
    EXPECT_EQ(pad.HighFrequencyRumble(), 0);
    XINPUT_STATE state;
    ASSERT_EQ(xinput.XInputGetState(0, &state), kOk);  // still connected, but neutral
    EXPECT_EQ(state.Gamepad.wButtons, 0);
    EXPECT_EQ(state.Gamepad.bLeftTrigger, 0);
    EXPECT_EQ(state.Gamepad.sThumbLX, 0);
    // Exactly 0, not the -1 of a centred stick: the disabled state is not made by converting axis
    // values.
    EXPECT_EQ(state.Gamepad.sThumbLY, 0);

    xinput.XInputEnable(true);
    // No new XInputSetState was made, so the adapter has to remember the last speeds and send them
    // again.
    EXPECT_EQ(pad.LowFrequencyRumble(), 0x1234);
    EXPECT_EQ(pad.HighFrequencyRumble(), 0xFEDC);
    const XINPUT_GAMEPAD g = Read();
    EXPECT_EQ(g.wButtons, kXInputA);
    EXPECT_EQ(g.bLeftTrigger, 255);
    EXPECT_EQ(g.sThumbLX, 32767);

    v = {0, 0};
    ASSERT_EQ(xinput.XInputSetState(0, &v), kOk);
    EXPECT_EQ(pad.LowFrequencyRumble(), 0);
    EXPECT_EQ(pad.HighFrequencyRumble(), 0);
}

TEST_F(SdlXInputTest, UserIndicesAreTakenFirstFreeInArrivalOrder) {
    using R = std::array<std::uint32_t, 4>;
    EXPECT_EQ(Poll(), (R{kGone, kGone, kGone, kGone}));
    VirtualPad& first = PlugPad();
    VirtualPad& second = PlugPad();
    EXPECT_EQ(Poll(), (R{kOk, kOk, kGone, kGone}));
    // A button held on one pad marks it, so the state at an index tells which pad is there.
    second.SetButton(SDL_CONTROLLER_BUTTON_Y, true);
    EXPECT_EQ(Read(1).wButtons, kXInputY);
    EXPECT_EQ(Read(0).wButtons, 0);

    first.Unplug();
    // The second pad keeps index 1; indices do not move up when an earlier one becomes free.
    EXPECT_EQ(Poll(), (R{kGone, kOk, kGone, kGone}));
    XINPUT_VIBRATION v{1, 2};
    EXPECT_EQ(xinput.XInputSetState(0, &v), kGone);
    Guid render, capture;
    EXPECT_EQ(xinput.XInputGetDSoundAudioDeviceGuids(0, &render, &capture), kGone);

    VirtualPad& third = PlugPad();
    // The new pad takes the lowest free index, 0, not the one after the last pad in use.
    EXPECT_EQ(Poll(), (R{kOk, kOk, kGone, kGone}));
    third.SetButton(SDL_CONTROLLER_BUTTON_X, true);
    EXPECT_EQ(Read(0).wButtons, kXInputX);
    EXPECT_EQ(Read(1).wButtons, kXInputY);

    // Two pads are connected at this point, so these three make five for four indices.
    PlugPad();
    PlugPad();
    PlugPad();  // a fifth pad waits for a free index
    EXPECT_EQ(Poll(), (R{kOk, kOk, kOk, kOk}));
    // Index 4 is out of range and has to be refused before the state is written, as the pointer is
    // null.
    EXPECT_EQ(xinput.XInputGetState(4, nullptr), kGone);
}

TEST_F(SdlXInputTest, NoHeadsetOnLinux) {
    PlugPad();
    Read();
    // Filled with other values first, so the zeros must have been written by the call.
    Guid render{1, 2, 3, {4}}, capture{5, 6, 7, {8}};
    ASSERT_EQ(xinput.XInputGetDSoundAudioDeviceGuids(0, &render, &capture), kOk);
    EXPECT_TRUE(render.IsZero());
    EXPECT_TRUE(capture.IsZero());
}

TEST_F(SdlXInputTest, PacketNumberMovesWhenTheInputChanges) {
    VirtualPad& pad = PlugPad();
    XINPUT_STATE a, b, c;
    xinput.XInputGetState(0, &a);
    xinput.XInputGetState(0, &b);
    // Two reads without a change in between must give the same number; a counter that merely
    // counted calls would fail.
    EXPECT_EQ(a.dwPacketNumber, b.dwPacketNumber);
    pad.SetButton(SDL_CONTROLLER_BUTTON_B, true);
    xinput.XInputGetState(0, &c);
    EXPECT_NE(c.dwPacketNumber, b.dwPacketNumber);
}

}  // namespace
}  // namespace station::linux_station
