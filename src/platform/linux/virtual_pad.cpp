/*
 * Turns key presses into the state of an SDL virtual game controller. VirtualPadKeys filters the
 * application's events, keeps the set of held keys and lets Apply() write the whole pad state from
 * that set, while timers raise the triggers and finish delayed releases. VirtualPad owns the
 * joystick: it attaches and detaches it, drops button and axis writes while unplugged, and calls
 * SdlXInput::DeviceChanged() after what it changes. In the other direction, SdlXInput::Reads()
 * tells the key side whether a tap has been read yet.
 */
#include "platform/linux/virtual_pad.h"

#include "platform/linux/sdl_xinput.h"

#include <SDL2/SDL.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <algorithm>
#include <cmath>

namespace station::linux_station {

namespace {

constexpr int kButtonCount = SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1;
constexpr std::int16_t kReleasedTrigger = -32768;
constexpr int kRampStepMs = 20;
constexpr double kRampStep = 1.0 / 40;  // a held trigger is full after 0.8 s
// How long a released trigger key waits for the press of an auto-repeat
// pair (X sends both at once) before the trigger drops back.
constexpr int kReleaseGraceMs = 60;
// A tapped key waits this long at most for the station's next read (it
// reads every 20 ms during a run); a tap while no run reads the pad is
// then dropped rather than pressed at the next run's first poll.
constexpr int kTapHoldMs = 250;
// Well below the 20 ms between reads, so a delayed release follows soon after the read that saw
// the key.
constexpr int kTapCheckMs = 5;

struct KeyButton {
    int key;
    SDL_GameControllerButton button;
};

// A button may have several rows, as Start has; the guide button has none, so Apply() keeps it
// released.
constexpr KeyButton kKeyButtons[] = {
    {Qt::Key_Up, SDL_CONTROLLER_BUTTON_DPAD_UP},
    {Qt::Key_Down, SDL_CONTROLLER_BUTTON_DPAD_DOWN},
    {Qt::Key_Left, SDL_CONTROLLER_BUTTON_DPAD_LEFT},
    {Qt::Key_Right, SDL_CONTROLLER_BUTTON_DPAD_RIGHT},
    {Qt::Key_A, SDL_CONTROLLER_BUTTON_A},
    {Qt::Key_B, SDL_CONTROLLER_BUTTON_B},
    {Qt::Key_X, SDL_CONTROLLER_BUTTON_X},
    {Qt::Key_Y, SDL_CONTROLLER_BUTTON_Y},
    {Qt::Key_Return, SDL_CONTROLLER_BUTTON_START},
    {Qt::Key_Enter, SDL_CONTROLLER_BUTTON_START},
    {Qt::Key_Backspace, SDL_CONTROLLER_BUTTON_BACK},
    {Qt::Key_Q, SDL_CONTROLLER_BUTTON_LEFTSHOULDER},
    {Qt::Key_P, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
    {Qt::Key_R, SDL_CONTROLLER_BUTTON_LEFTSTICK},
    {Qt::Key_U, SDL_CONTROLLER_BUTTON_RIGHTSTICK},
};

// Stick keys: up, left, down, right.
constexpr int kLeftStickKeys[4] = {Qt::Key_E, Qt::Key_S, Qt::Key_D, Qt::Key_F};
constexpr int kRightStickKeys[4] = {Qt::Key_I, Qt::Key_J, Qt::Key_K, Qt::Key_L};
constexpr int kLeftTriggerKey = Qt::Key_W;
constexpr int kRightTriggerKey = Qt::Key_O;
constexpr int kPlugKey = Qt::Key_F5;
constexpr int kUnplugKey = Qt::Key_F6;

// Decides what eventFilter() swallows. Only the key code counts: modifiers are not looked at, and
// the keys are taken even while the pad is unplugged.
bool IsPadKey(int key) {
    if (key == kPlugKey || key == kUnplugKey || key == kLeftTriggerKey || key == kRightTriggerKey) return true;
    for (const KeyButton& k : kKeyButtons) {
        if (k.key == key) return true;
    }
    return std::find(std::begin(kLeftStickKeys), std::end(kLeftStickKeys), key) != std::end(kLeftStickKeys) ||
           std::find(std::begin(kRightStickKeys), std::end(kRightStickKeys), key) != std::end(kRightStickKeys);
}

}  // namespace

VirtualPad::VirtualPad(std::function<void(bool)> onPlug) : m_onPlug(std::move(onPlug)) {}

// The callback is dropped first, so destroying a plugged pad detaches it without announcing it.
VirtualPad::~VirtualPad() {
    m_onPlug = nullptr;
    Unplug();
}

// SDL calls this with the `userdata` given in Plug(); returning 0 reports success.
int VirtualPad::Rumble(void* self, Uint16 low, Uint16 high) {
    auto* pad = static_cast<VirtualPad*>(self);
    pad->m_low = low;
    pad->m_high = high;
    return 0;
}

bool VirtualPad::Plug() {
    if (m_joystick) return false;
    SDL_VirtualJoystickDesc desc;
    // Callbacks not set below stay null, which SDL takes as not provided.
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = kButtonCount;
    desc.vendor_id = kVendor;
    desc.product_id = kProduct;
    // One bit per button, 15 in all (0x7FFF), and 6 for the axes (0x3F). Button and axis numbers
    // are SDL's game controller enum values, so SetButton() and SetAxis() pass them on unchanged.
    desc.button_mask = (1u << kButtonCount) - 1u;
    desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1u;
    desc.name = "Virtual wired controller";
    desc.userdata = this;
    desc.Rumble = &VirtualPad::Rumble;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) return false;
    m_joystick = SDL_JoystickOpen(index);
    if (!m_joystick) {
        // A device that cannot be opened is detached again, so a failed call leaves none behind
        // and may be repeated.
        SDL_JoystickDetachVirtual(index);
        return false;
    }
    // Kept because a device index can shift when other joysticks come or go; Unplug() finds the
    // current index by this id.
    m_instance = SDL_JoystickInstanceID(m_joystick);
    m_low = m_high = 0;
    // An axis at 0 would be a half-pulled trigger, so both are put at their lowest value before
    // the pad is announced.
    SDL_JoystickSetVirtualAxis(m_joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, kReleasedTrigger);
    SDL_JoystickSetVirtualAxis(m_joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, kReleasedTrigger);
    SdlXInput::DeviceChanged();
    if (m_onPlug) m_onPlug(true);
    return true;
}

bool VirtualPad::Unplug() {
    if (!m_joystick) return false;
    SDL_JoystickClose(m_joystick);
    m_joystick = nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (SDL_JoystickGetDeviceInstanceID(i) == m_instance) {
            SDL_JoystickDetachVirtual(i);
            break;
        }
    }
    m_instance = -1;
    SdlXInput::DeviceChanged();
    if (m_onPlug) m_onPlug(false);
    return true;
}

