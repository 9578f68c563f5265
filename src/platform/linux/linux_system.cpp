#include "platform/linux/linux_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "app/profile_reader.h"

namespace station::linux_station {

namespace {

constexpr LSTATUS kInvalidHandle = 6;  // ERROR_INVALID_HANDLE

std::string Reason(int error) { return std::strerror(error); }

// Reads a whole file; std::nullopt when it does not exist. Throws FileError
// when it exists but cannot be read.
std::optional<std::string> ReadFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw FileError("Cannot open file \"" + path + "\": " + Reason(errno));
    }
    std::string content;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            throw FileError("Cannot read file \"" + path + "\": " + Reason(e));
        }
        content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

LSTATUS NoRegistry::RegOpenKeyExA(HKEY, const char*, std::uint32_t, std::uint32_t, HKEY* result) {
    if (result) *result = 0;
    return static_cast<LSTATUS>(kERROR_FILE_NOT_FOUND);
}
LSTATUS NoRegistry::RegEnumKeyA(HKEY, std::uint32_t, char*, std::uint32_t) { return kInvalidHandle; }
LSTATUS NoRegistry::RegDeleteKeyA(HKEY, const char*) { return static_cast<LSTATUS>(kERROR_FILE_NOT_FOUND); }
LSTATUS NoRegistry::RegCloseKey(HKEY) { return kInvalidHandle; }

SYSTEMTIME LinuxClock::GetLocalTime() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    SYSTEMTIME s;
    s.wYear = static_cast<std::uint16_t>(local.tm_year + 1900);
    s.wMonth = static_cast<std::uint16_t>(local.tm_mon + 1);
    s.wDayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
    s.wDay = static_cast<std::uint16_t>(local.tm_mday);
    s.wHour = static_cast<std::uint16_t>(local.tm_hour);
    s.wMinute = static_cast<std::uint16_t>(local.tm_min);
    s.wSecond = static_cast<std::uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    s.wMilliseconds = static_cast<std::uint16_t>(now.tv_nsec / 1000000);
    return s;
}

std::uint32_t LinuxProfile::GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                                     char* buffer, std::uint32_t size, const std::string& path) {
    std::optional<std::string> text;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        try {
            text = ReadFile(path);
        } catch (const FileError&) {
            text.reset();  // unreadable: the defaults apply, as with the real call
        }
    }
    const std::string value =
        ReadProfileString(text ? std::optional<std::string_view>(*text) : std::nullopt, section ? section : "",
                          key ? key : "", defaultValue ? defaultValue : "", size);
    if (size == 0 || !buffer) return 0;
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return static_cast<std::uint32_t>(value.size());
}

std::string PosixFileSystem::GetCurrentDirectoryA() {
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) return buf.data();
        if (errno != ERANGE) throw FileError("Cannot read the working directory: " + Reason(errno));
        buf.resize(buf.size() * 2);
    }
}

std::string PosixFileSystem::WorkingPath(std::string_view fileName) {
    return GetCurrentDirectoryA() + "/" + std::string(fileName);
}

bool PosixFileSystem::FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> PosixFileSystem::ReadWholeFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        throw FileError("Cannot read file \"" + path + "\": it is a directory");
    }
    return ReadFile(path);
}

void PosixFileSystem::ReplaceWholeFile(const std::string& path, std::string_view content) {
    // One fixed name: a temporary file left by a crash is simply replaced by
    // the next write instead of piling up beside the report.
    const std::string temp = path + ".tmp";
    const auto fail = [&](const char* what, int error) {
        ::unlink(temp.c_str());
        throw FileError(std::string("Cannot ") + what + " file \"" + path + "\": " + Reason(error));
    };
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Nothing was created: leave any file of that name alone.
        throw FileError("Cannot create file \"" + path + "\": " + Reason(errno));
    }
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            fail("write", e);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        fail("write", e);
    }
    if (::close(fd) != 0) fail("write", errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) fail("replace", errno);
    // The new name must reach the disk too.
    const int dir = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

HRESULT NoHeadsetSound::DirectSoundCreate8(const Guid*, IDirectSound8** out) {
    if (out) *out = nullptr;
    return kDSERR_NODRIVER;
}

HRESULT NoHeadsetSound::DirectSoundCaptureCreate8(const Guid*, IDirectSoundCapture8** out) {
    if (out) *out = nullptr;
    return kDSERR_NODRIVER;
}

}  // namespace station::linux_station
