// Files of the working directory, the settings reader, the clock and the
// computer name on Linux.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "platform/linux/linux_system.h"
#include "support/file_error_of.h"

namespace station::linux_station {
namespace {

namespace fs = std::filesystem;

// Runs the POSIX file system, the settings reader, the clock and the host name lookup against the
// real kernel. Most tests work in a TempDir, which is removed with its content at scope end; Put,
// Slurp and ModeOf prepare and inspect files without the class under test. Failures are compared
// as message texts: ErrorWithoutHanging puts a time limit on calls that may meet a FIFO, and
// ErrorAsUnprivilegedUser gives up root's rights in a child process. After a write, the folder is
// often listed to show that nothing extra was left. The umask, the working directory and TZ belong
// to the whole process, so tests that change them put them back.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/station-files-XXXXXX";
        // mkdtemp fills in the six X's in place, so name has to be a writable array. The folder
        // gets mode 0700, which is why tests acting as another user open it up first.
        path = ::mkdtemp(name);
    }
    ~TempDir() {
        std::error_code ec;
        // Tests leave folders at 0555 and files at 0. A user other than root cannot delete entries
        // from a folder without write permission, so the owner's rights come back first. The
        // iterator enters a folder only after the loop body has run for it, so the folder is
        // readable by then. Dangling links make the call fail into ec instead of throwing.
        for (const auto& e : fs::recursive_directory_iterator(path, ec)) {
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(path);
    }
    std::string File(const std::string& name) const { return (fs::path(path) / name).string(); }
    // Sorted because the order of a directory listing is unspecified. Names with a leading dot are
    // included, so a forgotten ".report.csv....tmp" would show up in a comparison.
    std::vector<std::string> Entries(const std::string& sub = "") const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(fs::path(path) / sub)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string path;
};

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, the
// same as an empty file.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so the content is flushed and the file closed by the end of the
// statement, before the next call looks at it.
void Put(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

// lstat describes a link itself, not what it points to. The result also holds the file type bits:
// callers mask with 07777 for the permissions or ask S_ISFIFO for the type. A missing path gives
// 0, as st starts zeroed.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode;
}

using station::testing::ErrorOf;

// Runs `action` where a FIFO could make it hang: fails the test instead of
// hanging when it has not ended after a few seconds (the hung thread is then
// left blocked until the program ends).
std::string ErrorWithoutHanging(const std::string& fifo, const std::function<void()>& action) {
    // The promise is shared because the thread may outlive this function: after a timeout it still
    // needs somewhere to put its result.
    auto result = std::make_shared<std::promise<std::string>>();
    auto done = result->get_future();
    // Detached on purpose: joining, or the destructor of a std::async future, would wait for the
    // blocked thread and hang after all.
    std::thread([result, action] { result->set_value(ErrorOf(action)); }).detach();
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return done.get();
    ADD_FAILURE() << "hangs on the FIFO " << fifo;
    return "(hung)";
}

// Runs `action` as the unprivileged user "nobody" (a child process) when the
// tests run as root, whose rights would hide the failures looked for; in
// this process otherwise. Returns the FileError's message.
std::string ErrorAsUnprivilegedUser(const std::function<void()>& action) {
    // An ordinary user already meets the permission checks, so no child is needed.
    if (::geteuid() != 0) return ErrorOf(action);
    int out[2];
    if (::pipe(out) != 0) return "pipe failed";
    // The child gets a copy of the memory, so the action finds the same objects there. Its changes
    // to files are seen by the parent, its changes to variables are not; the message therefore
    // travels through the pipe.
    const pid_t child = ::fork();
    // The child leaves through _exit, so it neither returns into GoogleTest nor runs the parent's
    // exit handlers a second time.
    if (child == 0) {
        ::close(out[0]);
        // Stays in place when one of the three calls below fails, so the caller's comparison shows
        // this text instead of a result obtained as root.
        std::string message = "could not become nobody";
        // The groups and the group id go first: after setuid the process no longer has the right
        // to change them.
        if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) message = ErrorOf(action);
        (void)!::write(out[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string message;
    char buf[512];
    // read returns 0 only when every write end is closed. The parent therefore closes its own copy
    // before this loop; otherwise the loop would wait forever.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) message.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    // Collects the ended child so that it does not stay behind as a zombie.
    int status = 0;
    ::waitpid(child, &status, 0);
    return message;
}

// --- Reading ---

TEST(PosixFileSystem, ReadTellsMissingFromWhatCannotBeRead) {
    TempDir dir;
    PosixFileSystem files;
    Put(dir.File("report.csv"), "a\r\n");
    EXPECT_EQ(files.ReadWholeFile(dir.File("report.csv")), "a\r\n");
    // A missing file and a missing folder both give nullopt; the cases further down give an error
    // with a message instead.
    EXPECT_EQ(files.ReadWholeFile(dir.File("none.csv")), std::nullopt);
    EXPECT_EQ(files.ReadWholeFile(dir.File("no folder/none.csv")), std::nullopt);
    EXPECT_FALSE(files.FileExists(dir.File("none.csv")));

    fs::create_directory(dir.File("folder.ini"));
    // A plain open of a FIFO for reading blocks until a writer appears, so its type has to be
    // found out without such an open. The link beside it shows that the type is that of the
    // target, while the message names the path asked for.
    ASSERT_EQ(::mkfifo(dir.File("fifo.ini").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("fifo.ini", dir.File("link to fifo.ini").c_str()), 0);
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {dir.File("folder.ini"),
         "Cannot read file \"" + dir.File("folder.ini") + "\": it is a directory, not a regular file"},
        {dir.File("fifo.ini"),
         "Cannot read file \"" + dir.File("fifo.ini") + "\": it is a named pipe (FIFO), not a regular file"},
        {dir.File("link to fifo.ini"),
         "Cannot read file \"" + dir.File("link to fifo.ini") + "\": it is a named pipe (FIFO), not a regular file"},
        {"/dev/null", "Cannot read file \"/dev/null\": it is a device, not a regular file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorWithoutHanging(dir.File("fifo.ini"), [&] { files.ReadWholeFile(c.path); }), c.message);
    }
    // A FIFO with a writer waiting is not read either.
    const int writer = ::open(dir.File("fifo.ini").c_str(), O_RDWR | O_NONBLOCK);
    // On Linux, O_RDWR opens a FIFO at once and counts as a writer, so a blocking open would now
    // succeed. The refusal must still come from the file type.
    ASSERT_GE(writer, 0);
    EXPECT_NE(ErrorWithoutHanging(dir.File("fifo.ini"), [&] { files.ReadWholeFile(dir.File("fifo.ini")); }), "");
    ::close(writer);
}

TEST(PosixFileSystem, AFileWithoutReadPermissionSaysSo) {
    TempDir dir;
    // Without this, "nobody" would already be stopped at the 0700 folder, and the denial would say
    // nothing about the mode of the file itself.
    fs::permissions(dir.path, fs::perms::all);
    const std::string ini = dir.File("padset.ini");
    Put(ini, "[TESTTIME]\r\n");
    ::chmod(ini.c_str(), 0);
    PosixFileSystem files;
    EXPECT_EQ(ErrorAsUnprivilegedUser([&] { files.ReadWholeFile(ini); }),
              "Cannot open file \"" + ini + "\": Permission denied");
}

// --- Replacing ---

TEST(PosixFileSystem, ReplaceWritesTheWholeContentAndLeavesNoTemporaryFile) {
    TempDir dir;
    PosixFileSystem files;
    const std::string report = dir.File("report.csv");
    // The length 9 takes the literal's 8 characters and its closing NUL, so this content has zero
    // bytes in it. The 15 bytes of the next call then have to replace it completely.
    files.ReplaceWholeFile(report, std::string("a,b,\r\n\0x", 9));
    files.ReplaceWholeFile(report, "first\r\nsecond\r\n");
    EXPECT_EQ(Slurp(report), "first\r\nsecond\r\n");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"report.csv"});
    EXPECT_EQ(files.ReadWholeFile(report), "first\r\nsecond\r\n");
}

TEST(PosixFileSystem, AFailedReplaceKeepsTheOldFileAndNamesFileOperationAndReason) {
    TempDir dir;
    PosixFileSystem files;
    fs::create_directory(dir.File("taken"));
    // The file inside shows afterwards that the folder was neither emptied nor replaced.
    Put(dir.File("taken/inside"), "old");
    ASSERT_EQ(::mkfifo(dir.File("fifo.csv").c_str(), 0644), 0);
    Put(dir.File("locked.csv"), "old lines\r\n");
    ::chmod(dir.File("locked.csv").c_str(), 0444);
    Put(dir.File("group only.csv"), "old lines\r\n");
    ::chmod(dir.File("group only.csv").c_str(), 0064);  // writable, but not by its owner
    // These cases run without giving up root's rights and expect the same texts for root, whom the
    // kernel would let write. So "read-only" has to be judged from the mode: 0444 and 0064 both
    // lack the owner's write bit 0200. For the missing folder the message shows the name pattern
    // with its X's.
    const struct {
        const char* what;
        std::string path;
        std::string message;
    } cases[] = {
        {"folder missing", dir.File("missing/report.csv"),
         "Cannot create temporary file \"" + dir.File("missing/.report.csv.XXXXXX.tmp") +
             "\": No such file or directory"},
        {"a directory in the way", dir.File("taken"),
         "Cannot write file \"" + dir.File("taken") + "\": it is a directory, not a regular file"},
        {"a FIFO in the way", dir.File("fifo.csv"),
         "Cannot write file \"" + dir.File("fifo.csv") + "\": it is a named pipe (FIFO), not a regular file"},
        {"read-only", dir.File("locked.csv"), "Cannot write file \"" + dir.File("locked.csv") + "\": the file is read-only"},
        {"owner may not write", dir.File("group only.csv"),
         "Cannot write file \"" + dir.File("group only.csv") + "\": the file is read-only"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorWithoutHanging(dir.File("fifo.csv"), [&] { files.ReplaceWholeFile(c.path, "new"); }),
                  c.message)
            << c.what;
    }
    EXPECT_EQ(Slurp(dir.File("taken/inside")), "old");
    // Renaming a new file over the path would have turned the FIFO into a regular file.
    EXPECT_TRUE(S_ISFIFO(ModeOf(dir.File("fifo.csv"))));
    EXPECT_EQ(Slurp(dir.File("locked.csv")), "old lines\r\n");
    EXPECT_EQ(ModeOf(dir.File("locked.csv")) & 07777, 0444u);
    EXPECT_EQ(Slurp(dir.File("group only.csv")), "old lines\r\n");
    // The list holds just what the test made: no temporary file, and no "missing" folder created
    // along the way.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"fifo.csv", "group only.csv", "locked.csv", "taken"}));
}

TEST(PosixFileSystem, WithoutTheRightsToWriteTheErrorNamesTheFileThatFailed) {
    TempDir dir;
    fs::permissions(dir.path, fs::perms::all);
    PosixFileSystem files;
    // A folder the station may not create files in, with a report in it
    // that anyone may write: the temporary file is what cannot be made.
    fs::create_directory(dir.File("shut"));
    // Written before the folder is set to 0555, because an owner other than root could not create
    // it afterwards.
    Put(dir.File("shut/report.csv"), "old");
    ::chmod(dir.File("shut/report.csv").c_str(), 0666);
    ::chmod(dir.File("shut").c_str(), 0555);
    // Another user's report that the station may not write.
    fs::create_directory(dir.File("open"));
    ::chmod(dir.File("open").c_str(), 0777);
    // Mode 0644 has the owner's write bit, so the file is not "read-only"; for "nobody" it is the
    // kernel that denies the write.
    Put(dir.File("open/report.csv"), "old");
    ::chmod(dir.File("open/report.csv").c_str(), 0644);
    // Without root the action runs as the user who made both files. The 0555 folder refuses its
    // owner too, but the report in the open folder can then be replaced, so no error is expected
    // there and its old content is not checked.
    const bool root = ::geteuid() == 0;
    const struct {
        const char* what;
        std::string path;
        std::string message;
    } cases[] = {
        {"read-only folder", dir.File("shut/report.csv"),
         "Cannot create temporary file \"" + dir.File("shut/.report.csv.XXXXXX.tmp") + "\": Permission denied"},
        {"another user's report", dir.File("open/report.csv"),
         root ? "Cannot write file \"" + dir.File("open/report.csv") + "\": Permission denied" : ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorAsUnprivilegedUser([&] { files.ReplaceWholeFile(c.path, "new"); }), c.message) << c.what;
    }
    EXPECT_EQ(Slurp(dir.File("shut/report.csv")), "old");
    if (root) {
        EXPECT_EQ(Slurp(dir.File("open/report.csv")), "old");
    }
    EXPECT_EQ(dir.Entries("shut"), std::vector<std::string>{"report.csv"});
}

TEST(PosixFileSystem, StaleTemporaryFilesAndFoldersAreNotInTheWay) {
    TempDir dir;
    PosixFileSystem files;
    const std::string report = dir.File("report.csv");
    Put(report, "old");
    // Left behind by earlier versions and by a crash, as folders and files.
    const std::vector<std::string> stale = {".report.csv.000000.tmp", ".report.csv.XXXXXX.tmp", "report.csv.tmp"};
    fs::create_directory(dir.File(stale[0]));
    fs::create_directory(dir.File(stale[2]));
    Put(dir.File(stale[1]), "stale");
    // Each round needs a temporary name of its own and has to clear it again: a single leftover
    // from the twenty would show in the listing below.
    for (int i = 0; i < 20; ++i) files.ReplaceWholeFile(report, "new " + std::to_string(i));
    EXPECT_EQ(Slurp(report), "new 19");
    std::vector<std::string> expected = stale;
    expected.push_back("report.csv");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.Entries(), expected);
    EXPECT_EQ(Slurp(dir.File(stale[1])), "stale");
}

TEST(PosixFileSystem, ReplaceWritesThroughASymbolicLinkAndKeepsTheLink) {
    TempDir dir;
    PosixFileSystem files;
    fs::create_directory(dir.File("share"));
    Put(dir.File("share/report.csv"), "old");
    // A relative link counts from the folder that holds it, not from the working directory, which
    // is somewhere else here. Three of the cases end at the same file, so the content carries the
    // case's name to tell the writes apart.
    const struct {
        const char* what;
        std::string link;
        std::string linkTo;  // what the link holds
        std::string target;  // the file finally written
    } cases[] = {
        {"relative link", dir.File("relative.csv"), "share/report.csv", dir.File("share/report.csv")},
        {"absolute link", dir.File("absolute.csv"), dir.File("share/report.csv"), dir.File("share/report.csv")},
        {"link to a link", dir.File("chain.csv"), "relative.csv", dir.File("share/report.csv")},
        {"link to no file yet", dir.File("dangling.csv"), "share/new.csv", dir.File("share/new.csv")},
    };
    // symlink does not look at its target, so the link to a file that does not exist yet can be
    // made like the others.
    for (const auto& c : cases) {
        ASSERT_EQ(::symlink(c.linkTo.c_str(), c.link.c_str()), 0) << c.what;
    }
    for (const auto& c : cases) {
        const std::string content = std::string("written through the ") + c.what;
        files.ReplaceWholeFile(c.link, content);
        // A rename onto the path of the link would leave a regular file here and the old content
        // in the target.
        EXPECT_TRUE(fs::is_symlink(c.link)) << c.what;
        EXPECT_EQ(fs::read_symlink(c.link).string(), c.linkTo) << c.what;
        EXPECT_EQ(Slurp(c.target), content) << c.what;
        EXPECT_EQ(files.ReadWholeFile(c.link), content) << c.what;
    }
    // The target's folder is listed too, as a temporary file could just as well be left there.
    EXPECT_EQ(dir.Entries("share"), (std::vector<std::string>{"new.csv", "report.csv"}));
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"absolute.csv", "chain.csv", "dangling.csv", "relative.csv",
                                                       "share"}));
    // A link loop is an error, not a hang.
    ASSERT_EQ(::symlink("loop b", dir.File("loop a").c_str()), 0);
    // The two links point at each other, so following them never reaches a file; the kernel gives
    // up with ELOOP, whose text begins "Too many levels".
    ASSERT_EQ(::symlink("loop a", dir.File("loop b").c_str()), 0);
    EXPECT_NE(ErrorOf([&] { files.ReplaceWholeFile(dir.File("loop a"), "x"); }).find("Too many levels"),
              std::string::npos);
}

