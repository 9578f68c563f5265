#include "watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "board_json.h"
#include "ingest.h"
#include "schema.h"

namespace results {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Events of a folder are gathered until it has been quiet this long, but
// for no longer than kMostWait after the first. Once a file was closed
// after writing, or ends with a whole line, the folder is read after
// kSettle: a station writes its report line and its record within a few
// milliseconds, and one read takes in both. (A line read before its record
// arrives is completed by the next read; a torn last line waits.)
constexpr auto kQuiet = std::chrono::milliseconds(150);
constexpr auto kSettle = std::chrono::milliseconds(15);
constexpr auto kMostWait = std::chrono::milliseconds(800);

// A SQLite database in write-ahead-log mode (serve --watch) has its log
// copied back and emptied this often after a write: with readers always at
// work (the board, the charts, the API) SQLite's own checkpoints cannot
// start the log again, and it would grow for ever.
constexpr auto kCheckpointEvery = std::chrono::seconds(30);

constexpr std::uint32_t kEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                  IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Whether the file's last byte ends a line.
bool EndsWithLine(const std::string& file) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    bool whole = false;
    const off_t size = lseek(fd, 0, SEEK_END);
    char last = 0;
    if (size > 0 && pread(fd, &last, 1, size - 1) == 1) whole = last == '\n' || last == '\r';
    close(fd);
    return whole;
}

int MsUntil(Clock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, std::min<long long>(ms, 60'000)));
}

}  // namespace

std::string LogStamp() { return SecondText(NowCivilMs()).substr(11) + " "; }

int StopSignalFd() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) throw std::runtime_error("cannot block SIGTERM and SIGINT");
    const int fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));
    // A client that goes away mid-write is an error return, not a signal.
    signal(SIGPIPE, SIG_IGN);
    return fd;
}

// ---- alarms announced ----

AlarmAnnouncer::AlarmAnnouncer(std::optional<std::string> command, Log warn)
    : m_command(std::move(command)), m_warn(std::move(warn)) {}

AlarmAnnouncer::~AlarmAnnouncer() { Reap(true); }

std::vector<Alarm> AlarmAnnouncer::Update(const std::vector<Alarm>& standing) {
    Reap(false);
    std::vector<Alarm> fresh;
    std::set<std::string> now;
    for (const Alarm& a : standing) {
        now.insert(a.Key());
        if (!m_standing.count(a.Key())) fresh.push_back(a);
    }
    m_standing = std::move(now);
    m_first = false;
    for (const Alarm& a : fresh) Launch(a);
    return fresh;
}

void AlarmAnnouncer::Launch(const Alarm& alarm) {
    if (!m_command) return;
    const std::string input = JsonText(AlarmJson(alarm)) + "\n";
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        m_warn(std::string("--on-alarm: cannot make a pipe: ") + std::strerror(errno));
        return;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        m_warn(std::string("--on-alarm: cannot start the command: ") + std::strerror(errno));
        close(pipeFds[0]);
        close(pipeFds[1]);
        return;
    }
    if (pid == 0) {
        // The child: the alarm on standard input, the user's command as given.
        dup2(pipeFds[0], STDIN_FILENO);
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        execl("/bin/sh", "sh", "-c", m_command->c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[0]);
    // An alarm is far below a pipe's buffer: the write does not wait for the
    // command to read (a command that never reads gets EPIPE, ignored).
    std::size_t done = 0;
    while (done < input.size()) {
        const ssize_t n = write(pipeFds[1], input.data() + done, input.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    close(pipeFds[1]);
    m_children.push_back(pid);
}

void AlarmAnnouncer::Reap(bool wait) {
    std::vector<int> running;
    for (const int pid : m_children) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, wait ? 0 : WNOHANG);
        if (r == 0) {
            running.push_back(pid);
        } else if (r == pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            m_warn("--on-alarm command ended with status " +
                   std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
        }
    }
    m_children = std::move(running);
}

// ---- folders watched ----

struct FolderWatcher::Folder {
    std::string path;
    int wd = -1;
    bool present = true;   // as last seen
    bool warned = false;   // its absence has been reported
    bool dirty = true;
    bool whole = false;    // a file of the events was closed or ends with a whole line
    Clock::time_point firstEvent, lastEvent;
};

FolderWatcher::FolderWatcher(std::string target, WatchOptions options, Log info, Log warn)
    : m_target(std::move(target)),
      m_options(std::move(options)),
      m_info(std::move(info)),
      m_warn(std::move(warn)),
      m_announcer(m_options.onAlarm, m_warn) {
    m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify < 0) m_warn(std::string("no inotify (") + std::strerror(errno) + "): looking at the folders only");
    for (const auto& path : m_options.folders) {
        auto f = std::make_unique<Folder>();
        f->path = path;
        m_folders.push_back(std::move(f));
    }
}

