// The station-sim script parser on any text. A script it accepts is written
// back in a canonical form and must parse to the same commands; a script it
// rejects names a line that exists.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/sim/script.h"

namespace {

using namespace station::sim;

// A failed check names its line and aborts, which libFuzzer reports as a crash.
#define Require(condition) \
    ((condition) ? (void)0 : (std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__), std::abort()))

// The index is the bit number in the pad's button mask, so 0x1001 (bits 0 and 12) is written as
// "DUP+A". Bits 10 and 11 have no name.
const char* kButtonNames[16] = {"DUP", "DOWN", "LEFT", "RIGHT", "START", "BACK", "LTHUMB", "RTHUMB",
                                "LB",  "RB",   nullptr, nullptr, "A",   "B",    "X",      "Y"};

// Gives one command as a single line without its line break, which the caller adds. The time comes
// first, then the words of the kind with only the fields that kind uses.
std::string Canonical(const Command& c) {
    std::string s = std::to_string(c.time) + " ";
    const std::string slot = std::to_string(c.slot);
    switch (c.kind) {
    case CommandKind::ModeFree: return s + "mode free";
    case CommandKind::ModeTest: return s + "mode test";
    case CommandKind::ClickStart: return s + "click start";
    case CommandKind::ClickButton2: return s + "click button2";
    case CommandKind::CheckOn: return s + "check on";
    case CommandKind::CheckOff: return s + "check off";
    case CommandKind::Close: return s + "close";
    case CommandKind::Plug:
        return s + "plug " + slot + " " + c.text + (c.headset ? " headset" : "") + " product=" + c.product;
    case CommandKind::Unplug: return s + "unplug " + slot;
    case CommandKind::NotifyArrival: return s + "notify arrival " + c.text;
    case CommandKind::NotifyRemoval: return s + "notify removal " + c.text;
    case CommandKind::NotifyVolumeArrival: return s + "notify volume arrival";
    case CommandKind::HeadsetOn: return s + "headset " + slot + " on";
    case CommandKind::HeadsetOff: return s + "headset " + slot + " off";
    case CommandKind::Pad: {
        s += "pad " + slot;
        const PadChange& p = c.pad;
        // Each input is written only if the command sets it, since unset and zero are different
        // changes: a mask of 0 becomes "buttons=none" and a trigger at 0 becomes "lt=0", while an
        // unset one leaves no word.
        if (p.buttons) {
            std::string list;
            for (int bit = 0; bit < 16; ++bit) {
                if (!(*p.buttons & (1u << bit))) continue;
                // Stops on a set bit without a name, before the null pointer could reach
                // std::string.
                Require(kButtonNames[bit] != nullptr);
                list += (list.empty() ? "" : "+") + std::string(kButtonNames[bit]);
            }
            s += " buttons=" + (list.empty() ? std::string("none") : list);
        }
        if (p.lt) s += " lt=" + std::to_string(*p.lt);
        if (p.rt) s += " rt=" + std::to_string(*p.rt);
        if (p.lx) s += " lx=" + std::to_string(*p.lx);
        if (p.ly) s += " ly=" + std::to_string(*p.ly);
        if (p.rx) s += " rx=" + std::to_string(*p.rx);
        if (p.ry) s += " ry=" + std::to_string(*p.ry);
        return s;
    }
    case CommandKind::AudioFail: return s + "audio fail " + slot;
    case CommandKind::AudioLost: return s + "audio lost " + slot;
    case CommandKind::RegKey: return s + "regkey " + c.text + (c.locked ? " locked" : "");
    case CommandKind::Snapshot: return s + "snapshot " + c.text;
    case CommandKind::Wait: return s + "wait";
    }
    // Reached only by a kind that has no case above.
    std::abort();
}

// The line number is left out on purpose: the canonical text puts its commands on consecutive
// lines, wherever they stood in the input.
bool SameCommand(const Command& a, const Command& b) {
    return a.time == b.time && a.kind == b.kind && a.slot == b.slot && a.text == b.text && a.product == b.product &&
           a.headset == b.headset && a.locked == b.locked && a.pad == b.pad;
}

// Counts CR, LF and CRLF as one line end each, a CRLF at its LF. Text after the last line end
// counts as a line even when empty, so "" gives 1 and "a\r\nb\n" gives 3.
std::size_t LineCount(std::string_view text) {
    std::size_t lines = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        lines += text[i] == '\r' || text[i] == '\n';
    }
    return lines + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ParsedScript parsed = ParseScript(text);
    if (parsed.error) {
        Require(parsed.script.commands.empty());
        Require(parsed.error->line >= 1 && parsed.error->line <= LineCount(text));
        Require(!parsed.error->reason.empty());
        // rfind from position 0 can match only at the start, so this tests a prefix.
        Require(parsed.error->Message().rfind("line " + std::to_string(parsed.error->line) + ": ", 0) == 0);
        return 0;
    }
    const Script& script = parsed.script;
    std::uint64_t previous = 0;
    std::size_t previousLine = 0;
    std::string canonical;
    for (const Command& c : script.commands) {
        // Times may repeat but not go back, while line numbers must grow strictly, so no two
        // commands share a line.
        Require(c.time >= previous && c.line > previousLine && c.line <= LineCount(text));
        // Holds for every kind, including those that don't use a slot.
        Require(c.slot >= 0 && c.slot <= 3);
        if (c.kind == CommandKind::Snapshot) Require(!c.text.empty() && c.text.size() <= kMaxSnapshotName);
        previous = c.time;
        previousLine = c.line;
        canonical += Canonical(c) + "\n";
    }
    // The script ends at its last command's time, or at 0 when it has no commands.
    Require(script.endTime == previous);

    const ParsedScript again = ParseScript(canonical);
    // The sizes are compared first because the loop below indexes both lists with one counter.
    Require(!again.error && again.script.commands.size() == script.commands.size());
    for (std::size_t i = 0; i < script.commands.size(); ++i) {
        Require(SameCommand(again.script.commands[i], script.commands[i]));
    }
    Require(again.script.endTime == script.endTime);
    return 0;
}
