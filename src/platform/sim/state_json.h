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

// `text` (8-bit ANSI, Windows-1252) as a JSON string literal with its quotes.
// The result is plain ASCII: control characters, quotes and backslashes are
// escaped, and every byte from 0x80 up is written as the \uXXXX of the
// character it stands for in Windows-1252.
std::string JsonString(std::string_view text);

// The whole state object. `ended`: the program has ended.
std::string StateJson(const SimWorld& world, const TForm1& form, bool ended);

}  // namespace station::sim