TEST(PosixFileSystem, AReplacedFileKeepsItsModeAndOwner) {
    TempDir dir;
    PosixFileSystem files;
    const struct {
        const char* what;
        mode_t mode;
    } cases[] = {{"private", 0600}, {"group writes", 0664}, {"everyone writes", 0666}, {"set-group-id", 02640}};
    for (const auto& c : cases) {
        const std::string report = dir.File(std::string(c.what) + ".csv");
        Put(report, "old");
        // chmod is not subject to the umask, unlike the mode that Put's new file gets, so the
        // starting mode is exact.
        ASSERT_EQ(::chmod(report.c_str(), c.mode), 0);
        files.ReplaceWholeFile(report, "new");
        EXPECT_EQ(Slurp(report), "new");
        // The mask 07777 includes the set-id and sticky bits: with 0777 the loss of 02000 from
        // 02640 would go unnoticed.
        EXPECT_EQ(ModeOf(report) & 07777, c.mode) << c.what;
    }

    // A new file: 0666 less the umask, as any file the process creates.
    const mode_t previous = ::umask(027);
    files.ReplaceWholeFile(dir.File("new.csv"), "x");
    ::umask(previous);
    EXPECT_EQ(ModeOf(dir.File("new.csv")) & 07777, 0640u);

    // The skip ends the test here, but the checks above have already run and their failures still
    // count.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    const std::string report = dir.File("owned.csv");
    Put(report, "old");
    // Two different numbers, so that a swapped owner and group would be seen. The ids need not
    // belong to an existing account.
    ASSERT_EQ(::chown(report.c_str(), 4321, 4322), 0);
    ASSERT_EQ(::chmod(report.c_str(), 0640), 0);
    files.ReplaceWholeFile(report, "new");
    struct stat st {};
    ASSERT_EQ(::stat(report.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Slurp(report), "new");
}

// --- Appending ---

TEST(PosixFileSystem, AppendCreatesAppendsAndWritesThroughALink) {
    TempDir dir;
    PosixFileSystem files;
    const std::string side = dir.File("side.csv");
    // Fixes the mode of the file about to be created: 0666 without 022 is 0644, whatever umask the
    // tests were started with.
    const mode_t previous = ::umask(022);
    files.AppendToFile(side, "one\r\n");
    ::umask(previous);
    EXPECT_EQ(ModeOf(side) & 07777, 0644u);
    files.AppendToFile(side, "two\r\n");
    EXPECT_EQ(Slurp(side), "one\r\ntwo\r\n");
    ::chmod(side.c_str(), 0660);
    // By now the mode is 0660, which a newly created file would not get under the usual umask. An
    // append that made a new file instead of extending this one would lose that mode, or the link.
    ASSERT_EQ(::symlink("side.csv", dir.File("link.csv").c_str()), 0);
    files.AppendToFile(dir.File("link.csv"), "three\r\n");
    EXPECT_TRUE(fs::is_symlink(dir.File("link.csv")));
    EXPECT_EQ(Slurp(side), "one\r\ntwo\r\nthree\r\n");
    EXPECT_EQ(ModeOf(side) & 07777, 0660u);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"link.csv", "side.csv"}));
}

