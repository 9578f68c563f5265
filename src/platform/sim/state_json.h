// The state of the simulated station as station-sim writes it (NAME.json of
// a snapshot and final.json): one JSON object, described in docs/scenarios.md.
#pragma once

#include <string>
#include <string_view>

namespace station {
class TForm1;
}

namespace station::sim {

class SimWorld;

// The station's 8-bit text (Windows-1252) as UTF-8. Bytes 0x80..0x9F become
// the characters Windows-1252 gives them (the five it leaves undefined keep
// their C1 code points, as Windows converts them); every other byte is the
// code point of the same number.
std::string Windows1252ToUtf8(std::string_view text);

// The way back, for reading a state file: a character Windows-1252 cannot
// hold, or a byte that is not UTF-8, becomes '?'.
std::string Utf8ToWindows1252(std::string_view text);

// The whole state object as the file's text: pretty-printed, plain ASCII
// (characters from 0x7F up as \uXXXX), ending in a newline. `ended`: the
// program has ended.
std::string StateJson(const SimWorld& world, const TForm1& form, bool ended);

}  // namespace station::sim
