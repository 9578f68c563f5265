/*
 * Turns the station's calls into Windows calls: each adapter copies the station's record into a
 * zeroed system record, makes the call and copies the answer back, with handles going through
 * ToHandle and FromHandle. Most adapters keep no state; XInput holds its loaded module and
 * function pointers, and notifications hold a window that must be set before registering. The file
 * half shares a set of local helpers that check a path, write in chunks and throw FileError with
 * the system's reason. Replacing a file runs in a fixed order: resolve links, check the target,
 * write and close a temporary file, then move it into place. The crash handler stands apart and
 * ends the process.
 */
#include "platform/win32/win32_system.h"

#include "platform/win32/win32_headers.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <vector>

#include "format/profile_reader.h"

namespace station::win32 {

namespace {

// XInput fills and reads these records through bare pointers, so a packing setting that changed
// their layout has to stop the build.
static_assert(sizeof(::XINPUT_STATE) == 16 && sizeof(::XINPUT_VIBRATION) == 4);

// The station's HKEY_LOCAL_MACHINE is the 32-bit value of the constant;
// the system's is that value sign-extended to a pointer.
::HKEY ToKey(station::HKEY key) {
    // The cast through LONG makes the sign spread: in a 64-bit build 0x80000002 becomes
    // 0xFFFFFFFF80000002. Any other key is taken as a handle that RegOpenKeyExA returned earlier.
    if (key == kHKEY_LOCAL_MACHINE) {
        // HKEY_LOCAL_MACHINE spelled out: inside this namespace HKEY is the station's.
        return reinterpret_cast<::HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000002)));
    }
    return FromHandle<::HKEY>(key);
}

using GetStateFn = DWORD(WINAPI*)(DWORD, ::XINPUT_STATE*);
using SetStateFn = DWORD(WINAPI*)(DWORD, ::XINPUT_VIBRATION*);
using EnableFn = void(WINAPI*)(BOOL);
using GetAudioGuidsFn = DWORD(WINAPI*)(DWORD, ::GUID*, ::GUID*);

// The compiler cannot check Fn against the export behind the pointer, so the signature and WINAPI
// convention in the aliases above must match the DLL exactly.
template <typename Fn>
Fn As(void* p) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(p));
}

}  // namespace

// --- XInput ---

Win32XInput::Win32XInput(const char* dllName) {
    HMODULE module = ::LoadLibraryA(dllName);
    // All the pointers stay null here, which is what the null checks in the other methods rely on.
    if (!module) return;
    const auto ordinal = [module](int n) {
        return reinterpret_cast<void*>(::GetProcAddress(module, MAKEINTRESOURCEA(n)));
    };
    m_getState = ordinal(2);
    m_setState = ordinal(3);
    m_enable = ordinal(5);
    m_getAudioGuids = ordinal(6);
    // Set even when an ordinal was not found, so Loaded() can be true while MissingComponent still
    // reports an incomplete DLL. The destructor frees the module in either case.
    m_module = module;
}

Win32XInput::~Win32XInput() {
    if (m_module) ::FreeLibrary(static_cast<HMODULE>(m_module));
}

std::string Win32XInput::MissingComponent() const {
    // Tested first, because without a module the four function pointers are null too and the text
    // would wrongly speak of an incomplete DLL.
    if (!m_module) return kXInputMissingText;
    if (!m_getState || !m_setState || !m_enable || !m_getAudioGuids) return kXInputIncompleteText;
    return {};
}

std::uint32_t Win32XInput::XInputGetState(std::uint32_t userIndex, XINPUT_STATE* state) {
    if (!m_getState) return kERROR_DEVICE_NOT_CONNECTED;
    ::XINPUT_STATE real{};
    const DWORD result = As<GetStateFn>(m_getState)(userIndex, &real);
    // The caller's state is written only on success; after any other result it still holds its
    // earlier values.
    if (result == ERROR_SUCCESS) {
        state->dwPacketNumber = real.dwPacketNumber;
        state->Gamepad.wButtons = real.Gamepad.wButtons;
        state->Gamepad.bLeftTrigger = real.Gamepad.bLeftTrigger;
        state->Gamepad.bRightTrigger = real.Gamepad.bRightTrigger;
        state->Gamepad.sThumbLX = real.Gamepad.sThumbLX;
        state->Gamepad.sThumbLY = real.Gamepad.sThumbLY;
        state->Gamepad.sThumbRX = real.Gamepad.sThumbRX;
        state->Gamepad.sThumbRY = real.Gamepad.sThumbRY;
    }
    return result;
}

