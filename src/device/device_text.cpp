/*
 * Picks controller names and serials out of ANSI text, and reads or builds the byte records of
 * device notifications. Names are upper-cased with AnsiUpper and compared at fixed positions,
 * where a short string simply gives a shorter or empty piece. ReadBroadcastName leaves the minimum
 * size check to ReadBroadcastHeader.
 */
#include "device/device_text.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace station {

namespace {

constexpr std::string_view kControllerId = "USB#VID_045E&PID_028E";
constexpr std::string_view kControllerName = "\\\\?\\USB#VID_045E&PID_028E";
// 4 bytes each for size, type and a reserved field, then a 16-byte GUID: 12 + 16 = 28.
constexpr std::size_t kNameOffset = 28;

std::uint32_t ReadU32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

}  // namespace

char AnsiUpper(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') return static_cast<char>(u - 32);
    // Windows-1252: š œ ž ÿ and à..þ except ÷.
    if (u == 0x9A || u == 0x9C || u == 0x9E) return static_cast<char>(u - 0x10);
    if (u == 0xFF) return static_cast<char>(0x9F);
    // 0xF7 is left out because subtracting 32 would turn the division sign into the multiplication
    // sign, 0xD7.
    if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<char>(u - 32);
    return c;
}

std::string AnsiUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = AnsiUpper(c);
    return out;
}

std::string_view Characters(std::string_view s, std::size_t first, std::size_t last) {
    if (s.size() < first) return {};
    // The caller keeps first at 1 or more and last at first - 1 or more; otherwise the unsigned
    // count wraps.
    return s.substr(first - 1, std::min(last, s.size()) - (first - 1));
}

std::optional<std::string> SerialFromDevicePath(std::string_view path) {
    if (AnsiUpper(Characters(path, 5, 25)) != kControllerId) return std::nullopt;
    // For \\?\USB#VID_045E&PID_028E#1a2b3c4d this gives A2B3C4. A controller path that ends before
    // character 28 gives an empty string, not nullopt.
    return AnsiUpper(Characters(path, 28, 33));
}

bool IsControllerName(std::string_view name) { return AnsiUpper(name.substr(0, 25)) == kControllerName; }

std::optional<DeviceBroadcast> ReadBroadcastHeader(std::span<const std::uint8_t> record) {
    if (record.size() < 12) return std::nullopt;
    DeviceBroadcast h;
    h.size = ReadU32(record, 0);
    h.deviceType = ReadU32(record, 4);
    if (h.size < 12) return std::nullopt;
    return h;
}

std::string ReadBroadcastName(std::span<const std::uint8_t> record) {
    const auto header = ReadBroadcastHeader(record);
    if (!header) return {};
    const std::size_t end = std::min<std::size_t>(header->size, record.size());
    if (end <= kNameOffset) return {};
    const auto* begin = reinterpret_cast<const char*>(record.data()) + kNameOffset;
    const std::size_t available = end - kNameOffset;
    return std::string(begin, strnlen(begin, available));
}

std::vector<std::uint8_t> MakeDeviceInterfaceRecord(std::string_view name) {
    // A 25-character name makes 28 + 25 + 1 = 54 bytes. The zero fill supplies the terminator and
    // leaves the reserved field and GUID at zero.
    std::vector<std::uint8_t> r(kNameOffset + name.size() + 1, 0);
    const auto size = static_cast<std::uint32_t>(r.size());
    for (int i = 0; i < 4; ++i) r[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
    r[4] = 5;  // DBT_DEVTYP_DEVICEINTERFACE
    std::memcpy(r.data() + kNameOffset, name.data(), name.size());
    return r;
}

}  // namespace station
