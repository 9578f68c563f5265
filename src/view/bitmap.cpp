/*
 * Converts between BMP file bytes and a Bitmap, whose pixels are 0x00RRGGBB values stored row by
 * row from the top. DecodeBmp accepts 24-bit and 32-bit uncompressed images and checks sizes and
 * offsets before it indexes, because the small byte readers do no bounds checks. LoadBmp reads a
 * whole file, hands it to DecodeBmp and adds the path to its errors. EncodeBmp goes the other way
 * and writes 24-bit, bottom-up data.
 */
#include "view/bitmap.h"

#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>

namespace station {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER
constexpr std::size_t kMaskBytes = 12;       // red, green and blue masks after it

constexpr std::uint32_t kBiRgb = 0;
// Both mask methods are handled alike in DecodeBmp; the masks must describe the same byte order as
// plain 32-bit pixels.
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;

// 96 pixels per inch, in pixels per metre.
constexpr std::int32_t kPixelsPerMetre = 3780;

// Throws the type that LoadBmp catches to put the path in front.
[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("bad BMP file: " + what);
}

// Little-endian: the bytes 18 00 (hex) give 24. The caller must have made sure that at + 1 is
// inside the span.
std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
    // Each byte is widened before its shift, since a top byte of 0x80 or more shifted by 24 would
    // not fit a signed int.
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::int32_t I32(std::span<const std::uint8_t> b, std::size_t at) {
    // Keeps the sign, which the height needs: FE FF FF FF (hex) reads as -2, a top-down image of
    // two rows.
    return static_cast<std::int32_t>(U32(b, at));
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // Lowest byte first, so 40 becomes 28 00 00 00 (hex), the order U32 reads back.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Bytes per stored row: whole pixels, padded to a multiple of four.
std::uint64_t RowStride(std::uint64_t width, unsigned bitsPerPixel) {
    // Three pixels at 24 bits are 72 bits: (72 + 31) / 32 = 3 words, or 12 bytes, of which 9 are
    // pixels and 3 padding. The 64-bit width keeps the product from overflowing for any positive
    // 32-bit width.
    return (width * bitsPerPixel + 31) / 32 * 4;
}

}  // namespace

std::uint32_t Bitmap::at(int x, int y) const {
    // Both axes are checked separately, because x == width would otherwise quietly read the first
    // pixel of the next row.
    if (x < 0 || y < 0 || x >= width || y >= height) {
        throw std::out_of_range("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is outside a " +
                                std::to_string(width) + " x " + std::to_string(height) + " bitmap");
    }
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
}

Bitmap DecodeBmp(std::span<const std::uint8_t> bytes) {
    const std::size_t size = bytes.size();
    // Eighteen bytes are just enough to read the info header's size at offset 14; the rest is
    // checked once that size is known.
    if (size < kFileHeaderSize + 4) {
        Fail("too short for a BMP header (" + std::to_string(size) + " bytes)");
    }
    if (bytes[0] != 'B' || bytes[1] != 'M') Fail("no \"BM\" signature");

    const std::uint32_t headerSize = U32(bytes, kFileHeaderSize);
    // Larger headers are accepted because their first 40 bytes are laid out the same way.
    if (headerSize < kInfoHeaderSize) {
        Fail("unsupported info header of " + std::to_string(headerSize) + " bytes (at least 40 are needed)");
    }
    // Past this check at least 54 bytes exist, so the fixed offsets read below are all in range.
    if (size - kFileHeaderSize < headerSize) {
        Fail("truncated info header (" + std::to_string(size) + " bytes in the file, the headers need " +
             std::to_string(kFileHeaderSize + headerSize) + ")");
    }

    const std::int32_t width = I32(bytes, 18);
    const std::int32_t rawHeight = I32(bytes, 22);
    const std::uint16_t planes = U16(bytes, 26);
    const std::uint16_t bitsPerPixel = U16(bytes, 28);
    const std::uint32_t compression = U32(bytes, 30);

    if (planes != 1) Fail(std::to_string(planes) + " colour planes (1 expected)");
    if (bitsPerPixel != 24 && bitsPerPixel != 32) {
        Fail("unsupported colour depth of " + std::to_string(bitsPerPixel) + " bits per pixel (24 or 32 expected)");
    }

    std::size_t headersEnd = kFileHeaderSize + headerSize;
    if (compression == kBiBitfields || compression == kBiAlphaBitfields) {
        // Only the masks of plain 32-bit 0x00RRGGBB pixels are read as such.
        if (bitsPerPixel != 32) Fail("colour masks with " + std::to_string(bitsPerPixel) + " bits per pixel");
        const std::size_t masksAt = kFileHeaderSize + kInfoHeaderSize;
        // After a 40-byte header the masks are 12 extra bytes, which moves the end of the headers
        // from 54 to 66. With a larger header the masks are read at the same offset, and its own
        // size already sets the end.
        if (headerSize == kInfoHeaderSize) headersEnd += kMaskBytes;
        if (size < masksAt + kMaskBytes) Fail("truncated colour masks");
        if (U32(bytes, masksAt) != 0x00FF0000u || U32(bytes, masksAt + 4) != 0x0000FF00u ||
            U32(bytes, masksAt + 8) != 0x000000FFu) {
            Fail("unsupported colour masks (only 8-bit red, green and blue are read)");
        }
    } else if (compression != kBiRgb) {
        Fail("compressed pixel data (compression method " + std::to_string(compression) +
             ") is not supported");
    }

    if (width <= 0) Fail("width " + std::to_string(width) + " is not positive");
    // The lowest 32-bit value is refused because it has no positive counterpart, so negating it
    // below would overflow.
    if (rawHeight == 0 || rawHeight == std::numeric_limits<std::int32_t>::min()) {
        Fail("invalid height " + std::to_string(rawHeight));
    }
    const bool topDown = rawHeight < 0;
    const std::int32_t height = topDown ? -rawHeight : rawHeight;

    const std::uint32_t dataOffset = U32(bytes, 10);
    // An offset beyond the headers is fine; the bytes in between are skipped.
    if (dataOffset < headersEnd) {
        Fail("pixel data offset " + std::to_string(dataOffset) + " lies inside the headers (which end at " +
             std::to_string(headersEnd) + ")");
    }
    const std::uint64_t stride = RowStride(static_cast<std::uint64_t>(width), bitsPerPixel);
    // An offset past the end counts as no data instead of wrapping around, and the check below
    // then fails because a stride is at least 4. For 3 x 2 pixels at 24 bits, 23 bytes give 23 / 2
    // = 11, less than the stride of 12, and are refused; 24 bytes pass.
    const std::uint64_t available = dataOffset <= size ? size - dataOffset : 0;
    // Compared by division: stride x height can exceed 64 bits for absurd sizes.
    if (stride > available / static_cast<std::uint64_t>(height)) {
        Fail("pixel data too short: " + std::to_string(width) + " x " + std::to_string(height) + " at " +
             std::to_string(bitsPerPixel) + " bits per pixel needs " + std::to_string(height) + " rows of " +
             std::to_string(stride) + " bytes from offset " + std::to_string(dataOffset) + ", the file has " +
             std::to_string(available));
    }

    Bitmap result;
    result.width = width;
    result.height = height;
    // Allocated only after the file proved long enough, so a tiny file with huge dimensions cannot
    // ask for a huge buffer.
    result.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const std::size_t bytesPerPixel = bitsPerPixel / 8;
    for (std::int32_t y = 0; y < height; ++y) {
        // Bottom-up files store the last row first: with a height of 2, row 0 comes from stored
        // row 1.
        const std::int32_t storedRow = topDown ? y : height - 1 - y;
        std::size_t at = dataOffset + static_cast<std::size_t>(stride) * static_cast<std::size_t>(storedRow);
        std::uint32_t* row = &result.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width)];
        for (std::int32_t x = 0; x < width; ++x, at += bytesPerPixel) {
            // Bytes are stored blue, green, red. The fourth byte of a 32-bit pixel is stepped
            // over, so the top byte of the result stays zero.
            row[x] = (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
                     (static_cast<std::uint32_t>(bytes[at + 1]) << 8) | bytes[at];
        }
    }
    return result;
}

