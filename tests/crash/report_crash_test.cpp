// The test report survives the writing process being killed at any moment.
//
// Each report write runs in a child process that is killed with SIGKILL, as a
// power cut or a task manager would end it: either at a chosen point between
// the file operations of the write (every point in turn), or at a random
// moment while it writes. After every kill, and again after the station has
// gone on with the next controller, the files must hold:
//
//  - the report whole: exactly as before the write or exactly as after it;
//  - every archive whole: the header and all lines of the report it replaced;
//  - every test line that ever reached the disk still there (report or an
//    archive), and no file holding a line twice;
//  - a line in two files only after a kill between writing an archive and
//    emptying the report (the two files cannot change in one step; such
//    lines are archived again by the next rollover, see docs/performance.md).
//
// Both file systems the station writes with are covered: the simulated
// platform's and, where it is built, the Linux station's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/form.h"
#include "platform/sim/sim_platform.h"
#include "report/report.h"
#include "support/temp_dir.h"
#ifdef STATION_HAVE_POSIX_FILES
#include "platform/linux/linux_system.h"
#endif

namespace station {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Lines = std::vector<std::string>;

enum class Files { Sim, Posix };

std::string FilesName(Files f) { return f == Files::Sim ? "Sim" : "Posix"; }
void PrintTo(Files f, std::ostream* os) { *os << FilesName(f); }

// Forwards to a real file system; kills the process at kill point `killAt`:
// point 2k-1 is just before the k-th file replacement of the write, point 2k
// just after it. 0: no kill.
class KillingFileSystem final : public FileSystem {
public:
    KillingFileSystem(FileSystem& inner, int killAt) : m_inner(inner), m_killAt(killAt) {}
    int points = 0;

    std::string GetCurrentDirectoryA() override { return m_inner.GetCurrentDirectoryA(); }
    std::string WorkingPath(std::string_view name) override { return m_inner.WorkingPath(name); }
    bool FileExists(const std::string& path) override { return m_inner.FileExists(path); }
    std::optional<std::string> ReadWholeFile(const std::string& path) override { return m_inner.ReadWholeFile(path); }
    void ReplaceWholeFile(const std::string& path, std::string_view content) override {
        Point();
        m_inner.ReplaceWholeFile(path, content);
        Point();
    }

private:
    void Point() {
        if (++points == m_killAt) ::kill(::getpid(), SIGKILL);
    }
    FileSystem& m_inner;
    int m_killAt;
};

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

// A test line of the station's own form, as a report may already hold it.
std::string OldLine(int number, char prefix) {
    char serial[16];
    std::snprintf(serial, sizeof serial, "%c%05d", prefix, number);
    std::string line = std::string(serial) + "," + std::to_string(number) + ",03060800,";
    for (int i = 0; i < 21; ++i) line += "PASS,";
    return line;
}

std::string ReportWithLines(int tests, bool header = true, char prefix = 'P') {
    Lines lines;
    if (header) lines.push_back(kReportHeader);
    for (int i = 1; i <= tests; ++i) lines.push_back(OldLine(i, prefix));
    return JoinReportLines(lines);
}

// What the working directory holds.
struct Disk {
    std::optional<std::string> report;
    std::map<std::string, std::string> archives;  // name -> content
    std::set<std::string> temps;                  // temporary files left behind
};

Disk ReadDisk(const fs::path& dir) {
    Disk d;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name == kReportFileName) {
            d.report = ReadFile(entry.path());
        } else if (name.size() == 16 && name.substr(12) == ".csv") {
            d.archives[name] = ReadFile(entry.path());
        } else if (name.find(".tmp") != std::string::npos) {
            d.temps.insert(name);
        }
    }
    return d;
}

// One report write, as the station makes it at a verdict.
struct Write {
    Files files = Files::Sim;
    int killAt = 0;     // kill point (KillingFileSystem), 0: none
    int unit = 0;       // the controller: serial "U%05d"
    int minute = 0;     // minutes after 2011-03-07 00:00 at which it is written
};

struct ChildEnd {
    bool killed = false;
    int points = 0;     // kill points passed, when it was not killed
    std::chrono::duration<double> writing{};  // how long WriteReportLine took, when it ended
};

