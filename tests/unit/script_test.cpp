// The station-sim script parser: every bad line is refused with its line
// number and a reason that says what is wrong; good lines become the command
// they name.
#include "platform/sim/script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace station::sim {
namespace {

// Feeds ParseScript whole scripts and checks what comes back, with the cases held in two tables. A
// bad row carries a complete script and the exact message it must give; each row becomes a test of
// its own, which also demands an empty command list. A good row carries one line without its time
// and a Command built by hand; a single loop adds the time, parses the line and compares field by
// field. Two further tests parse scripts of several lines or of none, to check running times, line
// numbers and the end time. No state passes from one parse to the next.
struct BadScript {
    // Becomes the last part of the test's name, so it must also be unique in the table: gtest
    // refuses duplicates and other characters.
    std::string name;  // test name: letters, digits, '_'
    // A whole script with its times and line breaks, unlike GoodLine::line, which gets its time
    // from the test.
    std::string text;
    // Compared in full, so rewording a message in the parser means changing its rows here.
    std::string message;  // "line N: <reason>"
    // gtest finds this by argument-dependent lookup when it prints a parameter. Without it the
    // output would be a dump of the struct's bytes.
    friend void PrintTo(const BadScript& c, std::ostream* os) { *os << c.name; }
};

// Rows are grouped by the part of the line that is wrong. Outside the time rows, a line starts
// with a valid time, so the parser gets as far as the word under test. Backslashes are doubled by
// C++: the row with four of them in a run holds two in the script, which is the empty name it is
// about.
std::vector<BadScript> BadScripts() {
    // One character over the limit. The text follows the constant but the expected message spells
    // out 200, so a new limit means editing that row too.
    const std::string longName(kMaxSnapshotName + 1, 'n');
    return {
        // Times.
        {"NoTime", "mode free", "line 1: 'mode' is not a time in milliseconds (1500 or +200)"},
        {"PlusWithoutDigits", "+ wait", "line 1: '+' is not a time in milliseconds (1500 or +200)"},
        {"FractionalTime", "1.5 wait", "line 1: '1.5' is not a time in milliseconds (1500 or +200)"},
        {"TimeWithUnit", "100ms wait", "line 1: '100ms' is not a time in milliseconds (1500 or +200)"},
        {"SignedRelativeTime", "+-5 wait", "line 1: '+-5' is not a time in milliseconds (1500 or +200)"},
        {"NegativeTime", "-5 wait", "line 1: time '-5' is negative"},
        {"TimeBeyond64Bits", "18446744073709551616 wait", "line 1: time '18446744073709551616' does not fit in 64 bits"},
        {"RelativeTimeBeyond64Bits", "18446744073709551615 wait\n+1 wait",
         "line 2: time +1 after 18446744073709551615 does not fit in 64 bits"},
        {"DecreasingTime", "200 wait\n100 wait", "line 2: time 100 is before the previous line's time 200"},
        {"TimeOnly", "100", "line 1: missing command after the time"},
        // Commands and their words.
        {"UnknownCommand", "0 jump", "line 1: unknown command 'jump'"},
        {"CommandIsCaseSensitive", "0 Mode free", "line 1: unknown command 'Mode'"},
        {"ModeMissing", "0 mode", "line 1: mode needs 'free' or 'test'"},
        {"ModeUnknown", "0 mode fast", "line 1: mode needs 'free' or 'test', not 'fast'"},
        {"ExtraWord", "0 mode free now", "line 1: unexpected 'now' at the end of the line"},
        {"TrailingComment", "0 close # bye", "line 1: unexpected '#' at the end of the line"},
        {"ClickUnknown", "0 click stop", "line 1: click needs 'start' or 'button2', not 'stop'"},
        {"CheckMissing", "0 check", "line 1: check needs 'on' or 'off'"},
        {"WaitWithArgument", "0 wait 5", "line 1: unexpected '5' at the end of the line"},
        // Slots.
        {"SlotMissing", "0 unplug", "line 1: unplug needs SLOT (0-3)"},
        {"SlotTooHigh", "0 unplug 4", "line 1: slot '4' is not 0-3"},
        {"SlotNegative", "0 unplug -1", "line 1: slot '-1' is not 0-3"},
        {"SlotWithLeadingZero", "0 unplug 01", "line 1: slot '01' is not 0-3"},
        {"AudioSlotMissing", "0 audio fail", "line 1: audio fail needs SLOT (0-3)"},
        {"AudioUnknown", "0 audio drop 0", "line 1: audio needs 'fail SLOT' or 'lost SLOT', not 'drop'"},
        // plug.
        {"PlugWithoutId", "0 plug 0", "line 1: plug needs an ID after SLOT"},
        {"PlugIdWithHash", "0 plug 0 08F5#D3A", "line 1: ID '08F5#D3A' must not contain '#'"},
        {"PlugProductTooShort", "0 plug 0 X product=28E", "line 1: 'product=28E' is not product=HHHH (four hexadecimal digits)"},
        {"PlugProductNotHex", "0 plug 0 X product=028G", "line 1: 'product=028G' is not product=HHHH (four hexadecimal digits)"},
        {"PlugHeadsetTwice", "0 plug 0 X headset headset", "line 1: 'headset' is given twice"},
        {"PlugProductTwice", "0 plug 0 X product=028E product=028F", "line 1: 'product=' is given twice"},
        {"PlugUnknownWord", "0 plug 0 X wireless",
         "line 1: unexpected 'wireless' (plug takes 'headset' and 'product=HHHH')"},
        // notify.
        {"NotifyMissing", "0 notify", "line 1: notify needs 'arrival PATH', 'removal PATH' or 'volume arrival'"},
        {"NotifyWithoutPath", "0 notify arrival", "line 1: notify arrival needs a PATH"},
        {"NotifyPathOfTwoWords", "0 notify removal a b", "line 1: unexpected 'b' at the end of the line"},
        {"NotifyVolumeRemoval", "0 notify volume removal", "line 1: notify volume needs 'arrival', not 'removal'"},
        {"NotifyUnknown", "0 notify departure P",
         "line 1: notify needs 'arrival PATH', 'removal PATH' or 'volume arrival', not 'departure'"},
        // headset.
        {"HeadsetWithoutState", "0 headset 0", "line 1: headset SLOT needs 'on' or 'off'"},
        {"HeadsetUnknownState", "0 headset 0 yes", "line 1: headset SLOT needs 'on' or 'off', not 'yes'"},
        // pad.
        {"PadWithoutKeys", "0 pad 0", "line 1: pad needs key=value after SLOT (buttons, lt, rt, lx, ly, rx, ry)"},
        {"PadKeyWithoutValue", "0 pad 0 lt", "line 1: 'lt' is not key=value"},
        {"PadUnknownKey", "0 pad 0 lz=5", "line 1: unknown pad key 'lz' (buttons, lt, rt, lx, ly, rx, ry)"},
        {"PadKeyTwice", "0 pad 0 lt=1 rt=2 lt=3", "line 1: pad key 'lt' is given twice"},
        {"PadTriggerAbove255", "0 pad 0 lt=256", "line 1: lt=256 is out of range 0..255"},
        {"PadTriggerNegative", "0 pad 0 rt=-1", "line 1: rt=-1 is out of range 0..255"},
        {"PadStickAboveRange", "0 pad 0 lx=32768", "line 1: lx=32768 is out of range -32768..32767"},
        {"PadStickBelowRange", "0 pad 0 ry=-32769", "line 1: ry=-32769 is out of range -32768..32767"},
        {"PadHugeNumber", "0 pad 0 ly=99999999999999999999999", "line 1: ly=99999999999999999999999 is out of range -32768..32767"},
        {"PadEmptyNumber", "0 pad 0 lt=", "line 1: lt= is not a whole number"},
        {"PadNumberWithPlus", "0 pad 0 lx=+5", "line 1: lx=+5 is not a whole number"},
        {"PadHexNumber", "0 pad 0 lt=0x10", "line 1: lt=0x10 is not a whole number"},
        {"ButtonUnknown", "0 pad 0 buttons=A+Q",
         "line 1: unknown button 'Q' (DUP DOWN LEFT RIGHT START BACK LTHUMB RTHUMB LB RB A B X Y, or none)"},
        {"ButtonLowerCase", "0 pad 0 buttons=a",
         "line 1: unknown button 'a' (DUP DOWN LEFT RIGHT START BACK LTHUMB RTHUMB LB RB A B X Y, or none)"},
        {"ButtonListEndsInPlus", "0 pad 0 buttons=A+",
         "line 1: unknown button '' (DUP DOWN LEFT RIGHT START BACK LTHUMB RTHUMB LB RB A B X Y, or none)"},
        {"ButtonTwice", "0 pad 0 buttons=A+B+A", "line 1: button 'A' is given twice"},
        {"ButtonNoneJoined", "0 pad 0 buttons=none+A", "line 1: 'none' cannot be joined with other buttons"},
        {"ButtonsEmpty", "0 pad 0 buttons=", "line 1: buttons= needs a '+'-joined list of buttons or 'none'"},
        {"ButtonsKeyTwice", "0 pad 0 buttons=A buttons=B", "line 1: pad key 'buttons' is given twice"},
        // regkey.
        {"RegKeyMissing", "0 regkey", "line 1: regkey needs a PATH (names separated by '\\')"},
        {"RegKeyDoubleBackslash", "0 regkey SYSTEM\\\\Enum",
         "line 1: key path 'SYSTEM\\\\Enum' has an empty name (names are separated by single '\\')"},
        {"RegKeyLeadingBackslash", "0 regkey \\SYSTEM",
         "line 1: key path '\\SYSTEM' has an empty name (names are separated by single '\\')"},
        {"RegKeyTrailingBackslash", "0 regkey SYSTEM\\",
         "line 1: key path 'SYSTEM\\' has an empty name (names are separated by single '\\')"},
        {"RegKeyNameTooLong", "0 regkey A\\" + std::string(256, 'k'),
         "line 1: key path 'A\\" + std::string(256, 'k') + "' has a name longer than 255 characters"},
        {"RegKeyUnknownFlag", "0 regkey SYSTEM unlocked", "line 1: regkey PATH takes only 'locked' after it, not 'unlocked'"},
        // snapshot: the name must stay a plain file name inside OUT.
        {"SnapshotWithoutName", "0 snapshot", "line 1: snapshot needs a NAME"},
        {"SnapshotParentFolder", "0 snapshot ../x",
         "line 1: snapshot name '../x' may only hold letters, digits, '_', '.' and '-'"},
        {"SnapshotAbsolutePath", "0 snapshot /tmp/x",
         "line 1: snapshot name '/tmp/x' may only hold letters, digits, '_', '.' and '-'"},
        {"SnapshotBackslash", "0 snapshot a\\b",
         "line 1: snapshot name 'a\\b' may only hold letters, digits, '_', '.' and '-'"},
        {"SnapshotDotName", "0 snapshot ..", "line 1: snapshot name '..' must not start with '.'"},
        {"SnapshotHidden", "0 snapshot .x", "line 1: snapshot name '.x' must not start with '.'"},
        {"SnapshotTooLong", "0 snapshot " + longName, "line 1: snapshot name is longer than 200 characters"},
        {"SnapshotNamedFinal", "0 snapshot Final", "line 1: snapshot name 'Final' is kept for final.json"},
        {"SnapshotDeviceName", "0 snapshot Nul", "line 1: snapshot name 'Nul' is a device name on Windows"},
        {"SnapshotDeviceNameWithExtension", "0 snapshot com1.unit",
         "line 1: snapshot name 'com1.unit' is a device name on Windows"},
        {"SnapshotNameTwice", "0 snapshot a\n1 snapshot A", "line 2: snapshot name 'A' is used twice"},
        // Lines.
        {"ControlCharacter", "0 notify arrival a\x01" "b", "line 1: control character 0x01 in the line"},
        {"DeleteCharacter", "0 wait\x7F", "line 1: control character 0x7F in the line"},
        {"BlankAndCommentLinesAreCounted", "# setup\n\n0 wait\n   # more\n1 bogus", "line 5: unknown command 'bogus'"},
        {"FirstBadLineWins", "0 wait\n1 bogus\n2 alsobad\n1 wait", "line 2: unknown command 'bogus'"},
        {"CrLfLines", "0 wait\r\n5 bogus\r\n", "line 2: unknown command 'bogus'"},
        {"CrOnlyLines", "0 wait\r5 bogus\r", "line 2: unknown command 'bogus'"},
    };
}

// Adds nothing to the base class; TEST_P needs a named fixture that fixes the parameter type.
class BadScriptTest : public testing::TestWithParam<BadScript> {};

// Runs once per row of BadScripts, so one wrong message doesn't hide the others.
TEST_P(BadScriptTest, IsRefusedWithLineAndReason) {
    const ParsedScript parsed = ParseScript(GetParam().text);
    // Must stop the test here: the next line dereferences the optional, which is undefined when it
    // is empty.
    ASSERT_TRUE(parsed.error.has_value());
    // Message() includes the "line N: " prefix, so this one comparison covers both the line number
    // and the reason.
    EXPECT_EQ(parsed.error->Message(), GetParam().message);
    // The rows whose first line is good give this its weight: in "0 wait\r\n5 bogus\r\n" the wait
    // is valid, yet it must not be handed out.
    EXPECT_TRUE(parsed.script.commands.empty());  // nothing of a bad script runs
}

// The lambda turns the row's name into the test's suffix, as in
// Lines/BadScriptTest.IsRefusedWithLineAndReason/NoTime. Without it gtest would number the rows,
// and inserting one would rename those after it.
INSTANTIATE_TEST_SUITE_P(Lines, BadScriptTest, testing::ValuesIn(BadScripts()),
                         [](const testing::TestParamInfo<BadScript>& info) { return info.param.name; });

// Fields not passed in keep the defaults of Command. As the test compares them too, a line that
// sets something it doesn't mention fails. Commands without a slot are expected to report slot 0.
Command Expected(CommandKind kind, int slot = 0, std::string text = {}) {
    Command c;
    c.kind = kind;
    c.slot = slot;
    c.text = std::move(text);
    return c;
}

struct GoodLine {
    std::string line;  // without its time
    // Its time and line are not filled in or compared; the test checks those against fixed values.
    Command expected;
};

// Rows that need only kind, slot and text are in the initial list. Those that also set product,
// headset, locked or pad follow in blocks of their own, since Expected() doesn't take these
// fields.
std::vector<GoodLine> GoodLines() {
    // Some rows are the accepted neighbours of refused ones. "console" and "com10" merely begin
    // like the device names CON and COM1, so matching by prefix would wrongly refuse them. The '#'
    // that a plug ID must not contain is allowed in a notify path.
    std::vector<GoodLine> lines = {
        {"mode free", Expected(CommandKind::ModeFree)},
        {"mode test", Expected(CommandKind::ModeTest)},
        {"click start", Expected(CommandKind::ClickStart)},
        {"click button2", Expected(CommandKind::ClickButton2)},
        {"check on", Expected(CommandKind::CheckOn)},
        {"check off", Expected(CommandKind::CheckOff)},
        {"close", Expected(CommandKind::Close)},
        {"wait", Expected(CommandKind::Wait)},
        {"plug 2 08F5D3A", Expected(CommandKind::Plug, 2, "08F5D3A")},
        {"unplug 1", Expected(CommandKind::Unplug, 1)},
        {"notify arrival \\\\?\\usb#vid_045e&pid_028e#x#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
         Expected(CommandKind::NotifyArrival, 0, "\\\\?\\usb#vid_045e&pid_028e#x#{a5dcbf10-6530-11d2-901f-00c04fb951ed}")},
        {"notify removal P", Expected(CommandKind::NotifyRemoval, 0, "P")},
        {"notify volume arrival", Expected(CommandKind::NotifyVolumeArrival)},
        {"headset 3 on", Expected(CommandKind::HeadsetOn, 3)},
        {"headset 0 off", Expected(CommandKind::HeadsetOff, 0)},
        {"audio fail 2", Expected(CommandKind::AudioFail, 2)},
        {"audio lost 3", Expected(CommandKind::AudioLost, 3)},
        {"regkey SYSTEM\\ControlSet001\\Enum\\USB", Expected(CommandKind::RegKey, 0, "SYSTEM\\ControlSet001\\Enum\\USB")},
        {"snapshot after-LED_1.2", Expected(CommandKind::Snapshot, 0, "after-LED_1.2")},
        {"snapshot console", Expected(CommandKind::Snapshot, 0, "console")},
        {"snapshot com10", Expected(CommandKind::Snapshot, 0, "com10")},
    };
    {
        // product stays text exactly as typed: "02a1" must come back in lower case, not as a
        // number or in capitals.
        GoodLine l{"plug 3 ab-c_1 product=02a1 headset", Expected(CommandKind::Plug, 3, "ab-c_1")};
        l.expected.product = "02a1";
        l.expected.headset = true;
        lines.push_back(l);
    }
    {
        // The same two options in the opposite order, which must make no difference.
        GoodLine l{"plug 0 X headset product=028F", Expected(CommandKind::Plug, 0, "X")};
        l.expected.product = "028F";
        l.expected.headset = true;
        lines.push_back(l);
    }
    {
        // The flag goes to locked and must not end up in text, which holds the path alone.
        GoodLine l{"regkey A locked", Expected(CommandKind::RegKey, 0, "A")};
        l.expected.locked = true;
        lines.push_back(l);
    }
    {
        // The numbers are the ends of their ranges; one step further (256, 32768, -32769) is
        // refused in BadScripts. Two button names give two bits: 0x8001 has bits 15 and 0 set. rx
        // and ry are not given, so they must keep their defaults.
        GoodLine l{"pad 0 buttons=DUP+Y lt=255 rt=0 lx=-32768 ly=32767", Expected(CommandKind::Pad, 0)};
        l.expected.pad.buttons = 0x8001;
        l.expected.pad.lt = 255;
        l.expected.pad.rt = 0;
        l.expected.pad.lx = -32768;
        l.expected.pad.ly = 32767;
        lines.push_back(l);
    }
    {
        // All fourteen names together give fourteen bits: 0xF3FF has every one of its 16 bits set
        // but 10 and 11. "-0" is a valid number and reads as 0, although a leading '+' is refused.
        GoodLine l{"pad 1 buttons=DUP+DOWN+LEFT+RIGHT+START+BACK+LTHUMB+RTHUMB+LB+RB+A+B+X+Y rx=-0 ry=-1",
                   Expected(CommandKind::Pad, 1)};
        l.expected.pad.buttons = 0xF3FF;
        l.expected.pad.rx = 0;
        l.expected.pad.ry = -1;
        lines.push_back(l);
    }
    {
        // 'none' is the way to write an empty button set; an empty list after "buttons=" is an
        // error.
        GoodLine l{"pad 2 buttons=none", Expected(CommandKind::Pad, 2)};
        l.expected.pad.buttons = 0;
        lines.push_back(l);
    }
    return lines;
}

// Parses each row as a script of its own, then compares the single command with the expected one.
TEST(ScriptTest, GoodLinesBecomeTheirCommands) {
    for (const GoodLine& good : GoodLines()) {
        // All rows share one test, so without this a failure wouldn't tell which line caused it.
        SCOPED_TRACE(good.line);
        // The time is 7 rather than 0 so that a parser that dropped it and left 0 would be
        // noticed.
        const ParsedScript parsed = ParseScript("7 " + good.line);
        // The message is evaluated only if the assertion fails, which is when error holds a value.
        // A failure ends the whole test, so later rows are not tried.
        ASSERT_FALSE(parsed.error.has_value()) << parsed.error->Message();
        // Guards the index below, and shows that one line yields exactly one command.
        ASSERT_EQ(parsed.script.commands.size(), 1u);
        const Command& c = parsed.script.commands[0];
        EXPECT_EQ(c.kind, good.expected.kind);
        EXPECT_EQ(c.slot, good.expected.slot);
        EXPECT_EQ(c.text, good.expected.text);
        EXPECT_EQ(c.product, good.expected.product);
        EXPECT_EQ(c.headset, good.expected.headset);
        EXPECT_EQ(c.locked, good.expected.locked);
        // Compares the whole pad state, so keys the line leaves out are checked as well.
        EXPECT_EQ(c.pad, good.expected.pad);
        EXPECT_EQ(c.time, 7u);
        // Lines count from 1, as in the error messages.
        EXPECT_EQ(c.line, 1u);
    }
}

// Follows the running time through one script that mixes both forms of time, tabs, indentation,
// blank lines and both LF and CRLF.
TEST(ScriptTest, TimesAreAbsoluteOrRelativeToThePreviousCommandLine) {
    // The first three bytes are the UTF-8 byte order mark, which must be skipped or the '#' after
    // it wouldn't start a comment.
    const ParsedScript parsed = ParseScript(
        "\xEF\xBB\xBF# a comment\n"
        "+100 wait\n"
        "+50\twait\n"
        "\n"
        "  # comment lines do not move the time\n"
        "\t+0 wait \n"
        "150 wait\n"
        "+25 wait\r\n"
        "18446744073709551615 wait\n");
    ASSERT_FALSE(parsed.error.has_value()) << parsed.error->Message();
    std::vector<std::uint64_t> times;
    std::vector<std::size_t> lines;
    // Times and lines are gathered first, so a failure shows the full sequence instead of one
    // wrong element.
    for (const Command& c : parsed.script.commands) {
        times.push_back(c.time);
        lines.push_back(c.line);
    }
    // A relative time counts from the command before it, the first from 0: +100 gives 100, +50
    // gives 150, +0 stays at 150. The absolute 150 shows that an equal time is allowed, +25 gives
    // 175, and the last is the largest 64-bit value.
    EXPECT_EQ(times, (std::vector<std::uint64_t>{100, 150, 150, 150, 175, 18446744073709551615u}));
    EXPECT_EQ(lines, (std::vector<std::size_t>{2, 3, 6, 7, 8, 9}));
    // The end time is that of the last command.
    EXPECT_EQ(parsed.script.endTime, 18446744073709551615u);
    EXPECT_FALSE(parsed.script.HasSnapshots());
}

// A script with nothing to do is valid, not an error.
TEST(ScriptTest, ScriptWithoutCommandsEndsAtZero) {
    // No line at all, blank lines only, and a comment only.
    for (const char* text : {"", "\n\n", "# only a comment\n"}) {
        const ParsedScript parsed = ParseScript(text);
        EXPECT_FALSE(parsed.error.has_value());
        EXPECT_TRUE(parsed.script.commands.empty());
        EXPECT_EQ(parsed.script.endTime, 0u);
    }
}

}  // namespace
}  // namespace station::sim