std::uint32_t Win32XInput::XInputSetState(std::uint32_t userIndex, XINPUT_VIBRATION* vibration) {
    if (!m_setState) return kERROR_DEVICE_NOT_CONNECTED;
    ::XINPUT_VIBRATION real{};
    real.wLeftMotorSpeed = vibration->wLeftMotorSpeed;
    real.wRightMotorSpeed = vibration->wRightMotorSpeed;
    return As<SetStateFn>(m_setState)(userIndex, &real);
}

void Win32XInput::XInputEnable(bool enable) {
    if (m_enable) As<EnableFn>(m_enable)(enable ? TRUE : FALSE);
}

std::uint32_t Win32XInput::XInputGetDSoundAudioDeviceGuids(std::uint32_t userIndex, Guid* renderGuid,
                                                           Guid* captureGuid) {
    if (!m_getAudioGuids) return kERROR_DEVICE_NOT_CONNECTED;
    ::GUID render = ToGuid(*renderGuid);
    ::GUID capture = ToGuid(*captureGuid);
    // Both GUIDs go in with the caller's values and are copied back whatever the result, so the
    // caller must look at the returned code before using them.
    const DWORD result = As<GetAudioGuidsFn>(m_getAudioGuids)(userIndex, &render, &capture);
    *renderGuid = FromGuid(render);
    *captureGuid = FromGuid(capture);
    return result;
}

// --- SetupAPI ---

namespace {
// The system's interface record rebuilt from the station's copy of it.
SP_DEVICE_INTERFACE_DATA ToInterfaceData(const DeviceInterfaceData& data) {
    SP_DEVICE_INTERFACE_DATA real{};
    // SetupAPI checks cbSize to tell which record layout it was given and refuses the call when it
    // is wrong.
    real.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
    real.InterfaceClassGuid = ToGuid(data.interfaceClassGuid);
    real.Flags = data.flags;
    // Reserved is SetupAPI's own value from the enumeration. It has to come back unchanged for the
    // detail call to find the same interface.
    real.Reserved = static_cast<ULONG_PTR>(data.reserved);
    return real;
}
}  // namespace

// The returned list belongs to the caller, who must hand it to SetupDiDestroyDeviceInfoList. On
// failure the system's value is INVALID_HANDLE_VALUE, not null.
Handle Win32SetupApi::SetupDiGetClassDevsA(const Guid& classGuid, std::uint32_t flags) {
    const ::GUID guid = ToGuid(classGuid);
    return ToHandle(::SetupDiGetClassDevsA(&guid, nullptr, nullptr, flags));
}

bool Win32SetupApi::SetupDiEnumDeviceInterfaces(Handle list, const Guid& classGuid, std::uint32_t memberIndex,
                                                DeviceInterfaceData* data) {
    const ::GUID guid = ToGuid(classGuid);
    SP_DEVICE_INTERFACE_DATA real{};
    real.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
    // Callers count memberIndex up from 0 until this returns false; the last error then tells the
    // end of the list (ERROR_NO_MORE_ITEMS) from a real failure. On false, data is left as it was.
    if (!::SetupDiEnumDeviceInterfaces(FromHandle<HDEVINFO>(list), nullptr, &guid, memberIndex, &real)) return false;
    data->interfaceClassGuid = FromGuid(real.InterfaceClassGuid);
    data->flags = real.Flags;
    data->reserved = real.Reserved;
    return true;
}