FolderWatcher::~FolderWatcher() {
    if (m_inotify >= 0) close(m_inotify);
}

Database* FolderWatcher::Db() {
    if (m_db) return m_db.get();
    try {
        m_db = OpenDatabase(m_target, true);
        CreateSchema(*m_db);
        if (m_dbWarned) m_info("database " + m_target + " reachable again");
        m_dbWarned = false;
    } catch (const std::exception& e) {
        m_db.reset();
        if (!m_dbWarned) m_warn("database: " + std::string(e.what()) + "; trying again every " +
                                std::to_string(m_options.intervalSeconds) + " s");
        m_dbWarned = true;
    }
    return m_db.get();
}

void FolderWatcher::AddWatch(Folder& f) {
    if (m_inotify < 0 || f.wd >= 0) return;
    f.wd = inotify_add_watch(m_inotify, f.path.c_str(), kEvents);
}

bool FolderWatcher::IngestOne(Folder& f) {
    f.dirty = false;
    std::error_code ec;
    const bool present = fs::is_directory(f.path, ec);
    if (!present) {
        if (!f.warned) m_warn(f.path + ": folder not there (unmounted?); looking for it every " +
                              std::to_string(m_options.intervalSeconds) + " s");
        f.warned = true;
        f.present = false;
        if (f.wd >= 0 && m_inotify >= 0) inotify_rm_watch(m_inotify, f.wd);
        f.wd = -1;
        return false;
    }
    if (!f.present) m_info(f.path + ": folder is back");
    f.present = true;
    f.warned = false;
    AddWatch(f);
    Database* db = Db();
    if (!db) {
        f.dirty = true;  // read once the database is back
        return false;
    }
    try {
        const IngestCount c = IngestFolder(*db, f.path, [&](const std::string& w) { m_warn(w); });
        if (c.added || c.completed) {
            m_info(f.path + " (station " + c.station + "): " + std::to_string(c.added) + " new, " +
                   std::to_string(c.completed) + " completed");
            return true;
        }
    } catch (const DatabaseError& e) {
        m_warn(f.path + ": " + e.what());
        m_db.reset();
        f.dirty = true;
    } catch (const std::exception& e) {
        m_warn(f.path + ": " + e.what());
        f.dirty = true;
    }
    return false;
}

void FolderWatcher::Evaluate() {
    if (!m_options.announce) return;
    Database* db = Db();
    if (!db) return;
    try {
        const auto alarms = LineAlarms(*db, ComputeHealth(*db, NowCivilMs(), m_options.config));
        for (const Alarm& a : m_announcer.Update(alarms)) m_info("alarm: " + a.text);
    } catch (const std::exception& e) {
        m_warn(std::string("alarms: ") + e.what());
        m_db.reset();
    }
}

