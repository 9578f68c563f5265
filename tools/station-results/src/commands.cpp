// The commands ingest, unit, summary and dashboard: each registers itself
// with its options, then runs on what the command line gave.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "bins.h"
#include "civil_time.h"
#include "command_line.h"
#include "dashboard.h"
#include "data_output.h"
#include "failures.h"
#include "ingest.h"
#include "output.h"
#include "queries.h"
#include "schema.h"
#include "spc_views.h"
#include "text_output.h"

namespace results {

namespace {

// --- ingest ---------------------------------------------------------------

struct IngestOptions {
    std::vector<std::string> folders;
    bool allowEmpty = false;
};

// Why a folder given to ingest cannot be read, if it cannot.
std::optional<std::string> FolderProblem(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return Reason(errno);
    if (!S_ISDIR(st.st_mode)) return "it is a file, not a folder";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return Reason(errno);
    ::closedir(dir);
    return std::nullopt;
}

// The names of files a station's working folder holds whatever else it does.
bool IsStationFile(const std::string& name) {
    return name == "Tarvotestreport.csv" || name == "Tarvotestreport.jsonl" || name == "padset.ini";
}

// Why a folder with no station files in it may have been given: the folder
// above the stations' folders, or a share that is not mounted.
std::string EmptyFolderHint(const std::string& folder) {
    std::vector<std::string> stations;
    bool empty = true;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        empty = false;
        std::error_code sub;
        if (!entry.is_directory(sub)) continue;
        for (const auto& inner : std::filesystem::directory_iterator(entry.path(), sub)) {
            if (IsStationFile(inner.path().filename().string())) {
                stations.push_back(entry.path().filename().string());
                break;
            }
        }
    }
    if (!stations.empty()) {
        std::sort(stations.begin(), stations.end());
        std::string names;
        for (std::size_t i = 0; i < stations.size() && i < 5; ++i) names += (i ? ", " : "") + stations[i];
        if (stations.size() > 5) names += ", ...";
        return "; the stations' folders are below it (" + names + "): give those";
    }
    if (empty && !ec) return "; the folder is empty: is the share mounted?";
    return "";
}

int RunIngest(const CommandLine& cli, const IngestOptions& o) {
    auto db = cli.Open(true);
    CreateSchema(*db);
    int warnings = 0, failures = 0, empty = 0;
    IngestCount all;
    for (const auto& folder : o.folders) {
        if (const auto why = FolderProblem(folder)) {
            ++failures;
            PrintError(Cannot("read folder", folder, *why));
            continue;
        }
        try {
            const auto c = IngestFolder(*db, folder, [&](const std::string& w) {
                ++warnings;
                PrintWarning(w);
            });
            std::cout << TerminalSafe(folder) << " (station " << TerminalSafe(c.station) << "): " << c.added
                      << " new, " << c.completed << " completed, " << c.known << " already stored; " << c.filesRead
                      << " files read, " << c.filesUnchanged << " unchanged\n";
            all.added += c.added;
            all.completed += c.completed;
            all.known += c.known;
            if (c.filesRead + c.filesUnchanged == 0) {
                ++empty;
                if (!o.allowEmpty) {
                    PrintWarning("no station files in \"" + folder + "\" (no report, archive or record file)" +
                                 EmptyFolderHint(folder));
                }
            }
        } catch (const std::exception& e) {
            ++failures;
            PrintError(folder + ": " + e.what());
        }
    }
    try {
        RefreshStatistics(*db, all.added);
    } catch (const std::exception& e) {
        // What was stored stays stored; the server analyses the tables later.
        PrintWarning(std::string("the database's statistics were not brought up to date: ") + e.what());
    }
    std::cout << "Tests: " << all.added << " new, " << all.completed << " completed, " << all.known
              << " already stored";
    if (warnings) std::cout << "; " << warnings << (warnings == 1 ? " line" : " lines") << " skipped (see warnings)";
    if (failures) std::cout << "; " << failures << (failures == 1 ? " folder" : " folders") << " not read";
    if (empty) std::cout << "; " << empty << (empty == 1 ? " folder" : " folders") << " without station files";
    std::cout << "\n";
    if (failures) return kFailed;
    return empty && !o.allowEmpty ? kNothingFound : kDone;
}

}  // namespace

void AddIngestCommand(CommandLine& cli) {
    auto o = std::make_shared<IngestOptions>();
    CLI::App& c = cli.Add("ingest",
                          "read stations' working folders (report, archives, record files) into the database; "
                          "again later adds only what is new",
                          [&cli, o] { return RunIngest(cli, *o); });
    c.add_option("FOLDER", o->folders, "a station's working folder (the one holding its report)")->required();
    c.add_flag("--allow-empty", o->allowEmpty,
               "a folder without station files is no failure (otherwise it is warned about and the exit status "
               "is 1)");
}

