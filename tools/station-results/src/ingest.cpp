#include "ingest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>
#include <sstream>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "failures.h"
#include "hour_counts.h"
#include "measures.h"
#include "record.h"
#include "stored_record.h"
#include "unit_places.h"

namespace results {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kFnvStart = 14695981039346656037ull;

// FNV-1a of the bytes that follow those hashed to `h`.
std::uint64_t Fnv1aOn(std::uint64_t h, std::string_view bytes) {
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

std::uint64_t Fnv1a(std::string_view bytes) { return Fnv1aOn(kFnvStart, bytes); }

std::string TestKey(const LocalTime& t, std::string_view line, int occurrence) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d %016llx #%d", t.year, t.month, t.day, t.hour, t.minute,
                  static_cast<unsigned long long>(Fnv1a(line)), occurrence);
    return buf;
}

std::string AbortedTestKey(std::string_view start) { return "ABORTED " + std::string(start); }

std::string InstantText(std::int64_t utcMilliseconds) { return FormatTime(UtcFromMilliseconds(utcMilliseconds)); }

namespace {

constexpr std::string_view kJsonl = ".jsonl";

struct FileInfo {
    std::int64_t size = 0, modified = 0;  // modified: nanoseconds since 1970
    std::time_t mtime = 0;
};

std::optional<FileInfo> Stat(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    FileInfo f;
    f.size = static_cast<std::int64_t>(st.st_size);
    f.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    f.mtime = st.st_mtim.tv_sec;
    return f;
}

// Why a file named like a report, an archive or a record file is not one
// to read; nothing when it is a regular file (or a link to one).
std::optional<std::string> NotARegularFile(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
        const int error = errno;
        struct stat link {};
        if (::lstat(p.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            if (error == ELOOP) return "a symbolic link that leads round in a loop";
            if (error == ENOENT) return "a symbolic link to nothing";
        }
        return std::string("cannot be examined: ") + std::strerror(error);
    }
    if (S_ISREG(st.st_mode)) return std::nullopt;
    if (S_ISDIR(st.st_mode)) return "a folder, not a file";
    if (S_ISFIFO(st.st_mode)) return "a FIFO (named pipe), not a file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device, not a file";
    if (S_ISSOCK(st.st_mode)) return "a socket, not a file";
    return "not a regular file";
}

std::string Source(const fs::path& file, std::size_t line) {
    return AsUtf8(file.string()) + ":" + std::to_string(line);
}

// The stem of a record file that belongs to a report or an archive.
std::optional<CsvFileName> ClassifyJsonl(const std::string& name) {
    if (name.size() <= kJsonl.size() || name.compare(name.size() - kJsonl.size(), kJsonl.size(), kJsonl) != 0) {
        return std::nullopt;
    }
    auto csv = ClassifyCsvFile(name.substr(0, name.size() - kJsonl.size()) + ".csv");
    if (!csv || csv->kind == CsvKind::Unsaved) return std::nullopt;
    return csv;
}

// The lines of a file with their numbers and where they end: `end` is the
// offset after the line's text, `next` after its line break. A last line
// without its break is marked.
struct FileLine {
    std::string_view text;
    std::size_t number;
    std::size_t end, next;
    bool complete;
};
// Record files: LF ends a line.
std::vector<FileLine> SplitJsonl(std::string_view content) {
    std::vector<FileLine> lines;
    std::size_t start = 0, number = 1;
    while (start < content.size()) {
        const std::size_t end = content.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back({content.substr(start), number, content.size(), content.size(), false});
            break;
        }
        lines.push_back({content.substr(start, end - start), number++, end, end + 1, true});
        start = end + 1;
    }
    return lines;
}
// The report: CR LF, a lone CR and a lone LF each end a line, as the
// station reads it.
std::vector<FileLine> SplitReport(std::string_view content) {
    std::vector<FileLine> lines;
    std::size_t start = 0, number = 1;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\r' || content[i] == '\n') {
            const std::size_t end = i;
            if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ++i;
            lines.push_back({content.substr(start, end - start), number++, end, i + 1, true});
            start = i + 1;
        }
    }
    if (start < content.size()) {
        lines.push_back({content.substr(start), number, content.size(), content.size(), false});
    }
    return lines;
}

bool IsBlank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// The newest readable record of a record file, read from its end.
std::optional<Record> LastRecordIn(const fs::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    const std::streamoff from = std::max<std::streamoff>(0, size - 256 * 1024);
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    in.seekg(from);
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    auto lines = SplitJsonl(tail);
    for (std::size_t i = lines.size(); i-- > (from > 0 ? 1u : 0u);) {
        auto r = ParseRecord(lines[i].text);
        if (auto* record = std::get_if<Record>(&r)) return std::move(*record);
    }
    return std::nullopt;
}

LocalTime CsvTime(const CsvTest& t, int year) {
    LocalTime l;
    l.year = year;
    l.month = t.month;
    l.day = t.day;
    l.hour = t.hour;
    l.minute = t.minute;
    return l;
}

// The station counts a line only when its Over is "*" or a number it can
// read: a sign and digits up to 9223372036854775806.
bool OverIsTheStations(std::string_view over) {
    if (over == "*") return true;
    if (!over.empty() && (over[0] == '+' || over[0] == '-')) over.remove_prefix(1);
    while (over.size() > 1 && over[0] == '0') over.remove_prefix(1);
    constexpr std::string_view kLargest = "9223372036854775806";
    return over.size() < kLargest.size() || (over.size() == kLargest.size() && over <= kLargest);
}

