// The simulated platform: every outside thing the station touches, with a
// virtual clock in milliseconds. A wait advances the clock to the earliest of
// the next scripted input, the next timer tick, the next audio notification
// or the wait's own time-out, so a long test runs in milliseconds and always
// the same way.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/message_queue.h"
#include "platform/path_list_setupapi.h"
#include "platform/platform.h"

namespace station::sim {

// Thrown out of a wait when the simulated session is over. It is not a
// std::exception, so no handler of the station catches it.
struct SimulationEnded {};

// Something outside the station that acts at moments of virtual time.
class TimeSource {
public:
    virtual ~TimeSource() = default;
    virtual std::optional<std::uint64_t> NextTime() const = 0;
    virtual void RunDue(std::uint64_t now) = 0;
};

class SimEventLoop final : public QueuedEventLoop {
public:
    std::uint64_t now = 0;
    // The session ends when time would pass this point (nullopt: never by time).
    std::optional<std::uint64_t> endTime;
    // Called once, just before SimulationEnded is thrown.
    std::function<void()> onEnd;
    // Sources run in this order at one instant, before timer ticks.
    std::vector<TimeSource*> sources;
    // Fault injection: every wait that names a headset event fails.
    bool failWaits = false;

    Handle CreateEventA(bool manualReset, bool initialState) override;
    bool SetEvent(Handle event) override;
    bool CloseHandle(Handle handle) override;
    std::uint32_t MsgWaitForMultipleObjects(std::uint32_t count, const Handle* handles, bool waitAll,
                                            std::uint32_t milliseconds, std::uint32_t wakeMask) override;
    bool GetMessageA(Msg& msg) override;
    void SetTimer(std::uint64_t id, std::uint32_t milliseconds) override;
    void KillTimer(std::uint64_t id) override;
    void Sleep(std::uint32_t milliseconds) override;
    std::uint64_t GetTickCount64() override { return now; }

    bool TimerRunning(std::uint64_t id) const { return m_timers.count(id) != 0; }
    std::size_t OpenEvents() const { return m_events.size(); }
    // Ends the session now (the program has ended).
    [[noreturn]] void End();

private:
    struct Event {
        bool signaled = false;
        bool manualReset = false;
    };
    struct TimerState {
        std::uint64_t period = 0;
        std::uint64_t nextDue = 0;
    };
    // Moves time forward to the next thing that happens, at most to
    // `deadline`. False when nothing happened before the deadline.
    bool Advance(std::uint64_t deadline);

    std::map<Handle, Event> m_events;
    Handle m_nextHandle = 0x100;
    std::map<std::uint64_t, TimerState> m_timers;
    bool m_ended = false;
};

// One virtual controller at a user index.
struct SimPad {
    bool connected = false;
    XINPUT_GAMEPAD input;
    bool headset = false;
    std::string instanceId;
    std::string product = "028E";
    std::uint16_t leftMotorSent = 0;
    std::uint16_t rightMotorSent = 0;
    std::uint32_t packet = 0;
};

class SimXInput final : public XInput {
public:
    std::array<SimPad, 4> pads;
    bool enabled = true;
    // How often each slot has been read (XInputGetState) since the start.
    std::array<std::uint64_t, 4> reads{};
    std::string missing;  // fault injection: what MissingComponent reports (empty: XInput is there)

    std::uint32_t XInputGetState(std::uint32_t userIndex, XINPUT_STATE* state) override;
    std::uint32_t XInputSetState(std::uint32_t userIndex, XINPUT_VIBRATION* vibration) override;
    void XInputEnable(bool enable) override { enabled = enable; }
    std::uint32_t XInputGetDSoundAudioDeviceGuids(std::uint32_t userIndex, Guid* renderGuid, Guid* captureGuid) override;
    std::string MissingComponent() const override { return missing; }

    // The motors as they run now (silent while XInput is disabled).
    std::uint16_t LeftMotor(int slot) const;
    std::uint16_t RightMotor(int slot) const;

    static Guid RenderGuidOf(int slot);
    static Guid CaptureGuidOf(int slot);
};

// The headsets' audio devices. Capture produces a known signal at the real
// rate in virtual time; what is written into a render buffer can be read back.
class SimSound final : public Sound, public TimeSource {
public:
    SimSound(SimEventLoop& loop, SimXInput& xinput) : m_loop(loop), m_xinput(xinput) {}
    ~SimSound() override;

    // Sample n of the signal slot `slot`'s microphone captures.
    static std::int16_t CapturedSample(int slot, std::uint64_t n);

