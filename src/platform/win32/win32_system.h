// The Windows platform calls behind the station's interfaces: XInput 1.3 by
// ordinal, SetupAPI, device notifications, the registry, processes, the
// clock, private-profile strings and the files of the working directory.
//
// Each adapter passes its calls through to the system and only converts the
// station's records to the system's (record sizes from sizeof, handles as
// 64-bit numbers). This header does not include <windows.h>.
#pragma once

#include <cstdint>
#include <string>

#include "platform/devices.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/xinput.h"

namespace station::win32 {

// The error texts of Win32XInput::MissingComponent (shown with a full stop
// added): the DLL cannot be loaded, or it lacks one of the four functions.
inline constexpr const char* kXInputMissingText =
    "XInput 1.3 (xinput1_3.dll) is not installed on this PC, so no controller can be read. "
    "Install the DirectX End-User Runtime (June 2010) from Microsoft, then press Start again";
inline constexpr const char* kXInputIncompleteText =
    "The xinput1_3.dll on this PC is not a complete XInput 1.3, so no controller can be read. "
    "Install the DirectX End-User Runtime (June 2010) from Microsoft, then press Start again";

// xinput1_3.dll, loaded at run time; its functions are taken by ordinal:
// 2 XInputGetState, 3 XInputSetState, 5 XInputEnable,
// 6 XInputGetDSoundAudioDeviceGuids. Without the DLL (or one of the
// functions) every user index answers kERROR_DEVICE_NOT_CONNECTED and
// MissingComponent says what to install.
class Win32XInput final : public XInput {
public:
    explicit Win32XInput(const char* dllName = "xinput1_3.dll");
    ~Win32XInput() override;
    Win32XInput(const Win32XInput&) = delete;
    Win32XInput& operator=(const Win32XInput&) = delete;

    bool Loaded() const { return m_module != nullptr; }
    std::string MissingComponent() const override;

    std::uint32_t XInputGetState(std::uint32_t userIndex, XINPUT_STATE* state) override;
    std::uint32_t XInputSetState(std::uint32_t userIndex, XINPUT_VIBRATION* vibration) override;
    void XInputEnable(bool enable) override;
    std::uint32_t XInputGetDSoundAudioDeviceGuids(std::uint32_t userIndex, Guid* renderGuid,
                                                  Guid* captureGuid) override;

private:
    void* m_module = nullptr;
    void* m_getState = nullptr;
    void* m_setState = nullptr;
    void* m_enable = nullptr;
    void* m_getAudioGuids = nullptr;
};

class Win32SetupApi final : public SetupApi {
public:
    Handle SetupDiGetClassDevsA(const Guid& classGuid, std::uint32_t flags) override;
    bool SetupDiEnumDeviceInterfaces(Handle list, const Guid& classGuid, std::uint32_t memberIndex,
                                     DeviceInterfaceData* data) override;
    bool SetupDiGetDeviceInterfaceDetailA(Handle list, const DeviceInterfaceData& data, char* path,
                                          std::uint32_t pathSize, std::uint32_t* requiredSize) override;
    void SetupDiDestroyDeviceInfoList(Handle list) override;
    std::uint32_t GetLastError() override;
};

// Registers a window (set before start-up) for device-interface
// notifications; they arrive as WM_DEVICECHANGE at that window.
class Win32Notifications final : public DeviceNotifications {
public:
    void SetWindow(void* hwnd) { m_window = hwnd; }
    Handle RegisterDeviceNotificationA(const DeviceNotificationFilter& filter) override;
    bool UnregisterDeviceNotification(Handle notification) override;

private:
    void* m_window = nullptr;
};

class Win32Registry final : public Registry {
public:
    LSTATUS RegOpenKeyExA(HKEY key, const char* subKey, std::uint32_t options, std::uint32_t access,
                          HKEY* result) override;
    LSTATUS RegEnumKeyA(HKEY key, std::uint32_t index, char* name, std::uint32_t nameSize) override;
    LSTATUS RegDeleteKeyA(HKEY key, const char* subKey) override;
    LSTATUS RegCloseKey(HKEY key) override;
};

// CreateProcessA with the program path on its own and the command line as
// given; the process is not waited for and its handles are closed.
class Win32Processes final : public Processes {
public:
    bool CreateProcessA(const std::string& applicationPath, const std::string& commandLine) override;
    // GetComputerNameA ("" when it fails).
    std::string GetComputerNameA() override;
};

class Win32Clock final : public Clock {
public:
    SYSTEMTIME GetLocalTime() override;
    // -(Bias + DaylightBias or StandardBias, whichever is in effect) of
    // GetDynamicTimeZoneInformation.
    std::int32_t UtcOffsetMinutes() override;
};

// GetPrivateProfileStringA with the full path; a file that starts with a
// UTF-8 byte-order mark (which the call does not skip, losing the first
// section) is answered by the station's own reader instead.
class Win32Profile final : public Profile {
public:
    std::uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                           char* buffer, std::uint32_t size, const std::string& path) override;
};

// Files of the working directory. Every FileError reads
//   Cannot <operation> "<file>": <reason>
// with the system's message or what is wrong with the file ("it is a
// directory, not a regular file", "the file is read-only").
class Win32FileSystem final : public FileSystem {
public:
    std::string GetCurrentDirectoryA() override;
    std::string WorkingPath(std::string_view fileName) override;
    bool FileExists(const std::string& path) override;
    // Refuses a directory, and anything that opens as no disk file (a pipe,
    // a console, a device), before reading a byte.
    std::optional<std::string> ReadWholeFile(const std::string& path) override;
    // Through a symbolic link to its final target. Refuses a directory and
    // a file with the read-only attribute. Writes a temporary file of a
    // fresh name, ".<name>.XXXXXX.tmp", beside the target (created new, so
    // nothing stale is in the way), with the target's hidden, system and
    // archive attributes, flushes it and moves it over the target
    // (MoveFileExA, replace existing, write through).
    void ReplaceWholeFile(const std::string& path, std::string_view content) override;
    // FILE_APPEND_DATA (created when missing), then FlushFileBuffers.
    // Refuses what ReplaceWholeFile refuses.
    void AppendToFile(const std::string& path, std::string_view content) override;
};

// The system's message text for an error code, without the line end.
std::string SystemMessage(std::uint32_t error);

// Ends the process with a non-zero exit code on any unhandled exception
// (structured or C++), after a line on standard error, so that a crash is
// never taken for success.
void InstallCrashHandler();

}  // namespace station::win32
