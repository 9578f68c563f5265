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
};

class LinuxClock final : public Clock {
public:
    SYSTEMTIME GetLocalTime() override;
};

// Reads the file and answers with the station's own private-profile reader;
// a file that does not exist or cannot be read gives the default.
class LinuxProfile final : public Profile {
public:
    std::uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                           char* buffer, std::uint32_t size, const std::string& path) override;
};

class PosixFileSystem final : public FileSystem {
public:
    // Throws FileError when the working directory cannot be read.
    std::string GetCurrentDirectoryA() override;
    std::string WorkingPath(std::string_view fileName) override;
    bool FileExists(const std::string& path) override;
    std::optional<std::string> ReadWholeFile(const std::string& path) override;
    // Writes "<path>.tmp" in the same folder, fsyncs it, renames it over
    // the file and fsyncs the folder. On any failure the temporary file is
    // removed, the old file is untouched and FileError names the file and
    // the system's reason.
    void ReplaceWholeFile(const std::string& path, std::string_view content) override;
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
