// The private-profile reader and the settings integer conversion on any
// bytes. The integer conversion is checked against an independent reading of
// its rules; the reader against properties any answer must have.
#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "format/profile_reader.h"

namespace {

// A failed check names its line and aborts, which libFuzzer reports as a crash.
#define Require(condition) \
    ((condition) ? (void)0 : (std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__), std::abort()))

// Leading spaces, an optional sign, then decimal digits or hexadecimal digits
// after "$", "0x" or "0X", nothing after them; the signed value must fit in 32 bits.
std::optional<std::int32_t> ReferenceInt32(std::string_view s) {
    std::size_t i = s.find_first_not_of(' ');
    if (i == std::string_view::npos) return std::nullopt;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
    int base = 10;
    if (s.substr(i, 1) == "$") {
        base = 16;
        i += 1;
    } else if (s.substr(i, 2) == "0x" || s.substr(i, 2) == "0X") {
        base = 16;
        i += 2;
    }
    const std::string_view digits = s.substr(i);
    if (digits.empty()) return std::nullopt;
    const std::string_view allowed = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
    if (digits.find_first_not_of(allowed) != std::string_view::npos) return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;  // too long
    const std::int64_t value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    if (magnitude > 2147483648u || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

void CheckInteger(std::string_view text) {
    std::int32_t value = 12345;
    const bool ok = station::TryParseInt32(text, value);
    const auto expected = ReferenceInt32(text);
    Require(ok == expected.has_value());
    Require(ok ? value == *expected : value == 12345);  // untouched on failure
    if (ok) {
        // Its own decimal form reads back to the same value.
        std::int32_t again = 0;
        Require(station::TryParseInt32(std::to_string(value), again) && again == value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string section = in.ConsumeRandomLengthString(16);
    const std::string key = in.ConsumeRandomLengthString(16);
    const std::string fallback = in.ConsumeRandomLengthString(16);
    const auto bufferSize = in.ConsumeIntegralInRange<std::size_t>(0, 300);
    const std::string file = in.ConsumeRemainingBytesAsString();

    const std::string value = station::ReadProfileString(file, section, key, fallback, bufferSize);
    Require(bufferSize == 0 ? value.empty() : value.size() <= bufferSize - 1);
    // A smaller buffer gives a prefix of the full answer.
    const std::string full = station::ReadProfileString(file, section, key, fallback, 256);
    if (bufferSize > 0 && bufferSize <= 256) Require(full.compare(0, value.size(), value) == 0);
    // Without a file the answer is the default's, and so it is for a section
    // name that cannot appear in any file (a name ending in NUL is cut there).
    const std::string none = station::ReadProfileString(std::nullopt, section, key, fallback, 256);
    Require(none.size() <= 255 && none.find('\0') == std::string::npos);
    Require(full.find('\0') == std::string::npos);

    CheckInteger(file);
    CheckInteger(full);
    CheckInteger(fallback);
    return 0;
}
