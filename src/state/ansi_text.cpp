/*
 * Converts text between Windows-1252 and UTF-8, one character at a time through its code point.
 * Both directions share one table for bytes 0x80 to 0x9F, so the two stay inverse: any
 * Windows-1252 text survives the trip to UTF-8 and back. Input that cannot be converted yields '?'
 * instead of an error.
 */
#include "state/ansi_text.h"

#include <array>
#include <cstdint>

namespace station {

namespace {

// Windows-1252 bytes 0x80..0x9F; the five bytes it leaves undefined keep
// their C1 code points, as Windows converts them.
constexpr std::array<std::uint16_t, 32> kCp1252High{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Byte 0xE9 takes the two-byte branch and gives C3 A9; 0x80, mapped to 0x20AC, takes the last and
// gives E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        // Every character of Windows-1252 lies in the Basic Multilingual Plane.
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

char To1252(std::uint32_t code) {
    if (code < 0x80 || (code >= 0xA0 && code < 0x100)) return static_cast<char>(code);
    // The index is the byte's offset from 0x80: 0x20AC is entry 0 and returns 0x80. A code such as
    // 0x80 itself is not in the table and ends as '?'.
    for (std::size_t i = 0; i < kCp1252High.size(); ++i) {
        if (kCp1252High[i] == code) return static_cast<char>(0x80 + i);
    }
    return '?';
}

}  // namespace

std::string Windows1252ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto u = static_cast<unsigned char>(ch);
        AppendUtf8(out, u >= 0x80 && u < 0xA0 ? kCp1252High[u - 0x80] : u);
    }
    return out;
}

std::string Utf8ToWindows1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if (lead >= 0xC2 && lead < 0xE0) {
            length = 2;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            length = 3;
            code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead < 0xF5) {
            length = 4;
            code = lead & 0x07u;
        }
        // Checked before the loop so that a sequence cut off by the end of the text is never read
        // past it.
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3Fu);
        }
        if (!valid) {
            out += '?';
            // Skips one byte, not the whole sequence, so a valid character right after a broken
            // lead is still read; a trailing E2 82 gives two '?'.
            ++i;
            continue;
        }
        out += To1252(code);
        i += length;
    }
    return out;
}

}  // namespace station