namespace {

// --- unit -----------------------------------------------------------------

struct UnitOptions {
    std::string serial;
    Format format = Format::Text;
};

int RunUnit(const CommandLine& cli, const UnitOptions& o) {
    auto db = cli.OpenForReading();
    const auto tests = UnitTests(*db, o.serial);
    switch (o.format) {
        case Format::Text: std::cout << FormatUnit(o.serial, tests); break;
        case Format::Json: std::cout << JsonDocument(UnitJson(o.serial, tests)); break;
        case Format::Csv: std::cout << UnitTable(o.serial, tests).Csv(); break;
    }
    return tests.empty() ? kNothingFound : kDone;
}

}  // namespace

void AddUnitCommand(CommandLine& cli) {
    auto o = std::make_shared<UnitOptions>();
    CLI::App& c = cli.Add("unit", "every test of a unit on the whole line, newest first",
                          [&cli, o] { return RunUnit(cli, *o); });
    c.add_option("SERIAL", o->serial, "the unit's serial")->required();
    AddFormatOptions(c, o->format);
}

namespace {

// --- summary --------------------------------------------------------------

struct SummaryOptions {
    WindowOptions window;
    Format format = Format::Text;
    std::string table = "counts";
    CLI::Option* tableOption = nullptr;
};

int RunSummary(const CommandLine& cli, const SummaryOptions& o) {
    const auto [filter, bin] = WindowOf(o.window);
    if (o.tableOption->count() && o.format != Format::Csv) throw UsageError("--table goes with --csv");
    auto db = cli.OpenForReading();
    CheckStation(*db, filter);
    const Summary s = Summarize(*db, filter, bin);
    switch (o.format) {
        case Format::Text: std::cout << FormatSummary(s); break;
        case Format::Json: std::cout << JsonDocument(SummaryJson(s)); break;
        case Format::Csv: std::cout << SummaryData(s, *ParseSummaryTable(o.table)).Csv(); break;
    }
    return s.total.tests == 0 ? kNothingFound : kDone;
}

}  // namespace

void AddSummaryCommand(CommandLine& cli) {
    auto o = std::make_shared<SummaryOptions>();
    CLI::App& c = cli.Add("summary",
                          "units tested, first-pass yield, retests, aborted units, failures per item, per station "
                          "and per hour, day or week, and the stick rest offsets",
                          [&cli, o] { return RunSummary(cli, *o); });
    AddWindowOptions(c, o->window);
    AddFormatOptions(c, o->format);
    o->tableOption = c.add_option("--table", o->table,
                                  "with --csv, the table to write: counts (the default: the whole window, each "
                                  "station, each bin), pareto, rest (offsets) or near (units near the dead zone)")
                         ->type_name("counts|pareto|rest|near")
                         ->check(CLI::IsMember(SummaryTableNames()).description(""));
}