// Why a text cannot be stored as it stands, if it cannot: a NUL (which
// PostgreSQL's text cannot hold) or a name longer than any station's.
std::optional<std::string> Unstorable(std::string_view what, std::string_view text, std::size_t longest) {
    if (text.find('\0') != std::string_view::npos) return std::string(what) + " holds a NUL character";
    if (text.size() > longest) {
        return std::string(what) + " of " + std::to_string(text.size()) + " bytes (at most " +
               std::to_string(longest) + ")";
    }
    return std::nullopt;
}

// The year that puts the month and day of a record's CSV line nearest to the
// record's end (the line may be written a little after the verdict, across
// a new year).
int YearNear(const CsvTest& t, const ZonedTime& end) {
    int best = end.local.year;
    std::int64_t bestDistance = -1;
    for (int year = end.local.year - 1; year <= end.local.year + 1; ++year) {
        if (!IsValidDate(year, t.month, t.day)) continue;
        ZonedTime z{CsvTime(t, year), end.offsetMinutes};
        const std::int64_t d = std::llabs(z.UtcMilliseconds() - end.UtcMilliseconds());
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = year;
        }
    }
    return best;
}

std::int64_t ToInt(const Cell& c) { return c ? std::stoll(*c) : 0; }

// Statements take up to 128 tests, in sizes of powers of two so that a few
// prepared statements serve every batch.
constexpr std::size_t kBatch = 128;
std::size_t ChunkSize(std::size_t left) {
    std::size_t n = kBatch;
    while (n > left) n /= 2;
    return n;
}

std::string MakePlaceholders(std::size_t rows, std::size_t columns) {
    std::string one = "(";
    for (std::size_t c = 0; c < columns; ++c) one += c ? ", ?" : "?";
    one += ")";
    std::string all;
    for (std::size_t r = 0; r < rows; ++r) all += (r ? ", " : "") + one;
    return all;
}

// The statements are the same few in every batch: their text is made once.
const std::string& Placeholders(std::size_t rows, std::size_t columns) {
    thread_local std::map<std::pair<std::size_t, std::size_t>, std::string> made;
    auto& text = made[{rows, columns}];
    if (text.empty()) text = MakePlaceholders(rows, columns);
    return text;
}

struct Stored {
    std::int64_t id = 0;
    bool record = false, csv = false;
};

struct KnownFile {
    std::int64_t size = 0, modified = 0;
    std::optional<std::uint64_t> hash;  // of its first `size` bytes
};

struct FileDone {
    std::string path;
    std::int64_t size = 0, modified = 0;
    std::uint64_t hash = 0;
};

class FolderIngest {
public:
    FolderIngest(Database& db, const fs::path& folder, const Warn& warn)
        : m_db(db), m_folder(fs::absolute(folder).lexically_normal()), m_warn(warn) {
        // "/line/st1/" and "/line/st1" are one folder.
        if (m_folder.filename().empty() && m_folder.has_parent_path()) m_folder = m_folder.parent_path();
    }

    IngestCount Run() {
        std::error_code ec;
        if (!fs::is_directory(m_folder, ec)) throw std::runtime_error(m_folder.string() + ": no such folder");
        struct Entry {
            fs::path path;
            CsvFileName name;
            bool records;
        };
        std::vector<Entry> files;
        for (const auto& entry : fs::directory_iterator(m_folder, ec)) {
            const std::string name = entry.path().filename().string();
            std::optional<CsvFileName> csv = ClassifyCsvFile(name);
            std::optional<CsvFileName> jsonl = csv ? std::nullopt : ClassifyJsonl(name);
            if (!csv && !jsonl) continue;
            if (const auto why = NotARegularFile(entry.path())) {
                m_warn(AsUtf8(entry.path().string()) + ": passed over: " + *why);
                continue;
            }
            files.push_back({entry.path(), csv ? *csv : *jsonl, jsonl.has_value()});
        }
        if (ec) throw std::runtime_error(m_folder.string() + ": " + ec.message());
        // Records before the CSV lines of the same stem; archives in order.
        std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) {
            if (a.name.stem != b.name.stem) return a.name.stem < b.name.stem;
            return a.records > b.records;
        });
        FindFolderStation(files);

        Transaction transaction(m_db);
        StartFolder();
        // The files are read, hashed and their records read and packed by
        // worker threads, a few files ahead; this thread takes them in
        // order and makes their rows (warnings too, in file order), which
        // are stored in the same order: on PostgreSQL by a thread of their
        // own while the server works (on SQLite storing is this program's
        // own work, which the workers need the processors for). Both end
        // before the transaction does.
        Storer storer([this](std::vector<TestRow>& batch) { StoreBatch(batch); },
                      m_db.backend() == Backend::Postgres);
        m_storer = &storer;
        Readers readers(files.size(), [&](std::size_t i) { return Prepare(files[i].path, files[i].records); });
        std::string stem;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const Entry& f = files[i];
            // A record file and its report are stored together: their
            // tests become one row each without a second statement.
            if (f.name.stem != stem) Flush();
            stem = f.name.stem;
            PreparedFile file = readers.Take(i);
            if (file.unchanged) {
                ++m_count.filesUnchanged;
                continue;
            }
            if (file.cannotRead) {
                m_warn(*file.cannotRead);
                continue;
            }
            if (f.records) {
                ReadRecords(f.path, file);
            } else {
                ReadCsv(f.path, f.name, file.Content(), file.readBefore, file.info ? file.info->mtime : 0);
            }
            m_done.push_back({f.path.string(), static_cast<std::int64_t>(file.size),
                              file.info ? file.info->modified : 0, file.hash});
            m_buffers.Put(file);
        }
        Flush();
        storer.Finish();
        for (const auto& f : m_done) {
            m_db.Exec("INSERT INTO ingested_files (path, folder_id, size, modified, prefix_hash) VALUES (?, ?, ?, ?, ?)"
                      " ON CONFLICT (path) DO UPDATE SET folder_id = excluded.folder_id, size = excluded.size,"
                      " modified = excluded.modified, prefix_hash = excluded.prefix_hash",
                      {f.path, m_folderId, f.size, f.modified, static_cast<std::int64_t>(f.hash)});
        }
        // The hours the folder's tests changed are counted again with them.
        RefreshHours(m_db);
        transaction.Commit();
        m_count.station = m_station;
        m_count.filesRead = static_cast<int>(m_done.size());
        return m_count;
    }

