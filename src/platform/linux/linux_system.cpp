#include "platform/linux/linux_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "format/profile_reader.h"

namespace station::linux_station {

namespace {

constexpr LSTATUS kInvalidHandle = 6;  // ERROR_INVALID_HANDLE

std::string Reason(int error) { return std::strerror(error); }

[[noreturn]] void Fail(const char* operation, const std::string& path, const std::string& reason) {
    throw FileError(std::string("Cannot ") + operation + " \"" + path + "\": " + reason);
}

// What a file that is not a regular one is, for an error message.
std::string NotRegular(mode_t mode) {
    const char* kind = S_ISDIR(mode)    ? "a directory"
                       : S_ISFIFO(mode) ? "a named pipe (FIFO)"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "no file";
    return std::string("it is ") + kind + ", not a regular file";
}

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int Release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

// Writes all of `content`; false with errno set on failure.
bool WriteAll(int fd, std::string_view content) {
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads a whole file; std::nullopt when it does not exist. Anything but a
// regular file is refused before it is opened, and the open does not block
// (a FIFO that was swapped in between is caught by fstat). Throws FileError
// when it exists but cannot be read.
std::optional<std::string> ReadFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        Fail("open file", path, Reason(errno));
    }
    if (!S_ISREG(st.st_mode)) Fail("read file", path, NotRegular(st.st_mode));
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        Fail("open file", path, Reason(errno));
    }
    if (::fstat(file.fd, &st) != 0) Fail("read file", path, Reason(errno));
    if (!S_ISREG(st.st_mode)) Fail("read file", path, NotRegular(st.st_mode));
    std::string content;
    content.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("read file", path, Reason(errno));
        }
        content.append(buf, static_cast<std::size_t>(n));
    }
    return content;
}

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path finally names: symbolic links followed, link by link, to
// a target that need not exist yet (a dangling link is written through and
// creates its target). Throws FileError on a loop.
std::string FinalTarget(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(current.c_str(), buf.data(), buf.size());
        if (n < 0) Fail("follow the link", current, Reason(errno));
        std::string next(buf.data(), static_cast<std::size_t>(n));
        if (!next.empty() && next.front() != '/') next = DirectoryOf(current) + "/" + next;
        current = next;
    }
    Fail("follow the link", path, Reason(ELOOP));
}

// The umask, read without changing it (other threads may create files).
mode_t CurrentUmask() {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (status) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            unsigned mask = 0;
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                std::fclose(status);
                return static_cast<mode_t>(mask);
            }
        }
        std::fclose(status);
    }
    return 022;
}

// Refuses a file that exists and is no regular file or is read-only: its
// owner may not write it, or this process may not (root included for the
// first, as the read-only attribute stops any writer on Windows).
void CheckWritable(const char* operation, const std::string& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) Fail(operation, path, NotRegular(st.st_mode));
    if (!(st.st_mode & S_IWUSR)) Fail(operation, path, "the file is read-only");
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
        Fail(operation, path, Reason(EACCES));
    }
}

void SyncDirectory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

LSTATUS NoRegistry::RegOpenKeyExA(HKEY, const char*, std::uint32_t, std::uint32_t, HKEY* result) {
    if (result) *result = 0;
    return static_cast<LSTATUS>(kERROR_FILE_NOT_FOUND);
}
LSTATUS NoRegistry::RegEnumKeyA(HKEY, std::uint32_t, char*, std::uint32_t) { return kInvalidHandle; }
LSTATUS NoRegistry::RegDeleteKeyA(HKEY, const char*) { return static_cast<LSTATUS>(kERROR_FILE_NOT_FOUND); }
LSTATUS NoRegistry::RegCloseKey(HKEY) { return kInvalidHandle; }

std::string LinuxProcesses::GetComputerNameA() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    std::string host = name;
    return host.substr(0, host.find('.'));
}

SYSTEMTIME LinuxClock::GetLocalTime() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    ::tzset();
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

std::int32_t LinuxClock::UtcOffsetMinutes() {
    const time_t now = ::time(nullptr);
    ::tzset();
    tm local{};
    ::localtime_r(&now, &local);
    return static_cast<std::int32_t>(local.tm_gmtoff / 60);
}

std::uint32_t LinuxProfile::GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                                     char* buffer, std::uint32_t size, const std::string& path) {
    std::optional<std::string> text;
    try {
        text = ReadFile(path);
    } catch (const FileError&) {
        text.reset();  // unreadable: the defaults apply, as with the real call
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

std::optional<std::string> PosixFileSystem::ReadWholeFile(const std::string& path) { return ReadFile(path); }

void PosixFileSystem::ReplaceWholeFile(const std::string& path, std::string_view content) {
    const std::string target = FinalTarget(path);
    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    if (!existed && errno != ENOENT) Fail("write file", target, Reason(errno));
    if (existed) CheckWritable("write file", target, old);

    // A fresh name every time: neither a stale temporary file nor anything
    // else of that name can be in the way (mkstemps never opens an existing
    // name).
    const std::string pattern = DirectoryOf(target) + "/." + NameOf(target) + ".XXXXXX.tmp";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    Fd file{::mkostemps(name.data(), 4, O_CLOEXEC)};
    if (file.fd < 0) Fail("create temporary file", pattern, Reason(errno));
    const std::string temp = name.data();
    const auto fail = [&](const char* operation, const std::string& failed, int error) {
        ::close(file.Release());
        ::unlink(temp.c_str());
        Fail(operation, failed, Reason(error));
    };
    if (!WriteAll(file.fd, content) || ::fsync(file.fd) != 0) fail("write temporary file", temp, errno);
    if (existed) {
        // The owner first (as root, a change of owner clears set-id bits),
        // then the mode. Another user's file keeps at least its group where
        // this process may give it.
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
            if (::fchown(file.fd, old.st_uid, old.st_gid) != 0) {
                (void)::fchown(file.fd, static_cast<uid_t>(-1), old.st_gid);
            }
        }
        if (::fchmod(file.fd, old.st_mode & 07777) != 0) fail("write temporary file", temp, errno);
    } else if (::fchmod(file.fd, 0666 & ~CurrentUmask()) != 0) {
        fail("write temporary file", temp, errno);
    }
    if (::close(file.Release()) != 0) fail("write temporary file", temp, errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) fail("replace file", target, errno);
    // The new name must reach the disk too.
    SyncDirectory(DirectoryOf(target));
}

void PosixFileSystem::AppendToFile(const std::string& path, std::string_view content) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        CheckWritable("append to file", path, st);
    } else if (errno != ENOENT) {
        Fail("append to file", path, Reason(errno));
    }
    Fd file{::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666)};
    if (file.fd < 0) Fail("append to file", path, Reason(errno));
    if (::fstat(file.fd, &st) != 0) Fail("append to file", path, Reason(errno));
    if (!S_ISREG(st.st_mode)) Fail("append to file", path, NotRegular(st.st_mode));
    const off_t before = st.st_size;
    if (!WriteAll(file.fd, content) || ::fsync(file.fd) != 0) {
        const int error = errno;
        (void)::ftruncate(file.fd, before);  // no half line stays behind
        Fail("append to file", path, Reason(error));
    }
    if (::close(file.Release()) != 0) Fail("append to file", path, Reason(errno));
    if (before == 0) SyncDirectory(DirectoryOf(FinalTarget(path)));  // it may be new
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