// Works in two steps: a call without a buffer reports the size needed, a second call with a buffer
// of that size fetches the path. Sizes on the station's side count only the path with its
// terminating zero, while the system's also count the fixed part of its record.
bool Win32SetupApi::SetupDiGetDeviceInterfaceDetailA(Handle list, const DeviceInterfaceData& data, char* path,
                                                     std::uint32_t pathSize, std::uint32_t* requiredSize) {
    constexpr DWORD kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    SP_DEVICE_INTERFACE_DATA real = ToInterfaceData(data);
    const HDEVINFO devices = FromHandle<HDEVINFO>(list);
    DWORD required = 0;
    // A size query always returns false with an error set, ERROR_INSUFFICIENT_BUFFER being the
    // expected one. Callers should judge it by GetLastError and requiredSize, not by the return
    // value.
    if (!path || pathSize == 0) {
        const BOOL ok = ::SetupDiGetDeviceInterfaceDetailA(devices, &real, nullptr, 0, &required, nullptr);
        const DWORD error = ::GetLastError();
        // With a 4-byte fixed part, a required size of 89 is reported as 85. The comparison keeps
        // the unsigned subtraction from wrapping when the system reported 0, and requiredSize then
        // stays untouched.
        if (requiredSize && required > kPathOffset) *requiredSize = required - kPathOffset;
        ::SetLastError(ok ? ERROR_INSUFFICIENT_BUFFER : error);
        return false;
    }
    // The detail record: its fixed part, then room for pathSize characters.
    const DWORD recordSize = kPathOffset + pathSize;
    // 64-bit elements give the record its alignment, and the division rounds up: a recordSize of
    // 101 needs 13 elements, or 104 bytes.
    std::vector<std::uint64_t> storage((recordSize + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
    // This is the size of the declared structure, not of the whole buffer; SetupAPI rejects
    // recordSize here.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    const BOOL ok = ::SetupDiGetDeviceInterfaceDetailA(devices, &real, detail, recordSize, &required, nullptr);
    const DWORD error = ::GetLastError();
    if (requiredSize && required > kPathOffset) *requiredSize = required - kPathOffset;
    if (ok) {
        const char* source = detail->DevicePath;
        // pathSize is at least 1 here, so the subtraction cannot wrap, and stopping one character
        // short leaves room for the zero.
        const std::size_t length = strnlen(source, pathSize - 1);
        std::memcpy(path, source, length);
        path[length] = '\0';
    }
    ::SetLastError(ok ? ERROR_SUCCESS : error);
    return ok != FALSE;
}

void Win32SetupApi::SetupDiDestroyDeviceInfoList(Handle list) {
    ::SetupDiDestroyDeviceInfoList(FromHandle<HDEVINFO>(list));
}

// Reads the calling thread's last error, so it must be called on the same thread, straight after
// the call that failed.
std::uint32_t Win32SetupApi::GetLastError() { return ::GetLastError(); }

// --- Device notifications ---

Handle Win32Notifications::RegisterDeviceNotificationA(const DeviceNotificationFilter& filter) {
    // Without a window there is nowhere to deliver to, and 0 is the station's "none" handle.
    if (!m_window) return 0;
    DEV_BROADCAST_DEVICEINTERFACE_A real{};
    real.dbcc_size = sizeof(DEV_BROADCAST_DEVICEINTERFACE_A);
    real.dbcc_devicetype = filter.dbcc_devicetype;
    real.dbcc_classguid = ToGuid(filter.dbcc_classguid);
    return ToHandle(::RegisterDeviceNotificationA(static_cast<HWND>(m_window), &real, DEVICE_NOTIFY_WINDOW_HANDLE));
}

bool Win32Notifications::UnregisterDeviceNotification(Handle notification) {
    return ::UnregisterDeviceNotification(FromHandle<HDEVNOTIFY>(notification)) != FALSE;
}

// --- Registry ---

LSTATUS Win32Registry::RegOpenKeyExA(station::HKEY key, const char* subKey, std::uint32_t options,
                                     std::uint32_t access, station::HKEY* result) {
    ::HKEY opened = nullptr;
    const LSTATUS status = ::RegOpenKeyExA(ToKey(key), subKey, options, access, &opened);
    *result = status == ERROR_SUCCESS ? ToHandle(opened) : 0;
    return status;
}

LSTATUS Win32Registry::RegEnumKeyA(station::HKEY key, std::uint32_t index, char* name, std::uint32_t nameSize) {
    // The index refers to the subkeys as they stand now: deleting one while counting up moves the
    // later ones down and skips some. ERROR_NO_MORE_ITEMS marks the end.
    return ::RegEnumKeyA(ToKey(key), index, name, nameSize);
}

LSTATUS Win32Registry::RegDeleteKeyA(station::HKEY key, const char* subKey) {
    // The system refuses to delete a key that still has subkeys, so a tree has to be removed from
    // its leaves upwards.
    return ::RegDeleteKeyA(ToKey(key), subKey);
}

LSTATUS Win32Registry::RegCloseKey(station::HKEY key) { return ::RegCloseKey(ToKey(key)); }

// --- Processes ---

bool Win32Processes::CreateProcessA(const std::string& applicationPath, const std::string& commandLine) {
    STARTUPINFOA startup{};
    startup.cb = sizeof(STARTUPINFOA);
    // Without this flag the system ignores wShowWindow.
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process{};
    // CreateProcessA takes the command line as a writable char pointer, so it gets a
    // zero-terminated copy of its own.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    // Since the program path is passed separately, the command line should still begin with the
    // program's name: the new process sees its first word as argv[0]. No handles are inherited,
    // and the environment and working directory are the station's own.
    if (!::CreateProcessA(applicationPath.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        return false;
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return true;
}

std::string Win32Processes::GetComputerNameA() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // Goes in as the buffer's capacity and comes back as the name's length without the zero.
    DWORD size = sizeof name;
    if (!::GetComputerNameA(name, &size)) return {};
    return std::string(name, size);
}

// --- Clock ---

SYSTEMTIME Win32Clock::GetLocalTime() {
    ::SYSTEMTIME real{};
    ::GetLocalTime(&real);
    SYSTEMTIME t;
    t.wYear = real.wYear;
    t.wMonth = real.wMonth;
    t.wDayOfWeek = real.wDayOfWeek;
    t.wDay = real.wDay;
    t.wHour = real.wHour;
    t.wMinute = real.wMinute;
    t.wSecond = real.wSecond;
    t.wMilliseconds = real.wMilliseconds;
    return t;
}

std::int32_t Win32Clock::UtcOffsetMinutes() {
    DYNAMIC_TIME_ZONE_INFORMATION zone{};
    const DWORD id = ::GetDynamicTimeZoneInformation(&zone);
    // When the zone cannot be read, local time is treated as UTC.
    if (id == TIME_ZONE_ID_INVALID) return 0;
    LONG bias = zone.Bias;  // UTC = local time + bias
    // In a zone one hour ahead of UTC with summer time in effect, Bias is -60 and DaylightBias
    // -60; the sum of -120 is negated to an offset of +120 minutes. A zone without daylight saving
    // reports neither id, and Bias alone counts.
    if (id == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
    if (id == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
    return static_cast<std::int32_t>(-bias);
}

// --- Files ---

std::string SystemMessage(std::uint32_t error) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // here, hence the odd cast below and the LocalFree. FORMAT_MESSAGE_IGNORE_INSERTS is needed
    // because no arguments are supplied for placeholders such as %1.
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string message;
    if (length && text) message.assign(text, length);
    if (text) ::LocalFree(text);
    // The final full stop goes as well as the line end, so that the text can be placed inside a
    // longer sentence: "Access is denied.\r\n" becomes "Access is denied".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.')) {
        message.pop_back();
    }
    if (message.empty()) message = "system error " + std::to_string(error);
    return message;
}

namespace {

constexpr const char* kIsDirectory = "it is a directory, not a regular file";
constexpr const char* kIsReadOnly = "the file is read-only";

[[noreturn]] void Fail(const char* operation, const std::string& path, const std::string& reason) {
    throw FileError(std::string("Cannot ") + operation + " \"" + path + "\": " + reason);
}

// Takes the error code as an argument because cleaning up before the throw may overwrite the
// thread's last error. Callers with something to clean up save the code first.
[[noreturn]] void FailSystem(const char* operation, const std::string& path, DWORD error) {
    Fail(operation, path, SystemMessage(error));
}

bool Missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// What an open handle is when it is no disk file.
std::string NotDiskFile(DWORD type) {
    if (type == FILE_TYPE_PIPE) return "it is a named pipe, not a regular file";
    if (type == FILE_TYPE_CHAR) return "it is a device, not a regular file";
    return "it is not a regular file";
}

// Closes a file handle when it goes out of scope.
struct FileHandle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~FileHandle() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
    // Lets a writer see a failed close, which the destructor would swallow. The handle is marked
    // invalid even then, so the destructor does not close it again. Call it only while the file is
    // open.
    bool Close() {
        const BOOL ok = ::CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
        return ok != FALSE;
    }
};

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return ".";
    // A drive root keeps its slash: "C:\a.txt" gives "C:\", because "C:" alone means the current
    // directory of that drive.
    if (slash == 2 && path.size() > 1 && path[1] == ':') return path.substr(0, 3);
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string InDirectory(const std::string& directory, const std::string& name) {
    if (!directory.empty() && (directory.back() == '\\' || directory.back() == '/')) return directory + name;
    return directory + "\\" + name;
}

// The file a symbolic link (or another name-changing reparse point) finally
// names; any other path as it is.
std::string FinalTarget(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    // A path that does not exist is returned as it is, which lets ReplaceWholeFile create a new
    // file.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
    FileHandle link;
    // The link is followed because FILE_FLAG_OPEN_REPARSE_POINT is not given.
    // FILE_FLAG_BACKUP_SEMANTICS also lets a link to a directory open, so that WritableAttributes
    // can refuse it with a clear reason.
    link.h = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (link.h == INVALID_HANDLE_VALUE) FailSystem("follow the link", path, ::GetLastError());
    char buffer[4 * MAX_PATH];
    const DWORD length =
        ::GetFinalPathNameByHandleA(link.h, buffer, sizeof buffer, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= sizeof buffer) FailSystem("follow the link", path, ::GetLastError());
    std::string target(buffer, length);
    // The longer prefix must be tested first, since the shorter one matches it too.
    // "\\?\UNC\server\share\f" turns into "\\server\share\f", and "\\?\C:\f" into "C:\f".
    if (target.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + target.substr(8);
    if (target.rfind("\\\\?\\", 0) == 0) return target.substr(4);
    return target;
}

// The attributes of a file that is to be written, or INVALID_FILE_ATTRIBUTES
// when it does not exist yet. Refuses a directory and a read-only file.
DWORD WritableAttributes(const char* operation, const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        // Only a missing file counts as "not there yet"; any other error, such as denied access,
        // is thrown.
        if (!Missing(error)) FailSystem(operation, path, error);
        return attributes;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) Fail(operation, path, kIsDirectory);
    if (attributes & FILE_ATTRIBUTE_READONLY) Fail(operation, path, kIsReadOnly);
    return attributes;
}

// Six characters for a temporary name, different on every call.
std::string FreshSuffix() {
    static std::uint64_t counter = 0;
    LARGE_INTEGER tick{};
    ::QueryPerformanceCounter(&tick);
    // The counter and process id are mixed in so that calls on the same clock tick, or in two
    // processes, start from different numbers. Six digits in base 36 keep only part of n, so a
    // name may still be taken; ReplaceWholeFile then tries another.
    std::uint64_t n = static_cast<std::uint64_t>(tick.QuadPart) * 0x9E3779B97F4A7C15ull ^
                      (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32) ^ ++counter;
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    for (int i = 0; i < 6; ++i) {
        suffix += kDigits[n % 36];
        n /= 36;
    }
    return suffix;
}

// Writes everything and flushes, or runs cleanUp and throws FileError. Empty content skips the
// loop but is still flushed.
void WriteAll(HANDLE file, std::string_view content, const char* operation, const std::string& path,
              const std::function<void()>& cleanUp) {
    std::size_t done = 0;
    while (done < content.size()) {
        // WriteFile takes a 32-bit count, so the content goes out in pieces of at most 1 MiB: 2.5
        // MiB takes three full writes. The loop advances by what was really written, which covers
        // short writes.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 20));
        DWORD written = 0;
        if (!::WriteFile(file, content.data() + done, chunk, &written, nullptr) || written == 0) {
            // Saved before cleanUp, whose own system calls could replace it.
            const DWORD error = ::GetLastError();
            cleanUp();
            FailSystem(operation, path, error);
        }
        done += written;
    }
    // Data that WriteFile accepted may still sit in the cache, so a disk error can first show up
    // here and counts as a failed write.
    if (!::FlushFileBuffers(file)) {
        const DWORD error = ::GetLastError();
        cleanUp();
        FailSystem(operation, path, error);
    }
}

// Reads a whole file that starts with a UTF-8 byte-order mark; std::nullopt
// for any other file, a missing one and one that cannot be read.
std::optional<std::string> ReadIfUtf8Marked(const std::string& path) {
    FileHandle file;
    file.h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.h == INVALID_HANDLE_VALUE || ::GetFileType(file.h) != FILE_TYPE_DISK) return std::nullopt;
    std::string content;
    char chunk[65536];
    for (;;) {
        DWORD got = 0;
        // The first read asks for just the three bytes of the mark, so an unmarked file is turned
        // away without loading the rest.
        if (!::ReadFile(file.h, chunk, content.empty() ? 3 : sizeof chunk, &got, nullptr)) return std::nullopt;
        if (got == 0) break;
        content.append(chunk, got);
        if (content.size() >= 3 && !StartsWithUtf8Mark(content)) return std::nullopt;
    }
    // Catches files shorter than three bytes, which never reach the check in the loop. The mark
    // stays at the front of the returned text.
    if (!StartsWithUtf8Mark(content)) return std::nullopt;
    return content;
}

}  // namespace

// --- Profile strings ---

std::uint32_t Win32Profile::GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                                     char* buffer, std::uint32_t size, const std::string& path) {
    // A null section or key asks the system for a list of names, which the station's reader is not
    // used for.
    if (section && key) {
        if (const auto text = ReadIfUtf8Marked(path)) {
            const std::string value = ReadProfileString(*text, section, key, defaultValue ? defaultValue : "", size);
            if (size == 0 || !buffer) return 0;
            // Copies the value and its terminating zero without checking the length again: it
            // relies on ReadProfileString, which is given size, to return at most size - 1
            // characters.
            std::memcpy(buffer, value.c_str(), value.size() + 1);
            return static_cast<std::uint32_t>(value.size());
        }
    }
    return ::GetPrivateProfileStringA(section, key, defaultValue, buffer, size, path.c_str());
}