void FolderWatcher::Checkpoint() {
    Database* db = Db();
    if (!db || db->backend() != Backend::Sqlite) return;
    try {
        // Waits for the reads under way (not for new ones) and leaves an
        // empty log; a no-op without a write-ahead log.
        db->Exec("PRAGMA wal_checkpoint(TRUNCATE)", {});
        // The page cache was made for an ingest's many inserts; between the
        // few tests a watcher stores at a time its pages only pile up as
        // the file grows (tens of MB a day in a long-running watcher). The
        // next ingest reads what it needs again from the system's cache.
        db->Exec("PRAGMA shrink_memory", {});
    } catch (const std::exception& e) {
        m_warn(std::string("checkpoint of the database's log: ") + e.what());
    }
}

void FolderWatcher::Run(int stopFd, const std::function<void()>& changed) {
    const auto interval = std::chrono::seconds(m_options.intervalSeconds);
    auto nextLook = Clock::now();  // every folder at once at the start
    bool lookAll = true;
    for (;;) {
        // Folders with events, once they are quiet.
        bool stored = false;
        const auto now = Clock::now();
        auto wake = nextLook;
        for (auto& f : m_folders) {
            if (!f->dirty || lookAll) continue;
            const auto due = std::min(f->lastEvent + (f->whole ? kSettle : kQuiet), f->firstEvent + kMostWait);
            if (due <= now) {
                stored |= IngestOne(*f);
            } else {
                wake = std::min(wake, due);
            }
        }
        if (lookAll || Clock::now() >= nextLook) {
            for (auto& f : m_folders) stored |= IngestOne(*f);
            Evaluate();
            lookAll = false;
            nextLook = Clock::now() + interval;
            wake = std::min(wake, nextLook);
        } else if (stored) {
            Evaluate();
        }
        if (stored && changed) changed();
        if (stored && Clock::now() >= m_nextCheckpoint) {
            Checkpoint();
            m_nextCheckpoint = Clock::now() + kCheckpointEvery;
        }

        pollfd fds[2] = {{stopFd, POLLIN, 0}, {m_inotify, POLLIN, 0}};
        const int n = poll(fds, m_inotify >= 0 ? 2 : 1, MsUntil(wake));
        if (n < 0 && errno != EINTR) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) return;
        if (n > 0 && m_inotify >= 0 && (fds[1].revents & POLLIN)) {
            alignas(inotify_event) char buffer[16384];
            for (;;) {
                const ssize_t got = read(m_inotify, buffer, sizeof buffer);
                if (got <= 0) break;
                for (ssize_t at = 0; at < got;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                    for (auto& f : m_folders) {
                        if (f->wd != e->wd) continue;
                        if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) f->wd = -1;
                        const auto t = Clock::now();
                        if (!f->dirty) {
                            f->firstEvent = t;
                            f->whole = false;
                        }
                        f->lastEvent = t;
                        f->dirty = true;
                        if (!f->whole && e->len > 0) {
                            f->whole = (e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) ||
                                       ((e->mask & IN_MODIFY) && EndsWithLine(f->path + "/" + e->name));
                        }
                    }
                }
            }
        }
    }
}

int RunWatch(const std::string& target, const WatchOptions& options) {
    {
        // A database that cannot be opened at all is an error now, not a
        // warning every few seconds.
        auto db = OpenDatabase(target, true);
        CreateSchema(*db);
    }
    const int stopFd = StopSignalFd();
    FolderWatcher watcher(
        target, options, [](const std::string& m) { std::cout << LogStamp() << m << std::endl; },
        [](const std::string& m) { std::cerr << "station-results: warning: " << m << std::endl; });
    std::cout << LogStamp() << "watching " << options.folders.size()
              << (options.folders.size() == 1 ? " folder" : " folders") << " (a look every " << options.intervalSeconds
              << " s); stop with Ctrl+C or SIGTERM" << std::endl;
    watcher.Run(stopFd, nullptr);
    std::cout << LogStamp() << "stopped" << std::endl;
    close(stopFd);
    return 0;
}

}  // namespace results