void VirtualPad::SetButton(SDL_GameControllerButton button, bool down) {
    if (!m_joystick) return;
    SDL_JoystickSetVirtualButton(m_joystick, button, down ? SDL_PRESSED : SDL_RELEASED);
    SdlXInput::DeviceChanged();
}

void VirtualPad::SetAxis(SDL_GameControllerAxis axis, std::int16_t value) {
    if (!m_joystick) return;
    SDL_JoystickSetVirtualAxis(m_joystick, axis, value);
    SdlXInput::DeviceChanged();
}

// Maps 0..1 onto the full 16-bit range: 0 gives -32768, 0.5 gives -1 (-0.5 rounded away from zero)
// and 1 gives 32767. The clamp keeps the cast within range.
void VirtualPad::SetTrigger(SDL_GameControllerAxis trigger, double share) {
    share = std::clamp(share, 0.0, 1.0);
    SetAxis(trigger, static_cast<std::int16_t>(std::lround(-32768.0 + share * 65535.0)));
}

// The application object must already exist, since the filter is installed on it. The timers run
// on Qt's event loop, so triggers rise and delayed releases end only while it is running.
VirtualPadKeys::VirtualPadKeys(VirtualPad& pad) : m_pad(pad) {
    m_ramp.setInterval(kRampStepMs);
    QObject::connect(&m_ramp, &QTimer::timeout, this, [this] { StepTriggers(); });
    for (int side = 0; side < 2; ++side) {
        m_release[side].setSingleShot(true);
        m_release[side].setInterval(kReleaseGraceMs);
        QObject::connect(&m_release[side], &QTimer::timeout, this, [this, side] { ReleaseTrigger(side); });
    }
    m_lateTimer.setInterval(kTapCheckMs);
    QObject::connect(&m_lateTimer, &QTimer::timeout, this, [this] { ReleaseLate(); });
    m_clock.start();
    QCoreApplication::instance()->installEventFilter(this);
}