// --- Files of the working directory ---

std::string Win32FileSystem::GetCurrentDirectoryA() {
    // Repeats instead of trying just twice, because the directory can change between calls. A
    // 300-character path first answers 301; the next try gets 300, which is below 301, and
    // returns.
    for (DWORD size = MAX_PATH;;) {
        std::string buffer(size, '\0');
        const DWORD length = ::GetCurrentDirectoryA(size, buffer.data());
        if (length == 0) throw FileError("Cannot read the working directory: " + SystemMessage(::GetLastError()));
        if (length < size) {
            buffer.resize(length);
            return buffer;
        }
        size = length;  // the size needed, with its terminating zero
    }
}

std::string Win32FileSystem::WorkingPath(std::string_view fileName) {
    std::string path = GetCurrentDirectoryA();
    // A drive root already ends in a slash: "C:\" gives "C:\a.ini", while "C:\work" needs one
    // added.
    if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
    path += fileName;
    return path;
}

bool Win32FileSystem::FileExists(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    // Any failure to read the attributes, denied access included, also gives false.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A missing file gives std::nullopt and an empty one an empty string, so callers can tell them
// apart; every other problem throws.
std::optional<std::string> Win32FileSystem::ReadWholeFile(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Other errors are not reported yet: the open below runs into the cause and names it.
        if (Missing(::GetLastError())) return std::nullopt;
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        Fail("read file", path, kIsDirectory);
    }
    FileHandle file;
    // Sharing all access lets the file be read while another program has it open for writing, if
    // that program allows readers.
    file.h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // The file may have vanished since its attributes were read.
        if (Missing(error)) return std::nullopt;
        FailSystem("open file", path, error);
    }
    const DWORD type = ::GetFileType(file.h);
    // Checked before the first ReadFile, which could wait forever for input from a pipe or
    // console.
    if (type != FILE_TYPE_DISK) Fail("read file", path, NotDiskFile(type));
    std::string content;
    char chunk[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.h, chunk, sizeof chunk, &got, nullptr)) FailSystem("read file", path, ::GetLastError());
        if (got == 0) break;
        content.append(chunk, got);
    }
    return content;
}