// Runs the write in a child process. `killAfter`, when given, is how long
// after the start of the write the parent kills the child.
ChildEnd RunWrite(const fs::path& dir, const Write& w,
                  std::optional<std::chrono::microseconds> killAfter = std::nullopt) {
    int ready[2];
    if (::pipe(ready) != 0) ADD_FAILURE() << "pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        if (::chdir(dir.c_str()) != 0) ::_exit(101);
        sim::SimWorld world(dir.string());
        world.clock.start = SYSTEMTIME{2011, 3, 1, 7, 0, 0, 0, 0};
        world.loop.now = static_cast<std::uint64_t>(w.minute) * 60000;
        FileSystem* real = &world.files;
#ifdef STATION_HAVE_POSIX_FILES
        linux_station::PosixFileSystem posix;
        if (w.files == Files::Posix) real = &posix;
#endif
        KillingFileSystem files(*real, w.killAt);
        Platform platform{world.xinput, world.sound,     world.loop,  world.setupApi,
                          world.notifications, world.registry, world.processes, world.clock,
                          world.profile, files,         world.canvas, world.app};
        TForm1 form(platform);
        char serial[16];
        std::snprintf(serial, sizeof serial, "U%05d", w.unit);
        form.st.serial = serial;
        form.st.checklist.fill(1);
        form.st.leftSweep.fill(1);
        form.st.rightSweep.fill(1);
        form.st.ledAnswer = form.st.vibrationAnswer = form.st.audioAnswer = kAnswerYes;
        if (::write(ready[1], "r", 1) != 1) ::_exit(102);
        const auto start = std::chrono::steady_clock::now();
        WriteReportLine(files, world.clock, form.st);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (::write(ready[1], &seconds, sizeof seconds) != sizeof seconds) ::_exit(103);
        ::_exit(std::min(files.points, 100));
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    if (started && killAfter) {
        std::this_thread::sleep_for(*killAfter);
        ::kill(pid, SIGKILL);  // harmless when it has already ended: it is not reaped yet
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ChildEnd end;
    double seconds = 0;
    if (::read(ready[0], &seconds, sizeof seconds) == sizeof seconds) end.writing = std::chrono::duration<double>(seconds);
    ::close(ready[0]);
    end.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (!end.killed) {
        EXPECT_TRUE(started && WIFEXITED(status) && WEXITSTATUS(status) <= 100)
            << "the write failed: status " << status;
        end.points = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    }
    return end;
}

template <typename T>
std::map<T, int> Counts(const std::vector<T>& v) {
    std::map<T, int> m;
    for (const auto& x : v) ++m[x];
    return m;
}

// The report as written by the station: empty, or CR LF lines with the
// header first.
bool IsWholeReport(const std::string& content, Lines& lines) {
    lines = SplitReportLines(content);
    if (content.empty()) return true;
    return JoinReportLines(lines) == content && lines[0] == kReportHeader;
}

// Keeps what has reached the disk across a series of writes and checks each
// state of the directory against the one before.
class Ledger {
public:
    // Lines that reached the disk: they must stay.
    std::set<std::string> written;
    // Lines that may stand in two files (after a kill between an archive
    // write and the emptying of the report).
    std::set<std::string> mayBeDoubled;
    int archiveBeforeEmptying = 0;  // states seen with the archive written and the report not yet emptied

    void Check(const Disk& before, const Disk& after, const std::string& context) {
        SCOPED_TRACE(context);
        const Lines old = before.report ? SplitReportLines(*before.report) : Lines{};
        // The report: unchanged, or one line appended to it.
        Lines now;
        bool rolledOver = false;
        if (!after.report) {
            EXPECT_FALSE(before.report.has_value()) << "the report disappeared";
        } else if (after.report != before.report) {
            ASSERT_TRUE(IsWholeReport(*after.report, now)) << "the report is not whole:\n" << *after.report;
            if (after.report->empty()) {
                rolledOver = true;
            } else {
                ASSERT_GE(now.size(), 2u);
                EXPECT_EQ(now, AppendReportLine(old, now.back())) << "the report is neither the old one nor the new one";
            }
        }
        // Archives: the ones that changed are whole copies of the report with the new line.
        bool newArchive = false;
        for (const auto& [name, content] : after.archives) {
            const auto was = before.archives.find(name);
            if (was != before.archives.end() && was->second == content) continue;
            newArchive = true;
            Lines lines;
            ASSERT_TRUE(IsWholeReport(content, lines) && !content.empty()) << name << " is not whole";
            EXPECT_GE(lines.size(), kReportRolloverLines) << name;
            EXPECT_EQ(lines, AppendReportLine(old, lines.back())) << name << " is not the report it replaced";
        }
        if (rolledOver) {
            EXPECT_TRUE(newArchive) << "the report was emptied without an archive";
        }
        if (newArchive && after.report == before.report) {
            // Killed between the archive and the emptying of the report.
            ++archiveBeforeEmptying;
            for (std::size_t i = FirstTestLine(old); i < old.size(); ++i) mayBeDoubled.insert(old[i]);
        }

        // Every line that ever reached the disk is still there, no file
        // holds a line twice, and only lines of an interrupted rollover are
        // in two files.
        std::map<std::string, int> files;  // line -> files holding it
        const auto tally = [&](const std::string& name, const std::string& content) {
            const Lines lines = SplitReportLines(content);
            for (const auto& [line, n] : Counts(lines)) {
                EXPECT_EQ(n, 1) << name << " holds twice: " << line;
                if (line != kReportHeader) ++files[line];
            }
        };
        if (after.report) tally(kReportFileName, *after.report);
        for (const auto& [name, content] : after.archives) tally(name, content);
        std::vector<std::string> lost, doubled;
        for (const auto& line : written) {
            if (!files.count(line)) lost.push_back(line);
        }
        for (const auto& [line, n] : files) {
            written.insert(line);
            if (n > 1 && !mayBeDoubled.count(line)) doubled.push_back(line);
        }
        EXPECT_TRUE(lost.empty()) << lost.size() << " lines lost, the first: " << lost.front();
        EXPECT_TRUE(doubled.empty()) << doubled.size() << " lines in two files, the first: " << doubled.front();
    }
};

std::string Describe(const Write& w) {
    return FilesName(w.files) + " unit " + std::to_string(w.unit) + " kill point " + std::to_string(w.killAt);
}

class ReportCrash : public ::testing::TestWithParam<Files> {};

// Every kill point of a write, for reports in each state the station meets;
// after each kill the station goes on with the next controller a minute later.
TEST_P(ReportCrash, KilledBetweenFileOperations) {
    struct Case {
        const char* name;
        std::optional<std::string> report;
        int points;  // kill points a whole write passes
    };
    const Case cases[] = {
        {"no report yet", std::nullopt, 2},
        {"empty report after a rollover", std::string(), 2},
        {"header only", ReportWithLines(0), 2},
        {"five tests", ReportWithLines(5), 2},
        {"first line lost its header", ReportWithLines(5, false), 2},
        {"998 tests: rollover", ReportWithLines(998), 4},
    };
    for (const Case& c : cases) {
        for (int killAt = 1;; ++killAt) {
            SCOPED_TRACE(std::string(c.name) + ", kill point " + std::to_string(killAt));
            TempDir dir;
            if (c.report) WriteFile(dir.path() / kReportFileName, *c.report);
            // A report's earlier archive stays untouched.
            WriteFile(dir.path() / "201103061200.csv", ReportWithLines(999, true, 'Q'));
            Ledger ledger;
            const Disk start = ReadDisk(dir.path());
            ledger.Check(start, start, "start");

            const Write write{GetParam(), killAt, 1, 10};
            const ChildEnd end = RunWrite(dir.path(), write);
            const Disk afterKill = ReadDisk(dir.path());
            ledger.Check(start, afterKill, "after the kill");
            // The next controller, a minute later, on the files as they are.
            const Write next{GetParam(), 0, 2, 11};
            EXPECT_FALSE(RunWrite(dir.path(), next).killed);
            ledger.Check(afterKill, ReadDisk(dir.path()), "after the next write");
            if (::testing::Test::HasFailure()) return;
            if (!end.killed) {
                EXPECT_EQ(end.points, c.points) << "the write passes another number of kill points";
                break;
            }
            ASSERT_LT(killAt, 10) << "the write never ended";
        }
    }
}

// A long series of controllers, each write killed at a random moment (or
// not, when it ends first) and tried again a minute later, across rollovers.
TEST_P(ReportCrash, KilledAtRandomMoments) {
    std::mt19937 random(20110307);
    int kills = 0, completed = 0, tempsLeft = 0, rollovers = 0, midRollover = 0;
    double meanWrite = 0.001;  // seconds, learned from the writes that ended
    int minute = 0;
    for (int series = 0; series < 3; ++series) {
        TempDir dir;
        WriteFile(dir.path() / kReportFileName, ReportWithLines(985));
        Ledger ledger;
        Disk before = ReadDisk(dir.path());
        ledger.Check(before, before, "start");
        for (int unit = 1, attempt = 0; unit <= 30 && attempt < 120; ++attempt) {
            const Write w{GetParam(), 0, unit, ++minute};
            // Kill at a moment within the usual length of a write, or not at all.
            std::uniform_real_distribution<double> moment(0.0, 1.2 * meanWrite);
            const bool kill = random() % 4 != 0;
            const auto after = std::chrono::microseconds(static_cast<long>(moment(random) * 1e6));
            const ChildEnd end = RunWrite(dir.path(), w, kill ? std::optional(after) : std::nullopt);
            const Disk now = ReadDisk(dir.path());
            ledger.Check(before, now, Describe(w) + " attempt " + std::to_string(attempt));
            if (::testing::Test::HasFailure()) return;
            for (const auto& t : now.temps) tempsLeft += before.temps.count(t) == 0;
            rollovers += now.archives.size() > before.archives.size();
            before = now;
            if (end.killed) {
                ++kills;
            } else {
                ++completed;
                ++unit;  // the next controller; a killed one is tested again
                meanWrite = 0.8 * meanWrite + 0.2 * end.writing.count();
            }
        }
        midRollover += ledger.archiveBeforeEmptying;
    }
    std::printf("[ %s ] %d writes killed, %d completed, %d rollovers, %d temporary files left, "
                "%d kills between archive and emptying; a write takes about %.2f ms\n",
                FilesName(GetParam()).c_str(), kills, completed, rollovers, tempsLeft, midRollover, meanWrite * 1e3);
}

#ifdef STATION_HAVE_POSIX_FILES
INSTANTIATE_TEST_SUITE_P(Files, ReportCrash, ::testing::Values(Files::Sim, Files::Posix),
                         [](const auto& info) { return FilesName(info.param); });
#else
INSTANTIATE_TEST_SUITE_P(Files, ReportCrash, ::testing::Values(Files::Sim),
                         [](const auto& info) { return FilesName(info.param); });
#endif

}  // namespace
}  // namespace station
