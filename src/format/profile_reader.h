// The station's own reading of private-profile (INI) files, following the
// rules of GetPrivateProfileStringA, and the integer conversion applied to the
// settings read from them.
//
// The Win32 build reads settings with the real GetPrivateProfileStringA (but
// a file with a UTF-8 byte-order mark through this reader); every other
// platform reads the file itself and hands its bytes to ReadProfileString,
// which puts out what the real call would put in its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace station {

// What GetPrivateProfileStringA(section, key, defaultValue, buf, bufferSize,
// path) leaves in `buf`, given the file's whole content.
//
// `fileText` holds the file's bytes as read, or std::nullopt when the file
// does not exist (a std::string, a std::optional<std::string> from a file
// read, or std::nullopt may be passed directly). Section, key and default
// are C strings for the real call: each is taken up to its first NUL.
//
// The result has at most bufferSize - 1 characters; a bufferSize of 0 gives
// an empty result (the real call writes nothing then). The rules are listed
// in profile_reader.cpp.
std::string ReadProfileString(std::optional<std::string_view> fileText, std::string_view section,
                              std::string_view key, std::string_view defaultValue,
                              std::size_t bufferSize = 256);

// True when the text begins with the UTF-8 byte-order mark EF BB BF, which
// ReadProfileString skips (the Windows call does not: its adapter answers
// such a file from ReadProfileString).
bool StartsWithUtf8Mark(std::string_view text);

// The station's conversion of a settings text to a 32-bit signed integer:
// optional leading spaces, an optional '+' or '-', then either decimal digits
// or hexadecimal digits (either case) after "$", "0x" or "0X". Nothing may
// follow the digits, not even blanks. The value (with its sign applied, for
// hexadecimal too) must lie in -2147483648 .. 2147483647.
// Returns false for anything else and leaves `out` unchanged.
bool TryParseInt32(std::string_view text, std::int32_t& out);

// The error text for a settings value that does not convert:
// "'<text>' is not a valid integer value", with the text exactly as read and
// no full stop (the error box adds one).
std::string InvalidIntegerMessage(std::string_view text);

}  // namespace station