    // Fault injection.
    bool failCoInitialize = false;
    std::set<int> failRenderCreate, failCaptureCreate;  // slots whose next create fails
    std::set<int> failNextStatus;                       // slot's next GetStatus on a render buffer fails
    std::set<int> failNextCaptureLock, failNextRenderLock;
    void LoseRenderBuffer(int slot);                    // the render buffer reports lost until restored
    int restoreStaysLost = 0;                           // Restore keeps reporting lost this many times

    int coInitCount = 0;
    int coUninitCount = 0;

    struct SlotAudio {
        bool open = false;        // both buffers exist
        bool running = false;     // capturing and playing
        std::uint64_t blocksMoved = 0;
        std::vector<std::uint8_t> renderBytes;  // the render buffer's content
    };
    SlotAudio Audio(int slot) const;
    std::size_t LiveObjects() const;

    HRESULT CoInitialize() override;
    void CoUninitialize() override { ++coUninitCount; }
    HRESULT DirectSoundCreate8(const Guid* device, IDirectSound8** out) override;
    HRESULT DirectSoundCaptureCreate8(const Guid* device, IDirectSoundCapture8** out) override;

    std::optional<std::uint64_t> NextTime() const override;
    void RunDue(std::uint64_t now) override;

    // Implementation objects (sim_sound.cpp).
    struct Device;
    struct CaptureDevice;
    struct RenderBuffer;
    struct CaptureBuffer;
    struct Notify;

private:
    friend struct RenderBuffer;
    friend struct CaptureBuffer;
    friend struct Notify;
    friend struct Device;
    friend struct CaptureDevice;
    SimEventLoop& m_loop;
    SimXInput& m_xinput;
    std::set<RenderBuffer*> m_render;
    std::set<CaptureBuffer*> m_capture;
    // Every object handed out and not yet released, with how to free it:
    // a session that ends in the middle of a run leaves them to the world.
    std::map<void*, std::function<void()>> m_live;
    template <typename T>
    T* Track(T* object) {
        m_live[object] = [object] { delete object; };
        return object;
    }
    std::array<std::uint64_t, 4> m_blocksMoved{};
};

class SimSetupApi final : public PathListSetupApi {
public:
    std::vector<std::string> presentPaths;  // platform order
    bool failClassDevs = false;
    std::set<std::size_t> failDetailAt;     // member indices whose detail query fails

protected:
    std::optional<std::vector<std::string>> PresentPaths(const Guid& classGuid, std::uint32_t) override {
        if (failClassDevs || !(classGuid == kGamepadInterfaceClass)) return std::nullopt;
        return presentPaths;
    }
    bool DetailFails(std::uint64_t index) const override { return failDetailAt.count(index) != 0; }
};

class SimNotifications final : public DeviceNotifications {
public:
    explicit SimNotifications(SimEventLoop& loop) : m_loop(loop) {}
    bool failRegistration = false;
    Handle RegisterDeviceNotificationA(const DeviceNotificationFilter& filter) override;
    bool UnregisterDeviceNotification(Handle notification) override;
    bool Registered() const { return m_registered != 0; }
    // Posts WM_DEVICECHANGE when the window is registered.
    void Post(std::uint64_t event, std::vector<std::uint8_t> record);

private:
    SimEventLoop& m_loop;
    Handle m_registered = 0;
};

// An in-memory registry: names case-insensitive, enumerated in sorted order,
// a key with subkeys cannot be deleted, and keys can be made undeletable.
class SimRegistry final : public Registry {
public:
    // Creates a key and its parents under HKEY_LOCAL_MACHINE ("A\\B\\C").
    void CreateKey(const std::string& path, bool locked = false);
    bool KeyExists(const std::string& path) const;
    // Every key path relative to HKEY_LOCAL_MACHINE, sorted.
    std::vector<std::string> AllKeys() const;

