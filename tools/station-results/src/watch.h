// `watch`: keeps the results database up to date with the stations'
// folders as they change, and announces new alarms.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "alarms.h"
#include "board_config.h"
#include "database.h"

namespace results {

struct WatchOptions {
    std::vector<std::string> folders;
    int intervalSeconds = 2;              // the look at every folder where no event arrives
    std::optional<std::string> onAlarm;   // run through /bin/sh, the alarm's JSON on stdin
    bool announce = true;                 // evaluate the alarms (serve's board does it itself)
    BoardConfig config;
};

// Runs the --on-alarm command once per alarm that was not standing at the
// previous update (the first update announces every standing alarm). The
// command's standard input is the alarm's JSON and nothing of the alarm
// reaches its command line. Commands run beside the caller; finished ones
// are reaped at each update and on destruction (waiting for them).
class AlarmAnnouncer {
public:
    using Log = std::function<void(const std::string&)>;
    AlarmAnnouncer(std::optional<std::string> command, Log warn);
    ~AlarmAnnouncer();
    // Returns the alarms that are new.
    std::vector<Alarm> Update(const std::vector<Alarm>& standing);
    AlarmAnnouncer(const AlarmAnnouncer&) = delete;
    AlarmAnnouncer& operator=(const AlarmAnnouncer&) = delete;

private:
    void Launch(const Alarm& alarm);
    void Reap(bool wait);
    std::optional<std::string> m_command;
    Log m_warn;
    bool m_first = true;
    std::set<std::string> m_standing;
    std::vector<int> m_children;
};

// Ingests folders when they change: inotify where the kernel reports
// changes, a look at every folder every interval (network shares), a
// vanished folder warned about once and read again when it returns. Each
// ingest is `IngestFolder`: a test is never stored twice, by this process
// or another one on the same database.
class FolderWatcher {
public:
    using Log = std::function<void(const std::string&)>;
    // `target` is the database (--db); it is opened here and again after a
    // failure (a restarted server).
    FolderWatcher(std::string target, WatchOptions options, Log info, Log warn);
    ~FolderWatcher();
    // Runs until `stopFd` becomes readable. `changed` is called after an
    // ingest that stored something; `alarms` after every evaluation.
    void Run(int stopFd, const std::function<void()>& changed);
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

private:
    struct Folder;
    bool IngestOne(Folder& f);
    void Evaluate();
    void Checkpoint();
    Database* Db();
    void AddWatch(Folder& f);

    std::string m_target;
    WatchOptions m_options;
    Log m_info, m_warn;
    std::unique_ptr<Database> m_db;
    std::vector<std::unique_ptr<Folder>> m_folders;
    int m_inotify = -1;
    AlarmAnnouncer m_announcer;
    bool m_dbWarned = false;
    std::chrono::steady_clock::time_point m_nextCheckpoint{};
};

// `station-results watch`: until SIGTERM or SIGINT.
int RunWatch(const std::string& target, const WatchOptions& options);

// The signals that stop `watch` and `serve`, blocked in the calling thread
// (and the threads it starts later) and readable from the returned
// descriptor.
int StopSignalFd();

// "HH:MM:SS " of this computer's clock, for log lines.
std::string LogStamp();

}  // namespace results
