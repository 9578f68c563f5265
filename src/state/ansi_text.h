// The station's text is 8-bit Windows-1252 throughout; files meant for
// other programs (the unit records, station-sim's state) carry it as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace station {

// The station's 8-bit text (Windows-1252) as UTF-8. Bytes 0x80..0x9F become
// the characters Windows-1252 gives them (the five it leaves undefined keep
// their C1 code points, as Windows converts them); every other byte is the
// code point of the same number.
std::string Windows1252ToUtf8(std::string_view text);

// The way back, for reading a state file: a character Windows-1252 cannot
// hold, or a byte that is not UTF-8, becomes '?'.
std::string Utf8ToWindows1252(std::string_view text);

}  // namespace station