void Win32FileSystem::ReplaceWholeFile(const std::string& path, std::string_view content) {
    // Moving a file onto the link's own path would replace the link and leave the file it names
    // unchanged.
    const std::string target = FinalTarget(path);
    const DWORD old = WritableAttributes("write file", target);
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    // FILE_ATTRIBUTE_NORMAL is valid only on its own, so it is used just when nothing is to be
    // kept.
    const DWORD attributes =
        old != INVALID_FILE_ATTRIBUTES && (old & kKept) ? (old & kKept) : FILE_ATTRIBUTE_NORMAL;

    // A fresh name, created new: a stale file or folder of an earlier name
    // is never in the way.
    const std::string directory = DirectoryOf(target);
    const std::string stem = "." + NameOf(target) + ".";
    // Stands for all the names tried, and appears only in error messages.
    const std::string pattern = InDirectory(directory, stem + "XXXXXX.tmp");
    std::string temp;
    FileHandle file;
    for (int attempt = 0; attempt < 100 && file.h == INVALID_HANDLE_VALUE; ++attempt) {
        // The temporary file sits in the target's own directory because the move below does not
        // allow copying, and so cannot cross to another volume.
        temp = InDirectory(directory, stem + FreshSuffix() + ".tmp");
        file.h = ::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
        if (file.h != INVALID_HANDLE_VALUE) break;
        const DWORD error = ::GetLastError();
        // Denied access is ambiguous: if something of that name exists, a new name may help; if
        // not, the directory itself refuses, and trying again would be pointless.
        const bool taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
                           (error == ERROR_ACCESS_DENIED && ::GetFileAttributesA(temp.c_str()) != INVALID_FILE_ATTRIBUTES);
        if (!taken) FailSystem("create temporary file", pattern, error);
    }
    if (file.h == INVALID_HANDLE_VALUE) Fail("create temporary file", pattern, "every temporary name is taken");
    // The file was opened without sharing, so it has to be closed before it can be deleted.
    const auto removeTemp = [&] {
        if (file.h != INVALID_HANDLE_VALUE) file.Close();
        ::DeleteFileA(temp.c_str());
    };
    WriteAll(file.h, content, "write temporary file", temp, removeTemp);
    // The move needs the handle closed as well. A failed close is treated like a failed write,
    // with the target still untouched.
    if (!file.Close()) {
        const DWORD error = ::GetLastError();
        removeTemp();
        FailSystem("write temporary file", temp, error);
    }
    // Up to this point the target keeps its old content, so every earlier failure leaves it as it
    // was.
    if (!::MoveFileExA(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        removeTemp();
        FailSystem("replace file", target, error);
    }
}

void Win32FileSystem::AppendToFile(const std::string& path, std::string_view content) {
    // Called for its refusals only; the attributes it returns are not needed here.
    WritableAttributes("append to file", path);
    FileHandle file;
    // With FILE_APPEND_DATA and no general write access, the system puts each write at the end of
    // the file. Other programs may read meanwhile but not write.
    file.h = ::CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.h == INVALID_HANDLE_VALUE) FailSystem("append to file", path, ::GetLastError());
    const DWORD type = ::GetFileType(file.h);
    if (type != FILE_TYPE_DISK) Fail("append to file", path, NotDiskFile(type));
    // There is no temporary file to remove, so when a write fails part way, the bytes already
    // appended stay in the file.
    WriteAll(file.h, content, "append to file", path, [] {});
    if (!file.Close()) FailSystem("append to file", path, ::GetLastError());
}

