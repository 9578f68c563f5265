// The simulated platform's files: real files of the working directory, with
// the rules of the stations' own file systems. Built for Windows too, where
// the cases that need POSIX (FIFOs, symbolic links, modes) are left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/sim/sim_platform.h"
#include "support/file_error_of.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace station::testing {
namespace {

namespace fs = std::filesystem;

// Exercises SimFileSystem on real files in a temporary directory that each test gets for itself.
// The usual pattern is to set up files, folders or links, call a read, replace or append, compare
// the exact error text obtained through ErrorOf, and then look at contents and the directory
// listing to see that a failure changed nothing. Failures come either from real conditions, such
// as a folder or a read-only file in the way, or from the failWrites and failAppends switches.
std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> out;
    // The iterator leaves out "." and ".." but does return other names that start with a dot, so a
    // forgotten ".report.csv.*.tmp" shows up.
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting makes the lists comparable.
    std::sort(out.begin(), out.end());
    return out;
}


// Takes away just the write bits. Without perm_options::remove the call would set the mode to
// these bits instead.
void MakeReadOnly(const fs::path& p) {
    fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

class SimFiles : public ::testing::Test {
protected:
    // Error messages quote the path as it was passed in, so calls and expected texts both use
    // this.
    std::string File(const std::string& name) const { return (dir.path() / name).string(); }

    // Must stay above files, whose initializer uses its path: members are built in order of
    // declaration.
    TempDir dir{"station-sim-files"};
    sim::SimFileSystem files{dir.path().string()};
};

// A missing file is an ordinary answer, nullopt; something that exists but is no regular file is
// an error.
TEST_F(SimFiles, ReadTellsMissingFromWhatCannotBeRead) {
    dir.Write("report.csv", "a\r\n");
    EXPECT_EQ(files.ReadWholeFile(File("report.csv")), "a\r\n");
    EXPECT_EQ(files.ReadWholeFile(File("none.csv")), std::nullopt);
    fs::create_directory(dir.path() / "folder.ini");
    EXPECT_EQ(ErrorOf([&] { files.ReadWholeFile(File("folder.ini")); }),
              "Cannot read file \"" + File("folder.ini") + "\": it is a directory, not a regular file");
#ifndef _WIN32
    // Refused before it is opened: opening it would wait for a writer.
    ASSERT_EQ(::mkfifo(File("fifo.ini").c_str(), 0644), 0);
    // Nothing here ever opens the FIFO for writing, so a blocking open would hang the test.
    EXPECT_EQ(ErrorOf([&] { files.ReadWholeFile(File("fifo.ini")); }),
              "Cannot read file \"" + File("fifo.ini") + "\": it is a named pipe (FIFO), not a regular file");
#endif
}

TEST_F(SimFiles, ReplaceWritesEverythingAndLeavesNoTemporaryFileNorStaleOnesInTheWay) {
    const std::string report = File("report.csv");
    // Folders can't be overwritten by a file, so a replace that insisted on one of these two names
    // would fail.
    fs::create_directory(dir.path() / ".report.csv.000001.tmp");  // left by a crash, say
    fs::create_directory(dir.path() / "report.csv.tmp");
    // The explicit length keeps the zero bytes, the literal's own terminator being the eighth;
    // without it the string would end after five.
    files.ReplaceWholeFile(report, std::string("a,b\r\n\0x", 8));
    // One byte shorter than the content before, so a leftover tail would be seen.
    files.ReplaceWholeFile(report, "first\r\n");
    EXPECT_EQ(files.ReadWholeFile(report), "first\r\n");
    // Both old folders remain, and neither replace has added a name.
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{".report.csv.000001.tmp", "report.csv", "report.csv.tmp"}));
}