TEST(PosixFileSystem, AFailedAppendChangesNothingAndSaysWhy) {
    TempDir dir;
    PosixFileSystem files;
    fs::create_directory(dir.File("folder.csv"));
    ASSERT_EQ(::mkfifo(dir.File("fifo.csv").c_str(), 0644), 0);
    Put(dir.File("locked.csv"), "old\r\n");
    ::chmod(dir.File("locked.csv").c_str(), 0444);
    // Unlike a replace, the same opening words and the path itself are expected in each case, a
    // missing folder included; only the reason differs.
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {dir.File("missing/side.csv"), "No such file or directory"},
        {dir.File("folder.csv"), "it is a directory, not a regular file"},
        {dir.File("fifo.csv"), "it is a named pipe (FIFO), not a regular file"},
        {dir.File("locked.csv"), "the file is read-only"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorWithoutHanging(dir.File("fifo.csv"), [&] { files.AppendToFile(c.path, "new\r\n"); }),
                  "Cannot append to file \"" + c.path + "\": " + c.reason);
    }
    EXPECT_EQ(Slurp(dir.File("locked.csv")), "old\r\n");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"fifo.csv", "folder.csv", "locked.csv"}));
}

TEST(PosixFileSystem, WorkingPathIsInTheCurrentDirectory) {
    TempDir dir;
    // The old directory is restored before dir is destroyed, so the process does not end up
    // standing in a deleted folder.
    const fs::path before = fs::current_path();
    fs::current_path(dir.path);
    PosixFileSystem files;
    // The system reports the working directory with links resolved, so the expected path is made
    // canonical in case the temporary folder is reached through a link.
    EXPECT_EQ(files.GetCurrentDirectoryA(), fs::canonical(dir.path).string());
    EXPECT_EQ(files.WorkingPath("padset.ini"), fs::canonical(dir.path).string() + "/padset.ini");
    fs::current_path(before);
}