// --- Crashes ---

namespace {

// Ends at once, without running destructors or exit handlers, as the program's state can no longer
// be relied on. Code 0xC0000005 is passed on unchanged, while 0xE0000100 ends in a zero byte and
// becomes 0xE00001FF.
[[noreturn]] void EndAfterCrash(const char* what, unsigned long code) {
    std::fprintf(stderr, "station: %s (code 0x%08lX); ending\n", what, code);
    std::fflush(stderr);
    // Where only the low byte of an exit code is seen (Wine), it must not be 0.
    ::TerminateProcess(::GetCurrentProcess(), (code & 0xFF) != 0 ? code : code | 0xFF);
    // Reached only if TerminateProcess returns; the function must not return to its caller.
    std::_Exit(3);
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* info) {
    // Without an exception record the code is 0, which EndAfterCrash turns into exit code 0xFF.
    const unsigned long code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
    EndAfterCrash("unhandled exception", code);
}

}  // namespace

// Call this early, since a crash before it gets the system's default handling. The error mode
// suppresses the system's error boxes, which would otherwise hold up the process until someone
// closed them.
void InstallCrashHandler() {
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    ::SetUnhandledExceptionFilter(OnUnhandledException);
    std::set_terminate([] { EndAfterCrash("uncaught C++ exception", 3); });
}

}  // namespace station::win32