private:
    // The station of the newest record in the folder (the live record file
    // first, then the archives from the newest), else the folder's name; and
    // that record's UTC offset, the best guess for CSV lines without one.
    void FindFolderStation(const auto& files) {
        std::vector<std::pair<int, std::string>> ranked;  // (live first, newest first)
        for (const auto& f : files) {
            if (f.records) ranked.emplace_back(f.name.kind == CsvKind::Report ? 0 : 1, f.path.string());
        }
        std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first < b.first;
            return a.second > b.second;
        });
        for (const auto& [rank, path] : ranked) {
            if (auto r = LastRecordIn(path)) {
                m_station = r->station;
                m_offset = r->end.offsetMinutes;
                m_stationFromRecord = true;
                return;
            }
        }
        std::error_code ec;
        const fs::path canonical = fs::weakly_canonical(m_folder, ec);
        const fs::path named = ec ? m_folder : canonical;
        std::string base = named.filename().string();
        if (base.empty()) base = named.parent_path().filename().string();
        m_station = AsUtf8(base);
    }

    // The folder's row, its station, and what was read of it before.
    void StartFolder() {
        const std::string path = AsUtf8(m_folder.string());
        m_db.Exec("INSERT INTO folders (path, station) VALUES (?, ?) ON CONFLICT (path) DO NOTHING",
                  {path, m_station});
        const auto folder = m_db.Exec("SELECT id, station FROM folders WHERE path = ?", {path});
        if (folder.rows.empty()) throw DatabaseError("the folder's row vanished while it was stored: " + path);
        m_folderId = ToInt(folder.rows[0][0]);
        const std::string stored = folder.rows[0][1].value_or("");
        if (stored != m_station) {
            if (m_stationFromRecord) {
                // The folder's records name its station now: its CSV lines
                // without a record are that station's too.
                m_db.Exec("UPDATE folders SET station = ? WHERE id = ?", {m_station, m_folderId});
                m_db.Exec("UPDATE tests SET station = ? WHERE folder_id = ? AND record_source IS NULL",
                          {m_station, m_folderId});
            } else {
                m_station = stored;  // named by records before, which are gone now
            }
        }
        m_lastIdBefore = ToInt(m_db.Exec("SELECT COALESCE(MAX(id), 0) FROM tests").rows[0][0]);
        m_folderHadTests = !m_db.Exec(kFolderHasTests, {m_folderId}).rows.empty();
        for (const Row& row :
             m_db.Exec("SELECT path, size, modified, prefix_hash FROM ingested_files WHERE folder_id = ?", {m_folderId})
                 .rows) {
            KnownFile k{ToInt(row[1]), ToInt(row[2]), std::nullopt};
            if (row[3]) k.hash = static_cast<std::uint64_t>(std::stoll(*row[3]));
            m_known[row[0].value_or("")] = k;
        }
    }

    // A file as a worker thread made it ready: unchanged since the last
    // ingest, not readable (the warning), or read, hashed and split into
    // lines, each record line read and, when new, packed.
    struct ReadLine {
        std::variant<Record, std::string> parsed;
        std::string packed;  // of a new record
        StoredMeasures measures;  // of a new record
        std::optional<std::string> items;  // of a new FAIL record
    };
    struct PreparedFile {
        std::optional<FileInfo> info;
        bool unchanged = false;
        std::optional<std::string> cannotRead;
        std::unique_ptr<char[]> bytes;
        std::size_t capacity = 0, size = 0;
        std::size_t readBefore = 0;  // bytes read by an earlier ingest
        std::uint64_t hash = 0;      // of the whole file
        std::vector<FileLine> lines;  // of a record file
        std::vector<ReadLine> read;
        std::string_view Content() const { return {bytes.get(), size}; }
    };

    // Buffers for files' bytes, used again from file to file (a new one
    // for every file cost more in page faults than reading the file).
    class Buffers {
    public:
        void Get(std::size_t size, PreparedFile& file) {
            {
                const std::lock_guard lock(m_lock);
                std::size_t best = m_free.size();  // the smallest that holds the file
                for (std::size_t i = 0; i < m_free.size(); ++i) {
                    if (m_free[i].first >= size && (best == m_free.size() || m_free[i].first < m_free[best].first)) {
                        best = i;
                    }
                }
                if (best < m_free.size()) {
                    file.capacity = m_free[best].first;
                    file.bytes = std::move(m_free[best].second);
                    std::swap(m_free[best], m_free.back());
                    m_free.pop_back();
                    return;
                }
            }
            // With room to spare: files of a folder differ a little in size.
            file.capacity = (size + size / 4) / 65536 * 65536 + 65536;
            file.bytes = std::make_unique_for_overwrite<char[]>(file.capacity);
        }
        void Put(PreparedFile& file) {
            if (!file.bytes) return;
            const std::lock_guard lock(m_lock);
            m_free.emplace_back(file.capacity, std::move(file.bytes));
        }

    private:
        std::mutex m_lock;
        std::vector<std::pair<std::size_t, std::unique_ptr<char[]>>> m_free;
    };
    Buffers m_buffers;

    // Run on a worker thread: reads only what Run() fixed before the
    // workers started (the files known from the last ingest).
    PreparedFile Prepare(const fs::path& path, bool records) {
        PreparedFile file;
        file.info = Stat(path);
        const auto known = m_known.find(path.string());
        if (file.info && known != m_known.end() && known->second.size == file.info->size &&
            known->second.modified == file.info->modified) {
            file.unchanged = true;
            return file;
        }
        if (!ReadFile(path, file)) return file;
        // FNV-1a runs on: the hash of the part read before is a step on the
        // way to the whole file's.
        const std::string_view content = file.Content();
        if (known != m_known.end() && known->second.hash &&
            file.size >= static_cast<std::size_t>(known->second.size)) {
            const auto before = static_cast<std::size_t>(known->second.size);
            const std::uint64_t h = Fnv1aOn(kFnvStart, content.substr(0, before));
            if (h == *known->second.hash) file.readBefore = before;
            file.hash = Fnv1aOn(h, content.substr(before));
        } else {
            file.hash = Fnv1aOn(kFnvStart, content);
        }
        if (!records) return file;
        file.lines = SplitJsonl(content);
        file.read.resize(file.lines.size());
        for (std::size_t i = 0; i < file.lines.size(); ++i) {
            const FileLine& line = file.lines[i];
            if (IsBlank(line.text)) continue;
            auto& out = file.read[i];
            const bool old = line.complete && line.next <= file.readBefore;
            // The numbers the charts read, taken here once, from the
            // document the record was read from.
            std::optional<StoredMeasures> measures;
            out.parsed = old ? ParseRecord(line.text)
                             : ParseRecord(line.text, [&measures](const simdjson::dom::element& document) {
                                   measures = MeasuresOfRecordDocument(document);
                               });
            if (auto* r = std::get_if<Record>(&out.parsed)) {
                if (!old) {
                    out.packed = PackRecord(r->json);
                    out.measures = measures ? std::move(*measures) : MeasuresOfRecord(r->json);
                    // And the items the failures read, of a failed test.
                    if (r->verdict == "FAIL") out.items = EncodeRecordItems(ReadRecordItems(r->json));
                }
                std::string().swap(r->json);  // not needed further
            }
        }
        return file;
    }

    // Into one buffer of the file's size, not set to zeros first (a
    // stream's buffer copies a 5 MB archive several times over).
    bool ReadFile(const fs::path& path, PreparedFile& file) {
        const auto cannot = [&](int error) {
            file.cannotRead = AsUtf8(path.string()) + ": passed over: cannot be read" +
                              (error ? std::string(": ") + std::strerror(error) : std::string());
            return false;
        };
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return cannot(errno);
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int error = errno;
            ::close(fd);
            return cannot(error);
        }
        // A file that grew meanwhile: the rest is read next time; one that
        // shrank: what is there.
        const auto capacity = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
        m_buffers.Get(capacity + 1, file);
        std::size_t got = 0;
        while (got < capacity) {
            const ssize_t n = ::read(fd, file.bytes.get() + got, capacity - got);
            if (n < 0) {
                if (errno == EINTR) continue;
                const int error = errno;
                ::close(fd);
                m_buffers.Put(file);
                return cannot(error);
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
        file.size = got;
        return true;
    }

    // Worker threads (one a processor, at most four) that make files ready
    // in any order, at most a few files ahead of the one taken last, so
    // that memory stays bounded by a few of the largest files.
    class Readers {
    public:
        Readers(std::size_t count, std::function<PreparedFile(std::size_t)> prepare)
            : m_prepare(std::move(prepare)), m_slots(count) {
            // This thread stores: one worker fewer than processors.
            const std::size_t processors = std::max(2u, std::thread::hardware_concurrency());
            const std::size_t threads = std::min<std::size_t>({processors - 1, 4, count});
            m_ahead = 2 * threads + 1;
            for (std::size_t t = 0; t < threads; ++t) {
                try {
                    m_threads.emplace_back([this] { Work(); });
                } catch (const std::system_error&) {
                    break;  // no thread to be had: Take() prepares the file itself
                }
            }
        }
        ~Readers() {
            {
                const std::lock_guard lock(m_lock);
                m_stop = true;
            }
            m_changed.notify_all();
            for (auto& t : m_threads) t.join();
        }
        Readers(const Readers&) = delete;
        Readers& operator=(const Readers&) = delete;

        // File i, ready; files are taken in order.
        PreparedFile Take(std::size_t i) {
            std::unique_lock lock(m_lock);
            m_taken = i;
            m_changed.notify_all();
            if (m_next <= i && m_threads.empty()) {
                m_next = i + 1;
                lock.unlock();
                return m_prepare(i);
            }
            m_changed.wait(lock, [&] { return m_slots[i].done; });
            Slot slot = std::move(m_slots[i]);
            if (slot.failed) std::rethrow_exception(slot.failed);
            return std::move(slot.file);
        }

    private:
        struct Slot {
            bool done = false;
            PreparedFile file;
            std::exception_ptr failed;
        };
        void Work() {
            std::unique_lock lock(m_lock);
            for (;;) {
                m_changed.wait(lock, [&] { return m_stop || (m_next < m_slots.size() && m_next < m_taken + m_ahead); });
                if (m_stop) return;
                const std::size_t i = m_next++;
                lock.unlock();
                Slot slot;
                try {
                    slot.file = m_prepare(i);
                } catch (...) {
                    slot.failed = std::current_exception();
                }
                slot.done = true;
                lock.lock();
                m_slots[i] = std::move(slot);
                m_changed.notify_all();
            }
        }
        std::function<PreparedFile(std::size_t)> m_prepare;
        std::vector<Slot> m_slots;
        std::vector<std::thread> m_threads;
        std::mutex m_lock;
        std::condition_variable m_changed;
        std::size_t m_next = 0, m_taken = 0, m_ahead = 1;
        bool m_stop = false;
    };

    void ReadRecords(const fs::path& file, PreparedFile& prepared) {
        std::unordered_map<std::string, int> seen;  // report lines met so far in this file
        const auto& lines = prepared.lines;
        auto& read = prepared.read;
        const std::size_t readBefore = prepared.readBefore;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const FileLine& line = lines[i];
            // A line read by an earlier ingest was stored or warned about then.
            const bool old = line.complete && line.next <= readBefore;
            if (IsBlank(line.text)) continue;
            auto& parsed = read[i].parsed;
            if (auto* why = std::get_if<std::string>(&parsed)) {
                // A torn last line (a crash in the middle of an append) is
                // no record yet and no fault.
                if (!line.complete || old) continue;
                m_warn(Source(file, line.number) + ": record skipped: " + *why);
                continue;
            }
            Record& r = std::get<Record>(parsed);
            const std::string where = Source(file, line.number);
            TestRow row;
            if (r.verdict == "ABORTED") {
                row.key = AbortedTestKey(r.startText);
            } else {
                auto csv = ParseTestLine(*r.reportLine);
                if (auto* why = std::get_if<std::string>(&csv)) {
                    if (!old) m_warn(where + ": record skipped: its report_line is " + *why);
                    continue;
                }
                const CsvTest& t = std::get<CsvTest>(csv);
                row.key = TestKey(CsvTime(t, YearNear(t, r.end)), *r.reportLine, seen[*r.reportLine]++);
                if (!OverIsTheStations(t.over)) {
                    if (!old) m_warn(where + ": record skipped: Over '" + t.over + "' is beyond the station's numbers");
                    continue;
                }
            }
            if (old) continue;
            const std::string reason = r.reason.value_or(""), reportLine = r.reportLine.value_or("");
            const std::tuple<const char*, const std::string*, std::size_t> fields[] = {
                {"serial", &r.serial, kLongestName},         {"station", &r.station, kLongestName},
                {"version", &r.version, kLongestName},       {"reason", &reason, kLongestName},
                {"report_line", &reportLine, std::string::npos}};
            std::optional<std::string> bad;
            for (const auto& [what, text, longest] : fields) {
                if (!bad) bad = Unstorable(std::string("field '") + what + "'", *text, longest);
            }
            if (bad) {
                m_warn(where + ": record skipped: its " + *bad);
                continue;
            }
            for (const auto& problem : r.problems) m_warn(where + ": " + problem);
            ApplyRecord(row, r, where);
            row.record = std::move(read[i].packed);
            row.settings = std::move(read[i].measures.settings);
            row.measures = std::move(read[i].measures.measures);
            row.items = std::move(read[i].items);
            Add(std::move(row));
        }
    }

    void ReadCsv(const fs::path& file, const CsvFileName& name, std::string_view content, std::size_t readBefore,
                 std::time_t mtime) {
        const LocalTime reference = name.stamp ? *name.stamp : LocalFromTimeT(mtime);
        std::unordered_map<std::string, int> seen;
        for (const auto& l : SplitReport(content)) {
            const bool old = l.end <= readBefore;
            const std::string line = AsUtf8(l.text);
            const std::string where = Source(file, l.number);
            if (line.empty() || (l.number == 1 && line == kReportHeader)) continue;
            if (line.find('\0') != std::string::npos) {
                if (!old) m_warn(where + ": line skipped: it holds a NUL byte");
                continue;
            }
            auto parsed = ParseTestLine(line);
            if (auto* why = std::get_if<std::string>(&parsed)) {
                if (!old) m_warn(where + ": line skipped: " + *why);
                continue;
            }
            const CsvTest& t = std::get<CsvTest>(parsed);
            if (!OverIsTheStations(t.over)) {
                if (!old) {
                    m_warn(where + ": line skipped: Over '" + t.over +
                           "' is beyond the station's numbers (the station does not count this line)");
                }
                continue;
            }
            const int year = YearOfLine(t.month, t.day, reference);
            if (!IsValidDate(year, t.month, t.day)) {
                if (!old) m_warn(where + ": line skipped: 29 February in " + std::to_string(year));
                continue;
            }
            const LocalTime time = CsvTime(t, year);
            const std::string key = TestKey(time, line, seen[line]++);
            if (old) continue;
            if (const auto bad = Unstorable("serial", t.serial, kLongestName)) {
                m_warn(where + ": line skipped: its " + *bad);
                continue;
            }
            TestRow row;
            row.station = m_station;
            row.key = key;
            row.serial = t.serial;
            row.verdict = t.AllPass() ? "PASS" : "FAIL";
            row.over = t.over;
            row.testedAt = FormatMinute(time);
            row.testedHour = FormatHour(time);
            // No offset in a CSV line: the station's, from its newest
            // record, else this computer's zone.
            row.testedUtc = InstantText(m_offset ? ZonedTime{time, *m_offset}.UtcMilliseconds()
                                                 : MillisecondsOfMachineLocal(time));
            row.utcExact = false;
            row.reportLine = line;
            row.csvSource = where;
            row.pass = t.pass;
            Add(std::move(row));
        }
    }

    static void ApplyRecord(TestRow& row, const Record& r, const std::string& source) {
        row.station = r.station;
        row.serial = r.serial;
        row.verdict = r.verdict;
        row.over = r.over;
        row.testedAt = FormatTime(r.end.local);
        row.testedHour = FormatHour(r.end.local);
        row.testedUtc = InstantText(r.end.UtcMilliseconds());
        row.utcExact = true;
        row.startAt = r.startText;
        row.endAt = r.endText;
        row.duration = static_cast<double>(r.end.UtcMilliseconds() - r.start.UtcMilliseconds()) / 1000.0;
        if (r.verdict == "ABORTED" && !r.openStage.empty()) row.abortedIn = r.openStage;
        if (r.verdict == "ABORTED") row.abortReason = r.reason;
        row.version = r.version;
        if (r.reportLine) row.reportLine = r.reportLine;
        row.recordSource = source;
        if (r.restL) row.restL = *r.restL;
        if (r.restR) row.restR = *r.restR;
        row.pass = r.pass;
    }

    // Rows wait in a batch (at most the tests of a report and its record
    // file, 999 each); a CSV line and the record of the same test in one
    // batch become one row.
    void Add(TestRow row) {
        const auto [it, added] = m_batchIndex.try_emplace(row.key, m_batch.size());
        if (added) {
            m_batch.push_back(std::move(row));
            if (m_batch.size() >= 16 * kBatch) Flush();
            return;
        }
        TestRow& known = m_batch[it->second];
        if (row.csvSource && !known.csvSource) known.csvSource = row.csvSource;
        if (row.record && !known.record) {
            const auto csvSource = known.csvSource;
            known = std::move(row);
            known.csvSource = csvSource;
        }
    }

    // Hands the batch to the storing thread.
    void Flush() {
        if (m_batch.empty()) return;
        m_storer->Put(std::move(m_batch));
        m_batch.clear();
        m_batchIndex.clear();
    }

    // Run on the storing thread, batch after batch in the order of the
    // files; the only user of the database until Finish().
    void StoreBatch(std::vector<TestRow>& batch) {
        // The new tests are stored in their places among their units' tests.
        const PlannedPlaces places = PlaceNewTests(m_db, m_folderId, batch);
        bool raced = false;
        for (std::size_t from = 0; from < batch.size();) {
            const std::size_t n = ChunkSize(batch.size() - from);
            std::vector<TestRow*> chunk;
            for (std::size_t i = from; i < from + n; ++i) chunk.push_back(&batch[i]);
            raced = Store(chunk) || raced;
            from += n;
        }
        // Tests another ingest stored meanwhile were not among those placed:
        // the batch's units are numbered from what is stored.
        if (raced) {
            RenumberUnits(m_db, batch);
        } else {
            StorePlaces(m_db, places);
        }
    }

    // A thread that stores the batches in the order they are put, while
    // the thread that put them reads on: the server's work overlaps the
    // reading instead of waiting for it. At most two batches wait, so
    // memory stays bounded. Without a thread (not asked for, or none to be
    // had), Put() stores.
    class Storer {
    public:
        Storer(std::function<void(std::vector<TestRow>&)> store, bool threaded) : m_store(std::move(store)) {
            if (!threaded) return;
            try {
                m_thread = std::thread([this] { Work(); });
            } catch (const std::system_error&) {
            }
        }
        // Stops after the batch being stored (unless Finish() waited for
        // all): an ingest given up rolls back what was stored.
        ~Storer() {
            {
                const std::lock_guard lock(m_lock);
                m_stop = true;
            }
            m_changed.notify_all();
            if (m_thread.joinable()) m_thread.join();
        }
        Storer(const Storer&) = delete;
        Storer& operator=(const Storer&) = delete;

        // Queues a batch; the failure of an earlier one is thrown here.
        void Put(std::vector<TestRow> batch) {
            if (!m_thread.joinable()) {
                m_store(batch);
                return;
            }
            std::unique_lock lock(m_lock);
            m_changed.wait(lock, [&] { return m_failed || m_waiting.size() < 2; });
            if (m_failed) std::rethrow_exception(m_failed);
            m_waiting.push_back(std::move(batch));
            m_changed.notify_all();
        }
        // Waits until every batch is stored; throws the failure of one.
        void Finish() {
            std::unique_lock lock(m_lock);
            m_changed.wait(lock, [&] { return m_failed || (m_waiting.empty() && !m_busy); });
            if (m_failed) std::rethrow_exception(m_failed);
        }

    private:
        void Work() {
            std::unique_lock lock(m_lock);
            for (;;) {
                m_changed.wait(lock, [&] { return m_stop || !m_waiting.empty(); });
                if (m_stop) return;
                std::vector<TestRow> batch = std::move(m_waiting.front());
                m_waiting.pop_front();
                m_busy = true;
                lock.unlock();
                std::exception_ptr failed;
                try {
                    m_store(batch);
                } catch (...) {
                    failed = std::current_exception();
                }
                batch = {};
                lock.lock();
                m_busy = false;
                m_failed = failed;
                m_changed.notify_all();
                if (m_failed) return;  // the rest is not stored
            }
        }

        std::function<void(std::vector<TestRow>&)> m_store;
        std::thread m_thread;
        std::mutex m_lock;
        std::condition_variable m_changed;
        std::deque<std::vector<TestRow>> m_waiting;
        bool m_busy = false, m_stop = false;
        std::exception_ptr m_failed;
    };

    // Returns whether some of the tests had been stored by another ingest
    // meanwhile.
    bool Store(const std::vector<TestRow*>& batch) {
        // The tests that may be stored already are looked up. In a folder
        // without tests before this ingest, only those stored by an earlier
        // batch of it can be: the first ingest of a folder, nearly all of
        // an ingest's tests, looks none up (the lookups cost the server as
        // much as the inserts). The insert is offered new tests only: one
        // that passes over a stored test uses up an id all the same.
        std::vector<const TestRow*> maybe;
        for (const TestRow* t : batch) {
            if (m_folderHadTests || m_storedKeys.count(t->key)) maybe.push_back(t);
        }
        auto stored = FindStored(maybe);
        std::vector<TestRow*> fresh;
        for (TestRow* t : batch) {
            if (!stored.count(t->key)) fresh.push_back(t);
        }
        std::map<std::string, std::int64_t> inserted;
        for (std::size_t from = 0; from < fresh.size();) {
            const std::size_t n = ChunkSize(fresh.size() - from);
            InsertTests({fresh.begin() + static_cast<std::ptrdiff_t>(from),
                         fresh.begin() + static_cast<std::ptrdiff_t>(from + n)},
                        inserted);
            from += n;
        }
        m_count.added += static_cast<int>(inserted.size());
        if (!m_folderHadTests) {
            for (const auto& [key, id] : inserted) m_storedKeys.insert(key);
        }
        const bool raced = inserted.size() < fresh.size();
        if (raced) {
            // Stored by another ingest meanwhile: completed below like any
            // stored test.
            std::vector<const TestRow*> raced;
            for (const TestRow* t : fresh) {
                if (!inserted.count(t->key)) raced.push_back(t);
            }
            for (auto& [key, s] : FindStored(raced)) stored[key] = s;
        }
        for (const TestRow* test : batch) {
            const TestRow& t = *test;
            if (inserted.count(t.key)) continue;
            const auto found = stored.find(t.key);
            if (found == stored.end()) throw DatabaseError("a test vanished while it was stored: " + t.key);
            const Stored& s = found->second;
            bool changed = false;
            if (!s.record && t.record) {
                m_db.Exec("UPDATE tests SET station = ?, serial = ?, verdict = ?, over_value = ?, tested_at = ?,"
                          " tested_hour = ?, tested_utc = ?, utc_exact = 1, start_at = ?, end_at = ?, duration_s = ?,"
                          " aborted_in = ?, abort_reason = ?, version = ?, report_line = ?, record_source = ?,"
                          " rest_l = ?, rest_r = ? WHERE id = ?",
                          {t.station, t.serial, t.verdict, Nullable(t.over), t.testedAt, t.testedHour, t.testedUtc,
                           Nullable(t.startAt), Nullable(t.endAt), Nullable(t.duration), Nullable(t.abortedIn),
                           Nullable(t.abortReason), Nullable(t.version), Nullable(t.reportLine),
                           Nullable(t.recordSource), Nullable(t.restL), Nullable(t.restR), s.id});
                m_db.Exec("INSERT INTO test_records (test_id, record, settings, measures, items) VALUES (?, ?, ?, ?, ?)"
                          " ON CONFLICT (test_id) DO NOTHING",
                          {s.id, Blob{*t.record}, t.settings, t.measures, Nullable(t.items)});
                changed = true;
            }
            if (!s.csv && t.csvSource) {
                m_db.Exec("UPDATE tests SET csv_source = ? WHERE id = ?", {*t.csvSource, s.id});
                changed = true;
            }
            // A test first stored by this ingest counts once, as new.
            if (s.id > m_lastIdBefore) continue;
            ++(changed ? m_count.completed : m_count.known);
        }
        return raced;
    }

    // The rows already stored for these tests (one index seek per key).
    std::map<std::string, Stored> FindStored(const std::vector<const TestRow*>& tests) {
        std::map<std::string, Stored> stored;
        for (std::size_t from = 0; from < tests.size();) {
            const std::size_t n = ChunkSize(tests.size() - from);
            Params params{m_folderId};
            for (std::size_t i = from; i < from + n; ++i) params.emplace_back(tests[i]->key);
            for (const Row& row : m_db.Exec(StoredTestsQuery(n), params).rows) {
                stored[row[1].value_or("")] = {ToInt(row[0]), ToInt(row[2]) != 0, ToInt(row[3]) != 0};
            }
            from += n;
        }
        return stored;
    }

    // Inserts new tests with their failed result columns; adds the ids of
    // those inserted (not those another ingest stored meanwhile).
    void InsertTests(const std::vector<TestRow*>& tests, std::map<std::string, std::int64_t>& ids) {
        if (tests.empty()) return;
        Params params;
        params.reserve(tests.size() * 23);
        for (const TestRow* test : tests) {
            const TestRow& t = *test;
            params.insert(params.end(),
                          {m_folderId, t.key, t.station, t.serial, t.verdict, Nullable(t.over), t.testedAt,
                           t.testedHour, t.testedUtc, std::int64_t{t.utcExact ? 1 : 0}, Nullable(t.startAt),
                           Nullable(t.endAt), Nullable(t.duration), Nullable(t.abortedIn), Nullable(t.abortReason),
                           Nullable(t.version), Nullable(t.reportLine), Nullable(t.csvSource),
                           Nullable(t.recordSource), Nullable(t.restL), Nullable(t.restR), t.unitPlace,
                           std::int64_t{t.unitRetested ? 1 : 0}});
        }
        std::map<std::string, std::int64_t> now;
        for (const Row& row :
             m_db.Exec("INSERT INTO tests (folder_id, test_key, station, serial, verdict, over_value, tested_at,"
                       " tested_hour, tested_utc, utc_exact, start_at, end_at, duration_s, aborted_in, abort_reason,"
                       " version, report_line, csv_source, record_source, rest_l, rest_r, unit_place, unit_retested)"
                       " VALUES " +
                           Placeholders(tests.size(), 23) +
                           " ON CONFLICT (folder_id, test_key) DO NOTHING RETURNING id, test_key",
                       params)
                 .rows) {
            now[row[1].value_or("")] = ToInt(row[0]);
        }
        // A new test's record goes to the database as it is (moved, not
        // copied: nothing reads it after).
        std::vector<std::pair<std::int64_t, TestRow*>> withRecords;
        for (TestRow* t : tests) {
            const auto id = now.find(t->key);
            if (id != now.end() && t->record) withRecords.emplace_back(id->second, t);
        }
        Params part;
        for (std::size_t from = 0; from < withRecords.size();) {
            const std::size_t rows = ChunkSize(withRecords.size() - from);
            part.clear();
            for (std::size_t i = from; i < from + rows; ++i) {
                part.emplace_back(withRecords[i].first);
                part.emplace_back(Blob{std::move(*withRecords[i].second->record)});
                part.emplace_back(std::move(withRecords[i].second->settings));
                part.emplace_back(std::move(withRecords[i].second->measures));
                part.emplace_back(Nullable(withRecords[i].second->items));
            }
            m_db.Exec("INSERT INTO test_records (test_id, record, settings, measures, items) VALUES " +
                          Placeholders(rows, 5),
                      part);
            from += rows;
        }
        // Only the failed result columns have a row: a column without one
        // passed.
        Params failed;
        for (const TestRow* t : tests) {
            const auto id = now.find(t->key);
            if (id == now.end()) continue;
            for (std::size_t i = 0; i < kResultCount; ++i) {
                if (t->pass[i]) continue;
                failed.insert(failed.end(), {id->second, static_cast<std::int64_t>(i + 1),
                                             std::string(kResultColumns[i]), std::string("FAIL")});
            }
        }
        for (std::size_t from = 0; from < failed.size();) {
            const std::size_t rows = ChunkSize((failed.size() - from) / 4);
            part.assign(std::make_move_iterator(failed.begin() + static_cast<std::ptrdiff_t>(from)),
                        std::make_move_iterator(failed.begin() + static_cast<std::ptrdiff_t>(from + rows * 4)));
            m_db.Exec("INSERT INTO test_results (test_id, column_no, item, result) VALUES " + Placeholders(rows, 4) +
                          " ON CONFLICT (test_id, item) DO NOTHING",
                      part);
            from += rows * 4;
        }
        ids.insert(now.begin(), now.end());
    }

    Database& m_db;
    fs::path m_folder;
    const Warn& m_warn;
    IngestCount m_count;
    std::string m_station;
    bool m_stationFromRecord = false;
    std::optional<int> m_offset;
    std::int64_t m_folderId = 0;
    std::int64_t m_lastIdBefore = 0;
    std::map<std::string, KnownFile> m_known;
    std::vector<FileDone> m_done;
    std::vector<TestRow> m_batch;
    std::unordered_map<std::string, std::size_t> m_batchIndex;
    Storer* m_storer = nullptr;  // Run()'s
    bool m_folderHadTests = true;
    std::unordered_set<std::string> m_storedKeys;  // by this ingest, in a folder without tests before
};

}  // namespace

