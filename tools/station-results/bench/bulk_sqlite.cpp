// SQLite's own bulk path, as the sqlite3 shell's .import takes it: one
// transaction of prepared inserts. Unlike .import it keeps BLOB columns
// (written as hex by the export: `SELECT ..., hex(record) ...`) as bytes, so
// that it stores the very rows an ingest stored.
// Usage: bulk_sqlite DB TABLE FILE.tsv [BLOB_COLUMN_NUMBER...] [-- TABLE FILE.tsv ...]
// FILE.tsv: one row a line, columns separated by tabs, "\N" for NULL (the
// values hold no tabs or line breaks).
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

void Check(sqlite3* db, int rc, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

std::string FromHex(const std::string& hex) {
    std::string out(hex.size() / 2, '\0');
    const auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    return out;
}

void Load(sqlite3* db, const std::string& table, const std::string& file, const std::set<int>& blobs) {
    std::ifstream in(file);
    std::string line;
    sqlite3_stmt* insert = nullptr;
    std::vector<std::string> fields;
    while (std::getline(in, line)) {
        fields.clear();
        std::size_t start = 0;
        for (;;) {
            const auto tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        if (!insert) {
            std::string sql = "INSERT INTO " + table + " VALUES (";
            for (std::size_t i = 0; i < fields.size(); ++i) sql += i ? ", ?" : "?";
            Check(db, sqlite3_prepare_v2(db, (sql + ")").c_str(), -1, &insert, nullptr), "prepare");
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const int n = static_cast<int>(i + 1);
            if (fields[i] == "\\N") {
                sqlite3_bind_null(insert, n);
            } else if (blobs.count(n)) {
                const std::string bytes = FromHex(fields[i]);
                sqlite3_bind_blob(insert, n, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_text(insert, n, fields[i].data(), static_cast<int>(fields[i].size()), SQLITE_STATIC);
            }
        }
        Check(db, sqlite3_step(insert), table.c_str());
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bulk_sqlite DB TABLE FILE [BLOB_COLUMN...] [-- TABLE FILE ...]\n");
        return 2;
    }
    sqlite3* db = nullptr;
    Check(db, sqlite3_open(argv[1], &db), argv[1]);
    Check(db, sqlite3_exec(db, "PRAGMA foreign_keys = ON; BEGIN", nullptr, nullptr, nullptr), "begin");
    for (int i = 2; i < argc;) {
        const std::string table = argv[i], file = argv[i + 1];
        std::set<int> blobs;
        for (i += 2; i < argc && std::string(argv[i]) != "--"; ++i) blobs.insert(std::atoi(argv[i]));
        ++i;
        Load(db, table, file, blobs);
    }
    Check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), "commit");
    return sqlite3_close(db) == SQLITE_OK ? 0 : 1;
}