VirtualPadKeys::~VirtualPadKeys() {
    // The application may be gone before this object; then there is nothing to remove the filter
    // from.
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

// Written by hand: a change to the key tables, the ramp time or the serial number has to be made
// here too.
const char* VirtualPadKeys::KeyHelp() {
    return "  F5          plug the virtual pad in (serial number VP0001)\n"
           "  F6          unplug it\n"
           "  arrow keys  d-pad up, down, left, right\n"
           "  A B X Y     face buttons A, B, X, Y\n"
           "  Enter       Start\n"
           "  Backspace   Back\n"
           "  Q / P       left / right shoulder button\n"
           "  W / O       left / right trigger: held, it rises to full in 0.8 s; released, back to 0\n"
           "  E S D F     left stick up, left, down, right (full travel; two keys for a diagonal)\n"
           "  I J K L     right stick up, left, down, right\n"
           "  R / U       left / right stick pressed in\n";
}

bool VirtualPadKeys::eventFilter(QObject*, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::ApplicationDeactivate) {
        // The key releases may go to another application from now on, so nothing may stay held.
        // The event itself is passed on.
        ReleaseAll();
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!IsPadKey(key->key())) return false;
    if (key->isAutoRepeat()) return true;  // the key stays held
    // 0 is the left trigger, 1 the right, -1 another key; the same number indexes m_release and
    // m_trigger.
    const int side = key->key() == kLeftTriggerKey ? 0 : key->key() == kRightTriggerKey ? 1 : -1;
    if (side >= 0) {
        // A press within the grace after a release is the second half of an
        // auto-repeat pair: the hold goes on and the trigger keeps its rise.
        if (type == QEvent::KeyRelease) {
            // The key stays in m_held until the grace runs out and ReleaseTrigger() removes it.
            m_release[side].start();
        } else {
            m_release[side].stop();
            m_held.insert(key->key());
            Apply();
        }
        return true;
    }
    if (type == QEvent::KeyPress) {
        if (key->key() == kPlugKey) {
            // Clears the held keys first, so a newly plugged pad starts at rest.
            ReleaseAll();
            m_pad.Plug();
            return true;
        }
        if (key->key() == kUnplugKey) {
            ReleaseAll();
            m_pad.Unplug();
            return true;
        }
        m_held.insert(key->key());
        // If the read count is still this at the release, no read has seen the press. For example,
        // pressed at count 100 and released at 100 with the clock at 1000 ms, the key stays down
        // until the count moves or the clock reaches 1250 ms.
        m_pressedAtRead[key->key()] = SdlXInput::Reads();
        // A new press cancels a pending late release, which would otherwise let go of a key that
        // is down again.
        m_lateRelease.erase(key->key());
    } else if (m_pad.Plugged() && m_held.count(key->key()) &&
               m_pressedAtRead[key->key()] == SdlXInput::Reads()) {
        // Not read yet: held until the station has seen it.
        m_lateRelease[key->key()] = m_clock.elapsed() + kTapHoldMs;
        if (!m_lateTimer.isActive()) m_lateTimer.start();
        return true;
    } else {
        // Also reached for keys no longer in m_held, for instance after ReleaseAll() or for F5 and
        // F6; erasing is then a no-op.
        m_held.erase(key->key());
    }
    Apply();
    return true;
}

