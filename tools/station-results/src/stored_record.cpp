#include "stored_record.h"

#include <libdeflate.h>
#include <zlib.h>

#include <stdexcept>

namespace results {

namespace {

// libdeflate writes the zlib format several times as fast as zlib does (it
// packs a whole buffer at once); zlib's inflate reads it back. Level 1 packs
// a record almost as small as higher levels do (the repeated field names are
// what deflate finds first) in a fraction of their time.
constexpr int kLevel = 1;

// One compressor a thread (setting one up takes longer than packing a
// record).
struct Packer {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(kLevel);
    ~Packer() {
        if (compressor) libdeflate_free_compressor(compressor);
    }
};

}  // namespace

std::string PackRecord(std::string_view line) {
    thread_local Packer packer;
    if (!packer.compressor) throw std::runtime_error("cannot pack a record line: libdeflate cannot start");
    std::string out(libdeflate_zlib_compress_bound(packer.compressor, line.size()), '\0');
    const std::size_t size =
        libdeflate_zlib_compress(packer.compressor, line.data(), line.size(), out.data(), out.size());
    if (size == 0) throw std::runtime_error("cannot pack a record line: libdeflate found no room");
    out.resize(size);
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
