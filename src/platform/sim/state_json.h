// The state of the simulated station as station-sim writes it (NAME.json of
// a snapshot and final.json): one JSON object, described in docs/scenarios.md.
#pragma once

#include <string>
#include <string_view>

#include "state/ansi_text.h"

namespace station {
class TForm1;
}

namespace station::sim {

class SimWorld;

// The whole state object as the file's text: pretty-printed, plain ASCII
// (characters from 0x7F up as \uXXXX), ending in a newline. `ended`: the
// program has ended.
std::string StateJson(const SimWorld& world, const TForm1& form, bool ended);

}  // namespace station::sim
