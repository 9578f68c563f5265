#include "stored_record.h"

#include <zlib.h>

#include <stdexcept>

namespace results {

namespace {

// Level 1 packs a record almost as small as the default level 6 does (the
// repeated field names are what deflate finds first) in a third of the time.
// A record is a few KB: a 16 KB window sees all of it, and smaller tables
// than zlib's default are quicker to set up for each one.
constexpr int kLevel = 1, kWindowBits = 14, kMemLevel = 6;

// One deflate state a thread, reset for each record (setting one up takes
// longer than packing a record).
struct Packer {
    z_stream z{};
    bool ready = false;
    Packer() { ready = deflateInit2(&z, kLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~Packer() {
        if (ready) deflateEnd(&z);
    }
};

}  // namespace

std::string PackRecord(std::string_view line) {
    thread_local Packer packer;
    if (!packer.ready) throw std::runtime_error("cannot pack a record line: zlib cannot start");
    z_stream& z = packer.z;
    deflateReset(&z);
    std::string out(deflateBound(&z, static_cast<uLong>(line.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(line.data()));
    z.avail_in = static_cast<uInt>(line.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    if (rc != Z_STREAM_END) throw std::runtime_error("cannot pack a record line: zlib error " + std::to_string(rc));
    out.resize(z.total_out);
    return out;
}

std::optional<std::string> UnpackRecord(std::string_view packed) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    std::string out(packed.size() * 5 + 64, '\0');
    int rc = Z_OK;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
        z.avail_out = static_cast<uInt>(out.size() - z.total_out);
        rc = inflate(&z, Z_FINISH);
        if (rc == Z_STREAM_END) break;
        if (rc != Z_BUF_ERROR && rc != Z_OK) break;
        if (z.avail_in == 0 && z.avail_out != 0) break;  // cut short
        out.resize(out.size() * 2);
    }
    const auto total = z.total_out;
    inflateEnd(&z);
    // Every byte of the column must belong to the stream.
    if (rc != Z_STREAM_END || z.avail_in != 0) return std::nullopt;
    out.resize(total);
    return out;
}

std::optional<std::string> StoredRecord(const Cell& column) {
    if (!column) return std::nullopt;
    return UnpackRecord(*column);
}

}  // namespace results
