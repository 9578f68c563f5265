// The scenario script of station-sim: one timed command per line.
//
//   # comment
//   0      mode test
//   +500   click start
//   1500   pad 0 buttons=A+B lt=255
//
// A line is a time in milliseconds, absolute ("1500") or relative to the
// previous command line ("+200"), then a command and its arguments separated
// by blanks or tabs. Blank lines and lines whose first non-blank character is
// '#' are ignored. Times never decrease. The whole text is checked before
// anything runs; the first bad line is reported as "line N: <reason>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace station::sim {

enum class CommandKind {
    ModeFree,             // mode free
    ModeTest,             // mode test
    ClickStart,           // click start
    ClickButton2,         // click button2
    CheckOn,              // check on
    CheckOff,             // check off
    Close,                // close
    Plug,                 // plug SLOT ID [headset] [product=HHHH]
    Unplug,               // unplug SLOT
    NotifyArrival,        // notify arrival PATH
    NotifyRemoval,        // notify removal PATH
    NotifyVolumeArrival,  // notify volume arrival
    HeadsetOn,            // headset SLOT on
    HeadsetOff,           // headset SLOT off
    Pad,                  // pad SLOT key=value ...
    AudioFail,            // audio fail SLOT
    AudioLost,            // audio lost SLOT
    RegKey,               // regkey PATH [locked]
    Snapshot,             // snapshot NAME
    Wait,                 // wait
};

// The keys a `pad` line gives; keys it does not give keep their values.
struct PadChange {
    std::optional<std::uint16_t> buttons;  // XInput wButtons bits
    std::optional<std::uint8_t> lt, rt;
    std::optional<std::int16_t> lx, ly, rx, ry;
    friend bool operator==(const PadChange&, const PadChange&) = default;
};

struct Command {
    std::size_t line = 0;      // 1-based line of the script
    std::uint64_t time = 0;    // absolute virtual milliseconds
    CommandKind kind = CommandKind::Wait;
    int slot = 0;              // plug, unplug, headset, pad, audio
    std::string text;          // plug: ID; notify: PATH; regkey: PATH; snapshot: NAME
    std::string product = "028E";  // plug
    bool headset = false;      // plug ... headset
    bool locked = false;       // regkey ... locked
    PadChange pad;             // pad
};

struct ScriptError {
    std::size_t line = 0;
    std::string reason;
    // "line N: <reason>"
    std::string Message() const;
};

struct Script {
    std::vector<Command> commands;  // in file order
    // The time of the last command line (0 for a script without one).
    std::uint64_t endTime = 0;
    bool HasSnapshots() const;
};

struct ParsedScript {
    Script script;                     // empty when there is an error
    std::optional<ScriptError> error;  // the first bad line
};

ParsedScript ParseScript(std::string_view text);

// The longest snapshot NAME accepted (so NAME.json stays a valid file name).
constexpr std::size_t kMaxSnapshotName = 200;

}  // namespace station::sim
