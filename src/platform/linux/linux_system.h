// The small Linux adapters: no registry, no outside tool, local time, the
// settings reader, files of the working directory, and no headset audio.
#pragma once

#include "platform/dsound.h"
#include "platform/registry.h"
#include "platform/system.h"

namespace station::linux_station {

// Linux has no registry: every open fails with ERROR_FILE_NOT_FOUND.
class NoRegistry final : public Registry {
public:
    LSTATUS RegOpenKeyExA(HKEY, const char*, std::uint32_t, std::uint32_t, HKEY*) override;
    LSTATUS RegEnumKeyA(HKEY, std::uint32_t, char*, std::uint32_t) override;
    LSTATUS RegDeleteKeyA(HKEY, const char*) override;
    LSTATUS RegCloseKey(HKEY) override;
};

// The Windows tool the station starts does not exist here: nothing starts.
class LinuxProcesses final : public Processes {
public:
    bool CreateProcessA(const std::string&, const std::string&) override { return false; }
    // The host name up to its first dot ("" when it cannot be read).
    std::string GetComputerNameA() override;
};

// Local time by the system's time zone (TZ or /etc/localtime, looked at
// again on every call, so a changed zone takes effect at once).
class LinuxClock final : public Clock {
public:
    SYSTEMTIME GetLocalTime() override;
    // tm_gmtoff of the local time now, in minutes.
    std::int32_t UtcOffsetMinutes() override;
};

// Reads the file and answers with the station's own private-profile reader;
// a file that does not exist, is no regular file or cannot be read gives the
// default, as the real call does (start-up has made sure it can be read).
class LinuxProfile final : public Profile {
public:
    std::uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                           char* buffer, std::uint32_t size, const std::string& path) override;
};

// Files of the working directory. Every FileError reads
//   Cannot <operation> "<file>": <reason>
// with the system's reason (strerror) or, for a file the station refuses,
// what is wrong with it ("it is a named pipe (FIFO), not a regular file",
// "the file is read-only").
class PosixFileSystem final : public FileSystem {
public:
    // Throws FileError when the working directory cannot be read.
    std::string GetCurrentDirectoryA() override;
    std::string WorkingPath(std::string_view fileName) override;
    bool FileExists(const std::string& path) override;
    // Looks at the file before opening it and opens it without blocking:
    // anything but a regular file (a directory, a FIFO, a device) throws
    // FileError and is never read, so a FIFO cannot hang the station.
    std::optional<std::string> ReadWholeFile(const std::string& path) override;
    // Through a symbolic link to its final target (the link stays). Refuses
    // a target that is no regular file or is read-only (no write permission
    // for its owner, or none for this process). Writes a temporary file of a
    // fresh name, ".<name>.XXXXXX.tmp", beside the target, gives it the
    // target's mode and, where permitted, its owner and group (a new file:
    // 0666 less the umask), fsyncs it, renames it over the target and
    // fsyncs the folder. On any failure the temporary file is removed and
    // the old file is untouched.
    void ReplaceWholeFile(const std::string& path, std::string_view content) override;
    // O_APPEND, created (0666 less the umask) when missing, through a
    // symbolic link, then fsync. Refuses what ReplaceWholeFile refuses. A
    // write that fails part-way is cut back, so the file never ends in half
    // a line.
    void AppendToFile(const std::string& path, std::string_view content) override;
};

// These pads carry no headset audio on Linux; COM needs nothing.
class NoHeadsetSound final : public Sound {
public:
    HRESULT CoInitialize() override { return kS_OK; }
    void CoUninitialize() override {}
    HRESULT DirectSoundCreate8(const Guid*, IDirectSound8** out) override;
    HRESULT DirectSoundCaptureCreate8(const Guid*, IDirectSoundCapture8** out) override;
};

}  // namespace station::linux_station