// In the index's order: otherwise PostgreSQL chose to read the table from
// its start for a folder that holds a quarter of its rows, which after a
// large ingest passed over the other folders' rows first (0.14 s a folder
// of a million tests, most of a re-ingest of unchanged folders).
const char* const kFolderHasTests = "SELECT 1 FROM tests WHERE folder_id = ? ORDER BY test_key LIMIT 1";

std::string StoredTestsQuery(std::size_t count) {
    std::string sql =
        "SELECT id, test_key, CASE WHEN record_source IS NULL THEN 0 ELSE 1 END,"
        " CASE WHEN csv_source IS NULL THEN 0 ELSE 1 END FROM tests WHERE folder_id = ? AND test_key IN (";
    for (std::size_t i = 0; i < count; ++i) sql += i ? ", ?" : "?";
    return sql + ")";
}

bool RefreshStatistics(Database& db, std::int64_t added) {
    if (db.backend() != Backend::Postgres || added <= 0) return false;
    // reltuples: the rows at the last analysis (-1 for none yet); the ids
    // are numbered without gaps, so the largest is the rows there are now.
    const auto r = db.Exec("SELECT reltuples, (SELECT COALESCE(MAX(id), 0) FROM tests) FROM pg_class"
                           " WHERE oid = 'tests'::regclass");
    if (r.rows.empty() || !r.rows[0][0] || !r.rows[0][1]) return false;
    const double analysed = std::max(0.0, std::stod(*r.rows[0][0]));
    const double now = std::stod(*r.rows[0][1]);
    if (now - analysed < 50.0 + analysed / 10.0) return false;
    db.Exec("ANALYZE tests, test_results");  // records are read by their test only
    return true;
}

IngestCount IngestFolder(Database& db, const fs::path& folder, const Warn& warn) {
    return FolderIngest(db, folder, warn).Run();
}

}  // namespace results