// Lets go of each waiting key once the read count has moved since its press or its deadline has
// passed. The timer stops itself when none waits.
void VirtualPadKeys::ReleaseLate() {
    bool changed = false;
    for (auto it = m_lateRelease.begin(); it != m_lateRelease.end();) {
        if (m_pressedAtRead[it->first] != SdlXInput::Reads() || m_clock.elapsed() >= it->second) {
            m_held.erase(it->first);
            // erase() returns the next entry; the erased iterator must not be advanced.
            it = m_lateRelease.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (m_lateRelease.empty()) m_lateTimer.stop();
    if (changed) Apply();
}

// Stops the timers before clearing, so no grace or late release from before can act on a key
// pressed afterwards.
void VirtualPadKeys::ReleaseAll() {
    for (QTimer& t : m_release) t.stop();
    m_lateTimer.stop();
    m_lateRelease.clear();
    m_held.clear();
    Apply();
}

void VirtualPadKeys::ReleaseTrigger(int side) {
    m_held.erase(side == 0 ? kLeftTriggerKey : kRightTriggerKey);
    Apply();
}

// Rebuilds every button and axis from m_held, so callers only change the set and call this.
// Without a plugged pad the writes do nothing, but the trigger shares and ramp timer are still
// kept up.
void VirtualPadKeys::Apply() {
    const auto held = [this](int key) { return m_held.count(key) != 0; };
    // Goes by button, not by key: with Return held and Enter up, writing row by row would let
    // Enter's row release Start again.
    for (int b = 0; b < kButtonCount; ++b) {
        bool down = false;
        for (const KeyButton& k : kKeyButtons) {
            if (k.button == b && held(k.key)) down = true;
        }
        m_pad.SetButton(static_cast<SDL_GameControllerButton>(b), down);
    }
    const auto stick = [&](const int keys[4], SDL_GameControllerAxis x, SDL_GameControllerAxis y) {
        // Opposite keys cancel out. Left alone gives -1 and so -32768, right alone 32767, both
        // together 0.
        const int dx = (held(keys[3]) ? 1 : 0) - (held(keys[1]) ? 1 : 0);
        const int dy = (held(keys[2]) ? 1 : 0) - (held(keys[0]) ? 1 : 0);  // SDL's y grows downwards
        const auto value = [](int d) { return static_cast<std::int16_t>(d > 0 ? 32767 : d < 0 ? -32768 : 0); };
        m_pad.SetAxis(x, value(dx));
        m_pad.SetAxis(y, value(dy));
    };
    stick(kLeftStickKeys, SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY);
    stick(kRightStickKeys, SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_RIGHTY);
    // A released trigger drops to 0 at once; only the rise is gradual.
    if (!held(kLeftTriggerKey)) m_trigger[0] = 0;
    if (!held(kRightTriggerKey)) m_trigger[1] = 0;
    m_pad.SetTrigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, m_trigger[0]);
    m_pad.SetTrigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, m_trigger[1]);
    const bool ramping = held(kLeftTriggerKey) || held(kRightTriggerKey);
    // Restarting a running timer would begin its 20 ms anew, so other key presses would delay the
    // trigger's next step.
    if (ramping && !m_ramp.isActive()) m_ramp.start();
    if (!ramping) m_ramp.stop();
}

// Each tick adds 1/40 to a held trigger; min() stops it at full travel, where the timer keeps
// ticking until the key is let go.
void VirtualPadKeys::StepTriggers() {
    if (m_held.count(kLeftTriggerKey)) m_trigger[0] = std::min(1.0, m_trigger[0] + kRampStep);
    if (m_held.count(kRightTriggerKey)) m_trigger[1] = std::min(1.0, m_trigger[1] + kRampStep);
    m_pad.SetTrigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, m_trigger[0]);
    m_pad.SetTrigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, m_trigger[1]);
}

}  // namespace station::linux_station