TEST_F(SimFiles, AFailedWriteKeepsTheOldFileAndNamesFileOperationAndReason) {
    dir.Write("locked.csv", "old\r\n");
    MakeReadOnly(dir.path() / "locked.csv");
    fs::create_directory(dir.path() / "folder.csv");
    const std::string missingFolder = (dir.path() / "missing" / "report.csv").string();
    const struct {
        const char* what;
        std::function<void()> action;
        std::string message;  // "" : only its start is known
        // Used when message is empty: the reason that follows comes from the system and may differ
        // between platforms.
        std::string start;
    } cases[] = {
        {"replace a read-only file", [&] { files.ReplaceWholeFile(File("locked.csv"), "new"); },
         "Cannot write file \"" + File("locked.csv") + "\": the file is read-only", ""},
        {"append to a read-only file", [&] { files.AppendToFile(File("locked.csv"), "new"); },
         "Cannot append to file \"" + File("locked.csv") + "\": the file is read-only", ""},
        {"replace a folder", [&] { files.ReplaceWholeFile(File("folder.csv"), "new"); },
         "Cannot write file \"" + File("folder.csv") + "\": it is a directory, not a regular file", ""},
        {"append to a folder", [&] { files.AppendToFile(File("folder.csv"), "new"); },
         "Cannot append to file \"" + File("folder.csv") + "\": it is a directory, not a regular file", ""},
        {"replace in a missing folder", [&] { files.ReplaceWholeFile(missingFolder, "new"); }, "",
         "Cannot create temporary file \"" + (dir.path() / "missing" / ".report.csv.XXXXXX.tmp").string() + "\": "},
        {"append in a missing folder", [&] { files.AppendToFile(missingFolder, "new"); }, "",
         "Cannot append to file \"" + missingFolder + "\": "},
    };
    for (const auto& c : cases) {
        const std::string message = ErrorOf(c.action);
        if (!c.message.empty()) {
            EXPECT_EQ(message, c.message) << c.what;
        } else {
            // substr cuts at the end of a shorter message instead of throwing, so an empty one
            // simply compares unequal.
            EXPECT_EQ(message.substr(0, c.start.size()), c.start) << c.what;
            EXPECT_GT(message.size(), c.start.size()) << c.what << ": no reason";
        }
    }
    EXPECT_EQ(files.ReadWholeFile(File("locked.csv")), "old\r\n");
    // Also shows that neither a temporary file nor the folder "missing" was created here.
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"folder.csv", "locked.csv"}));
    // Windows won't delete a read-only file, which would get in the way of removing the directory.
    fs::permissions(dir.path() / "locked.csv", fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(SimFiles, InjectedFailuresNameTheFileAndLeaveEverythingAsItWas) {
    dir.Write("report.csv", "old\r\n");
    // Stays set for the rest of the test, yet the append below must work: each switch governs its
    // own operation.
    files.failWrites = true;
    EXPECT_EQ(ErrorOf([&] { files.ReplaceWholeFile(File("report.csv"), "new"); }),
              "Cannot create temporary file \"" + File(".report.csv.XXXXXX.tmp") +
                  "\": the simulated disk refuses writes");
    files.AppendToFile(File("report.csv"), "appended\r\n");  // appends still work
    files.failAppends = true;
    EXPECT_EQ(ErrorOf([&] { files.AppendToFile(File("report.csv"), "x"); }),
              "Cannot append to file \"" + File("report.csv") + "\": the simulated disk refuses writes");
    // Only the append made before failAppends was set has arrived.
    EXPECT_EQ(files.ReadWholeFile(File("report.csv")), "old\r\nappended\r\n");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"report.csv"});
}

TEST_F(SimFiles, AppendCreatesAndAppends) {
    files.AppendToFile(File("side.csv"), "one\r\n");
    files.AppendToFile(File("side.csv"), "two\r\n");
    EXPECT_EQ(files.ReadWholeFile(File("side.csv")), "one\r\ntwo\r\n");
}

#ifndef _WIN32
TEST_F(SimFiles, ReplaceWritesThroughASymbolicLinkAndKeepsModeAndLink) {
    fs::create_directory(dir.path() / "share");
    dir.Write("share/report.csv", "old");
    ::chmod(File("share/report.csv").c_str(), 0640);
    // A relative target is resolved from the link's own folder, not from the working directory.
    fs::create_symlink("share/report.csv", dir.path() / "report.csv");
    // Renaming a temporary file over the given path would turn the link into a plain file and
    // leave the target old.
    files.ReplaceWholeFile(File("report.csv"), "new");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "report.csv"));
    EXPECT_EQ(dir.Read("share/report.csv"), "new");
    // Zeroed, so if stat fails the mode check fails too instead of reading garbage.
    struct stat st {};
    ::stat(File("share/report.csv").c_str(), &st);
    // The mask drops the file type bits, leaving the permissions to compare.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The target's folder must be free of temporary files as well.
    EXPECT_EQ(Entries(dir.path() / "share"), std::vector<std::string>{"report.csv"});
    files.AppendToFile(File("report.csv"), "+");
    EXPECT_EQ(dir.Read("share/report.csv"), "new+");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "report.csv"));
}
#endif

}  // namespace
}  // namespace station::testing
