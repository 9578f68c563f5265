// A keyboard-driven wired controller through SDL's virtual joystick: SDL sees
// a 045E:028E game controller, and the station reads it the way it reads a
// real one. It carries its own USB serial number, so the station can read a
// serial for it; plugging and unplugging it is announced through `onPlug`.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>

#include <SDL2/SDL_gamecontroller.h>

namespace station::linux_station {

class VirtualPad {
public:
    // The pad's USB serial number: the station shows characters 2..7 of it,
    // "VP0001".
    static constexpr const char* kSerial = "0VP0001";
    static constexpr std::uint16_t kVendor = 0x045E;
    static constexpr std::uint16_t kProduct = 0x028E;

    // SDL's game controller support must be running (SdlXInput). `onPlug`
    // runs after the pad was plugged (true) or unplugged (false).
    explicit VirtualPad(std::function<void(bool plugged)> onPlug = {});
    ~VirtualPad();
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    // False when it already is in that state or SDL refuses.
    bool Plug();
    bool Unplug();
    bool Plugged() const { return m_joystick != nullptr; }

    void SetButton(SDL_GameControllerButton button, bool down);
    // Raw values of the virtual device: sticks -32768..32767 (y grows
    // downwards), triggers -32768 (released) .. 32767 (fully pulled).
    void SetAxis(SDL_GameControllerAxis axis, std::int16_t value);
    // A trigger pulled by a share of its travel (0 released, 1 full).
    void SetTrigger(SDL_GameControllerAxis trigger, double share);

    // The last motor speeds SDL asked the device for.
    std::uint16_t LowFrequencyRumble() const { return m_low; }
    std::uint16_t HighFrequencyRumble() const { return m_high; }

private:
    static int Rumble(void* self, Uint16 low, Uint16 high);

    std::function<void(bool)> m_onPlug;
    SDL_Joystick* m_joystick = nullptr;
    SDL_JoystickID m_instance = -1;
    std::uint16_t m_low = 0;
    std::uint16_t m_high = 0;
};

// The keys of the virtual pad, taken from the whole application (the widgets
// never see them). See KeyHelp() for the map.
class VirtualPadKeys final : public QObject {
public:
    explicit VirtualPadKeys(VirtualPad& pad);
    ~VirtualPadKeys() override;

    // The key map as text, one key a line.
    static const char* KeyHelp();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Apply();
    void ReleaseAll();
    void StepTriggers();
    void ReleaseTrigger(int side);

    VirtualPad& m_pad;
    std::set<int> m_held;
    std::array<double, 2> m_trigger{};  // left, right: share of travel
    QTimer m_ramp;
    // A trigger key's release counts only when no press follows within a
    // short grace: X's key auto-repeat sends a held key as release/press
    // pairs, which Qt does not always mark as auto-repeat, and the trigger
    // must keep rising through them.
    std::array<QTimer, 2> m_release;
    // A key released before the station has read it stays down until it
    // has (a quick tap between two polls), or for kTapHoldMs at most when
    // nothing reads the pad.
    void ReleaseLate();
    std::map<int, std::uint64_t> m_pressedAtRead;  // held key -> SdlXInput::Reads() at its press
    std::map<int, qint64> m_lateRelease;           // released key -> when it is let go at the latest
    QTimer m_lateTimer;
    QElapsedTimer m_clock;
};

}  // namespace station::linux_station
