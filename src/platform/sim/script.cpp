/*
 * Turns the text of a scenario script into a list of timed commands, or into one error with its
 * line number. ParseScript splits the text into lines and these into tokens, reads the time with
 * ParseTime and gives the other tokens to a LineParser, which fills in the Command. Helpers report
 * a bad line by throwing through Fail, and ParseScript catches that and drops what it had
 * collected. Two things carry over from line to line: the previous time, which relative times
 * build on, and the set of snapshot names already used. Tokens are views into the caller's text,
 * so whatever a command keeps is copied into its own strings.
 */
#include "platform/sim/script.h"

#include <array>
#include <cstdio>
#include <limits>
#include <set>
#include <utility>

#include "platform/xinput.h"
#include "state/checklist_items.h"

namespace station::sim {

namespace {

// A bad line: thrown inside the parser only, caught per line.
struct LineError {
    // Holds no line number; ParseScript adds it when it catches the error.
    std::string reason;
};

// Being noreturn, it can end a function that has a result, as in OnOff, without a dummy return.
[[noreturn]] void Fail(std::string reason) { throw LineError{std::move(reason)}; }

std::string Quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// Empty text is refused, so "+" alone is not a time and "lt=" is not a number.
bool IsDigits(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Decimal digits to a 64-bit number; nullopt when it does not fit.
std::optional<std::uint64_t> ToUint64(std::string_view digits) {
    // Expects digits checked by IsDigits; another character would give a meaningless d.
    std::uint64_t value = 0;
    for (const char c : digits) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, as the product could wrap. The maximum is
        // 18446744073709551615: with value 1844674407370955161 a last digit 5 still passes, while
        // 6 lowers the quotient to 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

// Splits at spaces and tabs. There is no quoting, so a path or name cannot contain a blank. No
// token is ever empty, which lets LineParser use an empty view to mean the end of the line.
std::vector<std::string_view> Tokens(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        // Blanks at the end of the line leave nothing to add.
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The lines of the text: CR LF, a lone LF and a lone CR each end a line.
std::vector<std::string_view> Lines(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 mark from an editor
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        // Empty lines are kept so that the index of a line still gives its number in the editor.
        lines.push_back(text.substr(start, i - start));
        // Skips the LF of a CR LF pair, which would otherwise count as an extra empty line.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // The last line may lack a line end; when it has one, no empty line is added after it.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// CON, PRN, AUX, NUL, COM1..COM9, LPT1..LPT9 (lower case): on Windows such a
// file name, with any extension, opens the device.
bool IsWindowsDeviceName(std::string_view base) {
    if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
    return base.size() == 4 && (base.substr(0, 3) == "com" || base.substr(0, 3) == "lpt") && base[3] >= '1' &&
           base[3] <= '9';
}

// The buttons a pad line names: the button items, by their names.
std::string ButtonNameList() {
    // Built from the same table that Buttons searches, so the error text lists exactly the names
    // it accepts.
    std::string list;
    for (const TestItem& item : kTestItems) {
        if (item.input != ItemInput::Button) continue;
        if (!list.empty()) list += ' ';
        list += item.name;
    }
    return list;
}

// Reads the tokens after the time from left to right, with m_next as the only position, so the
// order of the calls is the order of the words in the script. It writes straight into the caller's
// command; after an error that command is half filled and must be thrown away, as ParseScript
// does.
class LineParser {
public:
    LineParser(std::vector<std::string_view> tokens, Command& command)
        : m_tokens(std::move(tokens)), m_command(command) {}

    void Parse(std::set<std::string>& snapshotNames) {
        const std::string_view name = Next();
        // The line held a time and nothing else; a line meant only to let time pass needs "wait".
        if (name.empty()) Fail("missing command after the time");
        Command& c = m_command;
        if (name == "mode") {
            const std::string_view which = Expect("mode needs 'free' or 'test'");
            if (which == "free") {
                c.kind = CommandKind::ModeFree;
            } else if (which == "test") {
                c.kind = CommandKind::ModeTest;
            } else {
                Fail("mode needs 'free' or 'test', not " + Quoted(which));
            }
        } else if (name == "click") {
            const std::string_view which = Expect("click needs 'start' or 'button2'");
            if (which == "start") {
                c.kind = CommandKind::ClickStart;
            } else if (which == "button2") {
                c.kind = CommandKind::ClickButton2;
            } else {
                Fail("click needs 'start' or 'button2', not " + Quoted(which));
            }
        } else if (name == "check") {
            c.kind = OnOff("check", CommandKind::CheckOn, CommandKind::CheckOff);
        } else if (name == "close") {
            c.kind = CommandKind::Close;
        } else if (name == "plug") {
            c.kind = CommandKind::Plug;
            ParsePlug();
        } else if (name == "unplug") {
            c.kind = CommandKind::Unplug;
            c.slot = Slot("unplug");
        } else if (name == "notify") {
            ParseNotify();
        } else if (name == "headset") {
            // The slot comes before on or off in the script, so it must be read first.
            c.slot = Slot("headset");
            c.kind = OnOff("headset SLOT", CommandKind::HeadsetOn, CommandKind::HeadsetOff);
        } else if (name == "pad") {
            c.kind = CommandKind::Pad;
            c.slot = Slot("pad");
            ParsePad();
        } else if (name == "audio") {
            const std::string_view which = Expect("audio needs 'fail SLOT' or 'lost SLOT'");
            if (which == "fail") {
                c.kind = CommandKind::AudioFail;
            } else if (which == "lost") {
                c.kind = CommandKind::AudioLost;
            } else {
                Fail("audio needs 'fail SLOT' or 'lost SLOT', not " + Quoted(which));
            }
            // The word is put into the message, giving for example "audio fail needs SLOT (0-3)".
            c.slot = Slot("audio " + std::string(which));
        } else if (name == "regkey") {
            c.kind = CommandKind::RegKey;
            ParseRegKey();
        } else if (name == "snapshot") {
            c.kind = CommandKind::Snapshot;
            ParseSnapshot(snapshotNames);
        } else if (name == "wait") {
            c.kind = CommandKind::Wait;
        } else {
            Fail("unknown command " + Quoted(name));
        }
        // Catches leftovers for the commands that take a fixed number of words, such as "unplug 1
        // 2".
        if (m_next < m_tokens.size()) Fail("unexpected " + Quoted(m_tokens[m_next]) + " at the end of the line");
    }

private:
    // Gives an empty view once the tokens are used up, and keeps doing so if called again.
    std::string_view Next() { return m_next < m_tokens.size() ? m_tokens[m_next++] : std::string_view{}; }
    std::string_view Expect(const std::string& reasonWhenMissing) {
        const std::string_view t = Next();
        if (t.empty()) Fail(reasonWhenMissing);
        return t;
    }

    int Slot(const std::string& command) {
        const std::string_view t = Expect(command + " needs SLOT (0-3)");
        // The length check refuses "01" and "12". A valid slot is 0 to 3, which ScenarioSession
        // uses as an index without a further check.
        if (t.size() != 1 || t[0] < '0' || t[0] > '3') Fail("slot " + Quoted(t) + " is not 0-3");
        return t[0] - '0';
    }

    CommandKind OnOff(const std::string& command, CommandKind on, CommandKind off) {
        const std::string_view t = Expect(command + " needs 'on' or 'off'");
        if (t == "on") return on;
        if (t == "off") return off;
        Fail(command + " needs 'on' or 'off', not " + Quoted(t));
    }

    void ParsePlug() {
        Command& c = m_command;
        c.slot = Slot("plug");
        const std::string_view id = Expect("plug needs an ID after SLOT");
        for (const char ch : id) {
            if (ch == '#') Fail("ID " + Quoted(id) + " must not contain '#'");
        }
        c.text = std::string(id);
        bool sawHeadset = false;
        bool sawProduct = false;
        // The optional words may come in either order, but once each.
        for (std::string_view t = Next(); !t.empty(); t = Next()) {
            if (t == "headset") {
                if (sawHeadset) Fail("'headset' is given twice");
                sawHeadset = true;
                c.headset = true;
            } else if (t.substr(0, 8) == "product=") {
                if (sawProduct) Fail("'product=' is given twice");
                sawProduct = true;
                const std::string_view hex = t.substr(8);
                // A wrong length makes ok false at once and the loop cannot make it true again.
                // The digits are kept as text, in the case they were typed.
                bool ok = hex.size() == 4;
                for (const char ch : hex) {
                    ok = ok && ((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f'));
                }
                if (!ok) Fail(Quoted(t) + " is not product=HHHH (four hexadecimal digits)");
                c.product = std::string(hex);
            } else {
                Fail("unexpected " + Quoted(t) + " (plug takes 'headset' and 'product=HHHH')");
            }
        }
    }

    void ParseNotify() {
        Command& c = m_command;
        const std::string_view which = Expect("notify needs 'arrival PATH', 'removal PATH' or 'volume arrival'");
        if (which == "arrival" || which == "removal") {
            c.kind = which == "arrival" ? CommandKind::NotifyArrival : CommandKind::NotifyRemoval;
            // The path is a single token and is taken as it stands, without a check of its form.
            c.text = std::string(Expect("notify " + std::string(which) + " needs a PATH"));
        } else if (which == "volume") {
            const std::string_view event = Expect("notify volume needs 'arrival'");
            if (event != "arrival") Fail("notify volume needs 'arrival', not " + Quoted(event));
            c.kind = CommandKind::NotifyVolumeArrival;
        } else {
            Fail("notify needs 'arrival PATH', 'removal PATH' or 'volume arrival', not " + Quoted(which));
        }
    }

    // Only the bound on the value's own side of zero is checked, so low must not be above 0 nor
    // high below it. A leading '+' is refused.
    static std::int64_t Integer(std::string_view key, std::string_view value, std::int64_t low, std::int64_t high) {
        const bool negative = !value.empty() && value[0] == '-';
        const std::string_view digits = negative ? value.substr(1) : value;
        if (!IsDigits(digits)) {
            Fail(std::string(key) + "=" + std::string(value) + " is not a whole number");
        }
        const auto magnitude = ToUint64(digits);
        // The limit applies to the size without its sign. For -32768..32767 a negative number may
        // reach 32768 and a positive one 32767; for 0..255 the negative limit is 0, so "-0" passes
        // and "-1" does not.
        const auto limit = static_cast<std::uint64_t>(negative ? -low : high);
        if (!magnitude || *magnitude > limit) {
            Fail(std::string(key) + "=" + std::string(value) + " is out of range " + std::to_string(low) + ".." +
                 std::to_string(high));
        }
        const auto m = static_cast<std::int64_t>(*magnitude);
        return negative ? -m : m;
    }

    static std::uint16_t Buttons(std::string_view list) {
        // Zero is a real value here: ApplyPad then releases the buttons, whereas a line without
        // buttons= leaves them as they are.
        if (list == "none") return 0;
        if (list.empty()) Fail("buttons= needs a '+'-joined list of buttons or 'none'");
        std::uint16_t bits = 0;
        std::size_t start = 0;
        for (;;) {
            const std::size_t plus = list.find('+', start);
            // For the last name plus is npos, and substr then runs to the end of the list.
            const std::string_view name = list.substr(start, plus == std::string_view::npos ? plus : plus - start);
            if (name == "none") Fail("'none' cannot be joined with other buttons");
            const TestItem* found = nullptr;
            for (const TestItem& item : kTestItems) {
                if (item.input == ItemInput::Button && item.name == name) found = &item;
            }
            if (!found) Fail("unknown button " + Quoted(name) + " (" + ButtonNameList() + ", or none)");
            // A bit that is already set means a repeated button. Two different masks simply add
            // up: 0x1000 and 0x2000 give 0x3000.
            if (bits & found->button) Fail("button " + Quoted(name) + " is given twice");
            bits = static_cast<std::uint16_t>(bits | found->button);
            if (plus == std::string_view::npos) break;
            start = plus + 1;
        }
        return bits;
    }

    void ParsePad() {
        // Fields whose key is missing stay unset, which ApplyPad reads as "leave this control
        // alone".
        PadChange& pad = m_command.pad;
        std::set<std::string_view> seen;
        std::string_view t = Expect("pad needs key=value after SLOT (buttons, lt, rt, lx, ly, rx, ry)");
        for (; !t.empty(); t = Next()) {
            // Splits at the first '=', so in "lt=1=2" the value is "1=2", which Integer refuses.
            const std::size_t eq = t.find('=');
            if (eq == std::string_view::npos) Fail(Quoted(t) + " is not key=value");
            const std::string_view key = t.substr(0, eq);
            const std::string_view value = t.substr(eq + 1);
            if (key == "buttons") {
                pad.buttons = Buttons(value);
            } else if (key == "lt" || key == "rt") {
                // The range check in Integer comes before the narrowing, so the cast loses
                // nothing.
                const auto v = static_cast<std::uint8_t>(Integer(key, value, 0, 255));
                (key == "lt" ? pad.lt : pad.rt) = v;
            } else if (key == "lx" || key == "ly" || key == "rx" || key == "ry") {
                const auto v = static_cast<std::int16_t>(Integer(key, value, -32768, 32767));
                if (key == "lx") pad.lx = v;
                if (key == "ly") pad.ly = v;
                if (key == "rx") pad.rx = v;
                if (key == "ry") pad.ry = v;
            } else {
                Fail("unknown pad key " + Quoted(key) + " (buttons, lt, rt, lx, ly, rx, ry)");
            }
            // Comes after the value is stored, which does no harm because an error discards the
            // whole command.
            if (!seen.insert(key).second) Fail("pad key " + Quoted(key) + " is given twice");
        }
    }

    void ParseRegKey() {
        Command& c = m_command;
        const std::string_view path = Expect("regkey needs a PATH (names separated by '\\')");
        std::size_t start = 0;
        for (;;) {
            const std::size_t sep = path.find('\\', start);
            // An empty name comes from a '\' at the start or the end or from two in a row. For
            // "A\" the second search starts at the end of the path, finds nothing and gives length
            // 0.
            const std::size_t length = sep == std::string_view::npos ? path.size() - start : sep - start;
            if (length == 0) {
                Fail("key path " + Quoted(path) + " has an empty name (names are separated by single '\\')");
            }
            // The Windows registry has the same limit for the name of a key.
            if (length > 255) Fail("key path " + Quoted(path) + " has a name longer than 255 characters");
            if (sep == std::string_view::npos) break;
            start = sep + 1;
        }
        c.text = std::string(path);
        const std::string_view flag = Next();
        if (flag.empty()) return;
        if (flag != "locked") Fail("regkey PATH takes only 'locked' after it, not " + Quoted(flag));
        c.locked = true;
    }

    void ParseSnapshot(std::set<std::string>& snapshotNames) {
        const std::string_view name = Expect("snapshot needs a NAME");
        // The name becomes a file name in the output folder. Without '/', '\' and ':' it cannot
        // point into another folder.
        for (const char ch : name) {
            const bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                            ch == '_' || ch == '.' || ch == '-';
            if (!ok) Fail("snapshot name " + Quoted(name) + " may only hold letters, digits, '_', '.' and '-'");
        }
        // Also rules out "." and "..". The first character exists because Expect refuses an empty
        // token.
        if (name[0] == '.') Fail("snapshot name " + Quoted(name) + " must not start with '.'");
        if (name.size() > kMaxSnapshotName) {
            Fail("snapshot name is longer than " + std::to_string(kMaxSnapshotName) + " characters");
        }
        // Names are compared without case so that no two snapshots share a
        // file on a file system that ignores case.
        std::string folded(name);
        for (char& ch : folded) {
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        }
        if (folded == "final") Fail("snapshot name " + Quoted(name) + " is kept for final.json");
        // Only the part before the first '.' counts: "Nul.old" folds to "nul.old" and is refused
        // for its "nul". Without a dot the whole name is compared.
        if (IsWindowsDeviceName(folded.substr(0, folded.find('.')))) {
            Fail("snapshot name " + Quoted(name) + " is a device name on Windows");
        }
        if (!snapshotNames.insert(folded).second) Fail("snapshot name " + Quoted(name) + " is used twice");
        // The file keeps the case the script used; the folded form serves only the comparisons.
        m_command.text = std::string(name);
    }

    std::vector<std::string_view> m_tokens;
    std::size_t m_next = 0;
    Command& m_command;
};

// The time at the start of a command line, given the previous line's time.
std::uint64_t ParseTime(std::string_view token, std::uint64_t previous) {
    // The token must not be empty; Tokens sees to that.
    const bool relative = token[0] == '+';
    const std::string_view digits = relative ? token.substr(1) : token;
    if (!IsDigits(digits)) {
        if (token[0] == '-' && IsDigits(token.substr(1))) Fail("time " + Quoted(token) + " is negative");
        Fail(Quoted(token) + " is not a time in milliseconds (1500 or +200)");
    }
    const auto value = ToUint64(digits);
    if (!value) Fail("time " + Quoted(token) + " does not fit in 64 bits");
    if (!relative) {
        // An equal time is allowed, so several commands can share one moment and run in the order
        // of their lines.
        if (*value < previous) {
            Fail("time " + std::to_string(*value) + " is before the previous line's time " + std::to_string(previous));
        }
        return *value;
    }
    // Compared by subtraction because the sum itself could wrap.
    if (*value > std::numeric_limits<std::uint64_t>::max() - previous) {
        Fail("time " + std::string(token) + " after " + std::to_string(previous) + " does not fit in 64 bits");
    }
    // After a line at 1500, "+200" gives 1700. On the first command line previous is 0, so "+200"
    // means 200.
    return previous + *value;
}

}  // namespace

std::string ScriptError::Message() const { return "line " + std::to_string(line) + ": " + reason; }

// Lets the runner skip building a drawing canvas for a script that would never save a picture.
bool Script::HasSnapshots() const {
    for (const Command& c : commands) {
        if (c.kind == CommandKind::Snapshot) return true;
    }
    return false;
}

ParsedScript ParseScript(std::string_view text) {
    ParsedScript result;
    std::set<std::string> snapshotNames;
    std::uint64_t previous = 0;
    const std::vector<std::string_view> lines = Lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        Command command;
        // Counts from 1 and includes blank and comment lines.
        command.line = i + 1;
        try {
            for (const char ch : line) {
                // Bytes from 0x80 up, as in UTF-8 text, must pass. As a signed char they would be
                // negative and look smaller than 0x20.
                const auto u = static_cast<unsigned char>(ch);
                if ((u < 0x20 && ch != '\t') || u == 0x7F) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "0x%02X", u);
                    Fail(std::string("control character ") + hex + " in the line");
                }
            }
            std::vector<std::string_view> tokens = Tokens(line);
            // The control characters were checked before this, so they are refused in comments
            // too. A '#' starts a comment only as the first character of the line's first word; a
            // skipped line leaves previous unchanged.
            if (tokens.empty() || tokens[0][0] == '#') continue;
            command.time = ParseTime(tokens[0], previous);
            tokens.erase(tokens.begin());
            LineParser(std::move(tokens), command).Parse(snapshotNames);
        } catch (const LineError& e) {
            // The first error ends the parsing, and the commands read so far are dropped so that
            // no caller can run half a script.
            result.script = Script{};
            result.error = ScriptError{command.line, e.reason};
            return result;
        }
        previous = command.time;
        // Ends up as the time of the last command, since times never decrease. The run therefore
        // lasts until that line, which a closing "wait" can push back.
        result.script.endTime = command.time;
        result.script.commands.push_back(std::move(command));
    }
    return result;
}

}  // namespace station::sim