Bitmap LoadBmp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open bitmap '" + path + "'");
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw std::runtime_error("cannot read bitmap '" + path + "'");
    try {
        return DecodeBmp(bytes);
    } catch (const std::runtime_error& e) {
        // Only runtime errors gain the path; others, such as a failed allocation, pass through
        // unchanged.
        throw std::runtime_error(path + ": " + e.what());
    }
}

std::vector<std::uint8_t> EncodeBmp(const Bitmap& bitmap) {
    if (bitmap.width <= 0 || bitmap.height <= 0) {
        throw std::invalid_argument("cannot encode a " + std::to_string(bitmap.width) + " x " +
                                    std::to_string(bitmap.height) + " bitmap");
    }
    const std::size_t width = static_cast<std::size_t>(bitmap.width);
    const std::size_t height = static_cast<std::size_t>(bitmap.height);
    // The row pointers below rely on this match between the dimensions and the pixel count.
    if (bitmap.pixels.size() != width * height) {
        throw std::invalid_argument("bitmap of " + std::to_string(width) + " x " + std::to_string(height) + " holds " +
                                    std::to_string(bitmap.pixels.size()) + " pixels");
    }
    const std::uint64_t stride = RowStride(width, 24);
    const std::uint64_t dataSize = stride * height;
    const std::uint64_t fileSize = kFileHeaderSize + kInfoHeaderSize + dataSize;
    // The size field in the file header has only 32 bits, so a larger total could not be written
    // correctly.
    if (fileSize > std::numeric_limits<std::uint32_t>::max()) {
        throw std::invalid_argument("bitmap too large for a BMP file");
    }

    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(fileSize));
    out.push_back('B');
    out.push_back('M');
    // The order of the calls from here on is the file layout: the 14-byte file header, then the
    // 40-byte info header, with the pixels starting at 54.
    Put32(out, static_cast<std::uint32_t>(fileSize));
    Put32(out, 0);  // reserved
    Put32(out, static_cast<std::uint32_t>(kFileHeaderSize + kInfoHeaderSize));
    Put32(out, static_cast<std::uint32_t>(kInfoHeaderSize));
    Put32(out, static_cast<std::uint32_t>(bitmap.width));
    Put32(out, static_cast<std::uint32_t>(bitmap.height));  // positive: bottom-up
    Put16(out, 1);                                          // planes
    Put16(out, 24);                                         // bits per pixel
    Put32(out, kBiRgb);
    Put32(out, static_cast<std::uint32_t>(dataSize));
    Put32(out, static_cast<std::uint32_t>(kPixelsPerMetre));
    Put32(out, static_cast<std::uint32_t>(kPixelsPerMetre));
    Put32(out, 0);  // colours used
    Put32(out, 0);  // important colours

    // Between 0 and 3 bytes: a width of 3 gives 12 - 9 = 3, a width of 4 gives none.
    const std::size_t padding = static_cast<std::size_t>(stride) - width * 3;
    // Runs from height - 1 down to 0; comparing before the decrement ends the loop without the
    // unsigned index being used after it wraps.
    for (std::size_t y = height; y-- > 0;) {
        const std::uint32_t* row = &bitmap.pixels[y * width];
        for (std::size_t x = 0; x < width; ++x) {
            // Blue goes first. The top byte of the pixel is not written, so whatever it held is
            // lost and decodes as zero.
            out.push_back(static_cast<std::uint8_t>(row[x]));
            out.push_back(static_cast<std::uint8_t>(row[x] >> 8));
            out.push_back(static_cast<std::uint8_t>(row[x] >> 16));
        }
        out.insert(out.end(), padding, 0);
    }
    return out;
}

}  // namespace station