namespace {

// --- dashboard ------------------------------------------------------------

struct DashboardOptions {
    std::string out;
    WindowOptions window;
    std::string chartJs = kDefaultChartJs;
    std::size_t chartTests = kMostDashboardChartTests;
};

std::string ReadChartJs(const std::string& file) {
    const std::string hint = " (install Debian's libjs-chart.js or give --chartjs FILE)";
    std::string text;
    try {
        text = ReadTextFile(file);
    } catch (const std::runtime_error& e) {
        throw Failure(kFailed, e.what() + hint);
    }
    if (text.empty()) throw Failure(kFailed, Cannot("read file", file, "it is empty") + hint);
    return text;
}

// Writes the page beside `out` first and then puts it in place, so that a
// page open in a browser is never half written. Errors name `out`.
void WritePage(const std::string& out, const std::string& page) {
    std::string temporary = out + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) throw Failure(kFailed, Cannot("write file", out, Reason(errno)));
    std::size_t written = 0;
    int error = 0;
    while (written < page.size()) {
        const ssize_t n = ::write(fd, page.data() + written, page.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // Readable by everyone like any page written by the user (mkstemp's
    // file is the user's alone).
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (!error && ::fchmod(fd, 0666 & ~mask) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && ::rename(temporary.c_str(), out.c_str()) != 0) error = errno;
    if (error) {
        ::unlink(temporary.c_str());
        throw Failure(kFailed, Cannot("write file", out, Reason(error)));
    }
}

std::string Now() { return FormatMinute(LocalFromTimeT(std::time(nullptr))); }

int RunDashboard(const CommandLine& cli, const DashboardOptions& o) {
    // The page of a long period is made in a few hundred MB, much of it
    // freed and taken again on the way: this one-off process keeps what it
    // freed instead of handing it back to the system and faulting it in
    // again page by page (a tenth of its time in a virtual machine).
    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
    ::mallopt(M_TOP_PAD, 64 << 20);
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    const auto [filter, bin] = WindowOf(o.window);
    const std::string chartJs = ReadChartJs(o.chartJs);
    auto db = cli.OpenForReading();
    CheckStation(*db, filter);
    const TestPeriod period{filter.since, filter.until, filter.station};
    // The summary and the failures are read on connections of their own
    // while this one reads the tests the charts need, so that the
    // database's work and this program's overlap. Each reads in its own
    // transaction, as they did one after the other. Without a second
    // connection to be had (the server's limit, say) this one reads them.
    const auto spare = [&cli]() -> std::unique_ptr<Database> {
        try {
            return cli.OpenForReading();
        } catch (const DatabaseError&) {
            return nullptr;
        }
    };
    auto summaryRead = std::async(std::launch::async, [&]() -> std::optional<Summary> {
        const auto own = spare();
        if (!own) return std::nullopt;
        return Summarize(*own, filter, bin);
    });
    auto failuresRead = std::async(std::launch::async, [&]() -> std::optional<nlohmann::json> {
        const auto own = spare();
        if (!own) return std::nullopt;
        return FailuresJson(BuildFailures(*own, period));
    });
    const SpcViewsTests charted = ReadSpcViewsTests(*db, period, o.chartTests);
    // The p-chart is per day unless the summary bins by hour. That is known
    // before the summary is read but for a window left open without --bin
    // (by day is then the likely one: a window of a few days or more), and
    // made again if the summary's bin says otherwise.
    const auto perDay = [&filter, bin = bin](const Summary* s) {
        if (s) return s->bin != Bin::Hour;
        if (bin != Bin::Auto) return bin != Bin::Hour;
        return !(filter.since && filter.until) || ChooseBin(*filter.since, *filter.until) != Bin::Hour;
    };
    const bool guessedPerDay = perDay(nullptr);
    nlohmann::json analyses = SpcViewsJson(charted, guessedPerDay, nullptr);
    // The units the page names come from the failures, the summary's units
    // near the dead zone and the charts, in that order. Those of the charts
    // and of the failures are looked up while the other connections read,
    // the summary's with the page.
    const UnitLookup units = [&db](const std::vector<std::string>& serials) { return UnitsTests(*db, serials); };
    PreparedUnits prepared = PrepareUnits(SerialsIn(analyses), units);
    std::optional<nlohmann::json> failures = failuresRead.get();
    if (!failures) failures = FailuresJson(BuildFailures(*db, period));
    analyses["failures"] = *failures;
    std::vector<std::string> failed;
    for (std::string& serial : SerialsIn(nlohmann::json{{"failures", *failures}})) {
        if (!prepared.count(serial)) failed.push_back(std::move(serial));
    }
    prepared.merge(PrepareUnits(failed, units));
    std::optional<Summary> read = summaryRead.get();
    const Summary summary = read ? std::move(*read) : Summarize(*db, filter, bin);
    if (perDay(&summary) != guessedPerDay) analyses = SpcViewsJson(charted, perDay(&summary), std::move(*failures));
    WritePage(o.out, RenderDashboard(summary, chartJs, Now(), std::move(analyses), units, &prepared));
    std::cout << "Dashboard written to " << TerminalSafe(o.out) << "\n";
    return kDone;
}

}  // namespace

void AddDashboardCommand(CommandLine& cli) {
    auto o = std::make_shared<DashboardOptions>();
    CLI::App& c = cli.Add("dashboard",
                          "the summary as one self-contained web page with charts (Chart.js inlined: it opens "
                          "without a network)",
                          [&cli, o] { return RunDashboard(cli, *o); });
    c.add_option("OUT.html", o->out, "the page to write")->required();
    AddWindowOptions(c, o->window);
    c.add_option("--chartjs", o->chartJs, "Chart.js 3 to inline")->type_name("FILE")->capture_default_str();
    c.add_option("--chart-tests", o->chartTests,
                 "the most tests of each station the control charts, failure rates and capability take, its "
                 "newest of the window (default " + std::to_string(kMostDashboardChartTests) + ")")
        ->type_name("N")
        ->check(CLI::Range(std::size_t{1}, std::size_t{10000000}).description(""));
}

}  // namespace results
