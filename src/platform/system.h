// Clock, processes, settings strings and files of the working directory.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/win_types.h"

namespace station {

class Clock {
public:
    virtual ~Clock() = default;
    virtual SYSTEMTIME GetLocalTime() = 0;
    // Local time minus UTC at this moment, in minutes (east of UTC positive).
    virtual std::int32_t UtcOffsetMinutes() { return 0; }
};

class Processes {
public:
    virtual ~Processes() = default;
    // Starts `applicationPath` with the full `commandLine` (whose first
    // token is the quoted program path) and does not wait. False when it
    // cannot be started.
    virtual bool CreateProcessA(const std::string& applicationPath, const std::string& commandLine) = 0;
    // The name of the computer the station runs on ("" when unknown).
    virtual std::string GetComputerNameA() { return {}; }
};

class Profile {
public:
    virtual ~Profile() = default;
    // GetPrivateProfileStringA: copies at most size-1 characters into buffer,
    // NUL-terminated; returns the number of characters copied.
    virtual std::uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                                   char* buffer, std::uint32_t size, const std::string& path) = 0;
};

// An error of a file operation; its message is what the operator sees.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // The process's working directory as the system reports it.
    virtual std::string GetCurrentDirectoryA() = 0;
    // Full path of a file in the working directory.
    virtual std::string WorkingPath(std::string_view fileName) = 0;
    virtual bool FileExists(const std::string& path) = 0;
    // Whole content; std::nullopt when the file does not exist. Throws
    // FileError when it exists but cannot be read.
    virtual std::optional<std::string> ReadWholeFile(const std::string& path) = 0;
    // Replaces the file's content as one step: the new content is written to
    // a temporary file in the same directory, flushed to disk, and put in
    // place of the old file, so a crash leaves the old file or the new one.
    // Throws FileError on failure; the old file is then unchanged.
    virtual void ReplaceWholeFile(const std::string& path, std::string_view content) = 0;
    // Appends to the file (creating it when missing) and flushes it to disk.
    // Throws FileError on failure. The default rewrites the whole file in
    // one step; a platform with a real append overrides it.
    virtual void AppendToFile(const std::string& path, std::string_view content) {
        std::string whole = ReadWholeFile(path).value_or(std::string());
        whole.append(content);
        ReplaceWholeFile(path, whole);
    }
};

}  // namespace station