// --- Settings ---

TEST(LinuxProfile, ReadsTheFileWithTheStationsRules) {
    TempDir dir;
    // The section is in small letters and the key has spaces around it and its value; finding "20"
    // under "TESTTIME" and "LEDTIMER" needs both case-blind matching and trimming.
    Put(dir.File("padset.ini"), "[testtime]\r\n ledtimer = 20 \r\n");
    // The three bytes in front are a byte order mark. Unless they are skipped, the first line does
    // not begin with "[" and the section is not found.
    Put(dir.File("notepad.ini"), "\xEF\xBB\xBF[TESTTIME]\r\nLEDTIMER=25\r\n");  // saved as UTF-8 by Notepad
    ASSERT_EQ(::mkfifo(dir.File("fifo.ini").c_str(), 0644), 0);
    LinuxProfile profile;
    const struct {
        std::string path;
        const char* key;
        const char* expected;
    } cases[] = {
        {dir.File("padset.ini"), "LEDTIMER", "20"},
        {dir.File("padset.ini"), "AUDIOTIMER", "5"},
        {dir.File("notepad.ini"), "LEDTIMER", "25"},
        {dir.File("missing.ini"), "LEDTIMER", "5"},
        {dir.path, "LEDTIMER", "5"},               // a folder reads as no file
        {dir.File("fifo.ini"), "LEDTIMER", "5"},   // so does a FIFO, without waiting for a writer
    };
    for (const auto& c : cases) {
        char buffer[256];
        // Filled with x so that the comparison sees only what the call wrote, its closing NUL
        // included.
        std::memset(buffer, 'x', sizeof buffer);
        std::uint32_t n = 0;
        ErrorWithoutHanging(dir.File("fifo.ini"), [&] {
            n = profile.GetPrivateProfileStringA("TESTTIME", c.key, "5", buffer, sizeof buffer, c.path);
        });
        EXPECT_STREQ(buffer, c.expected) << c.path << " " << c.key;
        // The count leaves out the closing NUL: 2 for "20", 1 for the default "5".
        EXPECT_EQ(n, std::strlen(c.expected));
    }
}