    LSTATUS RegOpenKeyExA(HKEY key, const char* subKey, std::uint32_t options, std::uint32_t access,
                          HKEY* result) override;
    LSTATUS RegEnumKeyA(HKEY key, std::uint32_t index, char* name, std::uint32_t nameSize) override;
    LSTATUS RegDeleteKeyA(HKEY key, const char* subKey) override;
    LSTATUS RegCloseKey(HKEY key) override;
    std::size_t OpenHandles() const { return m_handles.size(); }

private:
    struct Node;
    struct NoCase {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    struct Node {
        std::string name;
        bool locked = false;
        std::map<std::string, std::unique_ptr<Node>, NoCase> children;
    };
    Node* Find(const std::string& path) const;
    Node* Resolve(HKEY key, const char* subKey) const;
    Node m_root;
    std::map<HKEY, std::string> m_handles;  // open key -> path
    HKEY m_next = 0x1000;
};

class SimProcesses final : public Processes {
public:
    std::vector<std::string> started;  // command lines, in order
    std::string computerName = "SIMSTATION";
    bool CreateProcessA(const std::string& applicationPath, const std::string& commandLine) override;
    std::string GetComputerNameA() override { return computerName; }
};

class SimClock final : public Clock {
public:
    explicit SimClock(const SimEventLoop& loop) : m_loop(loop) {}
    SYSTEMTIME start{2011, 3, 1, 7, 9, 5, 0, 0};  // local time at virtual 0
    std::int32_t utcOffsetMinutes = 0;            // local time minus UTC
    SYSTEMTIME GetLocalTime() override;
    std::int32_t UtcOffsetMinutes() override { return utcOffsetMinutes; }

private:
    const SimEventLoop& m_loop;
};

// Files of the working directory on the real disk, by the rules of the
// stations' own file systems (std::filesystem only, so it runs on Windows
// too): anything but a regular file is refused unopened, a read-only file
// (no owner write permission) is not written, a replace goes through a
// symbolic link to its target by a temporary file of a fresh name beside it
// and keeps the target's permissions (not its owner), and every FileError
// reads `Cannot <operation> "<file>": <reason>`.
class SimFileSystem final : public FileSystem {
public:
    explicit SimFileSystem(std::string directory);
    std::string directory;
    bool failWrites = false;   // every replace fails
    int failWritesToReport = 0;  // this many more replaces of Tarvotestreport.csv fail
    bool failAppends = false;  // every append fails

    std::string GetCurrentDirectoryA() override { return directory; }
    std::string WorkingPath(std::string_view fileName) override;
    bool FileExists(const std::string& path) override;
    std::optional<std::string> ReadWholeFile(const std::string& path) override;
    void ReplaceWholeFile(const std::string& path, std::string_view content) override;
    void AppendToFile(const std::string& path, std::string_view content) override;
};

// GetPrivateProfileStringA over the real file, by the station's own reader.
class SimProfile final : public Profile {
public:
    std::uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                           char* buffer, std::uint32_t size, const std::string& path) override;
};

class SimApplication final : public Application {
public:
    std::vector<std::string> errors;
    bool windowShown = false;
    std::uint64_t changes = 0;
    // For tests: runs while the box is up, to see the station's state then.
    std::function<void(const std::string& text)> onErrorBox;
    void ShowErrorBox(const std::string&, const std::string& text) override {
        errors.push_back(text);
        if (onErrorBox) onErrorBox(text);
    }
    void ShowMainWindow() override { windowShown = true; }
    void FormChanged() override { ++changes; }
};

// A canvas that forwards every operation to several others.
class TeeCanvas final : public Canvas {
public:
    std::vector<Canvas*> targets;
    void FillRect(Rect r, Color brush) override;
    void Ellipse(Rect r, Color pen, int penWidth, Color brush) override;
    void Line(Point from, Point to, Color pen, int penWidth) override;
    void TextOut(Point p, std::string_view text, int pointSize, Color font, Color background) override;
    void CopyBlock(Point dest, Picture picture, Rect from) override;
};

// The whole simulated machine.
class SimWorld {
public:
    explicit SimWorld(std::string workingDirectory, Canvas* canvas = nullptr);

    SimEventLoop loop;
    SimXInput xinput;
    SimSound sound{loop, xinput};
    SimSetupApi setupApi;
    SimNotifications notifications{loop};
    SimRegistry registry;
    SimProcesses processes;
    SimClock clock{loop};
    SimProfile profile;
    SimFileSystem files;
    SimApplication app;
    TeeCanvas canvas;
    Platform platform;

    // Operator and device actions, as they reach the station.
    void ClickRadio(int itemIndex);
    void ClickButton1();
    void SetCheckBox(bool checked);
    void ClickButton2();
    void CloseWindow();
    void Plug(int slot, const std::string& instanceId, bool headset = false, const std::string& product = "028E");
    void Unplug(int slot);
    void Notify(std::uint64_t event, const std::string& path);
    void NotifyVolumeArrival();

    // The interface paths of a plugged controller.
    static std::string InterfacePath(const std::string& instanceId, const std::string& product);
    static std::string UsbDevicePath(const std::string& instanceId, const std::string& product);
};

}  // namespace station::sim
