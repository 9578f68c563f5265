// Files of the working directory and the settings reader on Linux.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/linux/linux_system.h"

namespace station::linux_station {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/station-files-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string File(const std::string& name) const { return (fs::path(path) / name).string(); }
    std::vector<std::string> Entries() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string path;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PosixFileSystem, ReplaceWritesTheWholeContentAndLeavesNoTemporaryFile) {
    TempDir dir;
    PosixFileSystem files;
    const std::string report = dir.File("report.csv");
    files.ReplaceWholeFile(report, std::string("a,b,\r\n\0x", 9));
    files.ReplaceWholeFile(report, "first\r\nsecond\r\n");
    EXPECT_EQ(Slurp(report), "first\r\nsecond\r\n");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"report.csv"});
    EXPECT_EQ(files.ReadWholeFile(report), "first\r\nsecond\r\n");
}

TEST(PosixFileSystem, FailedReplaceKeepsTheOldFileAndSaysWhy) {
    TempDir dir;
    PosixFileSystem files;
    fs::create_directory(dir.File("taken"));
    std::ofstream(dir.File("taken/inside")) << "old";
    const struct {
        const char* what;
        std::string path;
        const char* reason;
    } cases[] = {
        {"folder missing", dir.File("missing/report.csv"), "No such file or directory"},
        {"a directory is in the way", dir.File("taken"), "Is a directory"},
    };
    for (const auto& c : cases) {
        try {
            files.ReplaceWholeFile(c.path, "new");
            ADD_FAILURE() << c.what << ": no error";
        } catch (const FileError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.path), std::string::npos) << c.what << ": " << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << c.what << ": " << message;
        }
    }
    EXPECT_EQ(Slurp(dir.File("taken/inside")), "old");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"taken"});
}

TEST(PosixFileSystem, ReadTellsMissingFromUnreadable) {
    TempDir dir;
    PosixFileSystem files;
    EXPECT_EQ(files.ReadWholeFile(dir.File("none.csv")), std::nullopt);
    EXPECT_FALSE(files.FileExists(dir.File("none.csv")));
    EXPECT_THROW(files.ReadWholeFile(dir.path), FileError);
}

TEST(PosixFileSystem, WorkingPathIsInTheCurrentDirectory) {
    TempDir dir;
    const fs::path before = fs::current_path();
    fs::current_path(dir.path);
    PosixFileSystem files;
    EXPECT_EQ(files.GetCurrentDirectoryA(), fs::canonical(dir.path).string());
    EXPECT_EQ(files.WorkingPath("padset.ini"), fs::canonical(dir.path).string() + "/padset.ini");
    fs::current_path(before);
}

TEST(LinuxProfile, ReadsTheFileWithTheStationsRules) {
    TempDir dir;
    std::ofstream(dir.File("padset.ini")) << "[testtime]\r\n ledtimer = 20 \r\n";
    LinuxProfile profile;
    const struct {
        std::string path;
        const char* key;
        const char* expected;
    } cases[] = {
        {dir.File("padset.ini"), "LEDTIMER", "20"},
        {dir.File("padset.ini"), "AUDIOTIMER", "5"},
        {dir.File("missing.ini"), "LEDTIMER", "5"},
        {dir.path, "LEDTIMER", "5"},  // a folder reads as no file
    };
    for (const auto& c : cases) {
        char buffer[256];
        std::memset(buffer, 'x', sizeof buffer);
        const auto n = profile.GetPrivateProfileStringA("TESTTIME", c.key, "5", buffer, sizeof buffer, c.path);
        EXPECT_STREQ(buffer, c.expected) << c.path << " " << c.key;
        EXPECT_EQ(n, std::strlen(c.expected));
    }
}

TEST(LinuxClock, GivesAPlausibleLocalTime) {
    const SYSTEMTIME t = LinuxClock().GetLocalTime();
    EXPECT_GE(t.wYear, 2024);
    EXPECT_TRUE(t.wMonth >= 1 && t.wMonth <= 12);
    EXPECT_TRUE(t.wDay >= 1 && t.wDay <= 31);
    EXPECT_LE(t.wHour, 23);
    EXPECT_LE(t.wMinute, 59);
    EXPECT_LE(t.wSecond, 59);
}

}  // namespace
}  // namespace station::linux_station