// --- Clock and computer name ---

TEST(LinuxClock, GivesAPlausibleLocalTime) {
    const SYSTEMTIME t = LinuxClock().GetLocalTime();
    EXPECT_GE(t.wYear, 2024);
    EXPECT_TRUE(t.wMonth >= 1 && t.wMonth <= 12);
    EXPECT_TRUE(t.wDay >= 1 && t.wDay <= 31);
    EXPECT_LE(t.wHour, 23);
    EXPECT_LE(t.wMinute, 59);
    EXPECT_LE(t.wSecond, 59);
}

TEST(LinuxClock, TheUtcOffsetFollowsTheTimeZone) {
    const char* previous = std::getenv("TZ");
    // Copied, because the setenv calls below may invalidate the pointer that getenv returned.
    const std::string saved = previous ? previous : "";
    // The signs are reversed: "IST-5:30" lies 5 * 60 + 30 = 330 minutes ahead of UTC, "BRT3" 180
    // minutes behind.
    const struct {
        const char* zone;  // POSIX TZ: the offset is UTC minus local time
        std::int32_t minutes;
    } cases[] = {{"UTC0", 0}, {"IST-5:30", 330}, {"BRT3", -180}, {"NPT-5:45", 345}};
    LinuxClock clock;
    for (const auto& c : cases) {
        ::setenv("TZ", c.zone, 1);
        EXPECT_EQ(clock.UtcOffsetMinutes(), c.minutes) << c.zone;
    }
    ::setenv("TZ", "STX-2", 1);
    const SYSTEMTIME local = clock.GetLocalTime();
    ::setenv("TZ", "UTC0", 1);
    const SYSTEMTIME utc = clock.GetLocalTime();
    // Adding 1440 and taking the remainder handles a midnight between the two: 01:30 against 23:30
    // is -1320 + 1440 = 120. The UTC time is read second, so a minute that ends in between gives
    // 119.
    const int difference = ((local.wHour - utc.wHour) * 60 + local.wMinute - utc.wMinute + 1440) % 1440;
    EXPECT_TRUE(difference == 120 || difference == 119) << "the local time takes the new zone at once: " << difference;
    // An unset TZ and an empty one mean different things, so the variable is removed again if it
    // was not there. tzset then makes the C library take up the restored zone.
    if (previous) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(LinuxProcesses, TheComputerNameIsTheHostNameWithoutItsDomain) {
    char host[256] = {};
    // gethostname need not terminate a name it cuts off; the byte held back stays zero and ends
    // the string.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const std::string name = LinuxProcesses().GetComputerNameA();
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find('.'), std::string::npos);
    // rfind from position 0 can match only at the start, so this asks whether the host name begins
    // with the computer name.
    EXPECT_EQ(std::string(host).rfind(name, 0), 0u);
}

}  // namespace
}  // namespace station::linux_station
