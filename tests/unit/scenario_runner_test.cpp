// station-sim run in-process: the command line, the script's run and end,
// and the state JSON it writes.
#include "platform/sim/scenario_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/state_json.h"

namespace station::sim {
namespace {

namespace fs = std::filesystem;

using Json = nlohmann::json;


// Binary mode, so that tests can check the exact bytes. A file that cannot be opened gives an
// empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream closes on return, so the content is on disk before the simulator reads it.
void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

Json ReadJson(const fs::path& path) {
    // Puts the path of an absent file into the failure; the parse below would then throw on the
    // empty text without naming it.
    EXPECT_TRUE(fs::exists(path)) << path;
    return Json::parse(ReadFile(path));
}

// A string of a state file as the station's 8-bit text.
std::string Text(const Json& j) { return Utf8ToWindows1252(j.get<std::string>()); }

std::vector<std::string> StringsOf(const Json& array) {
    std::vector<std::string> out;
    for (const Json& item : array) out.push_back(Text(item));
    return out;
}

// Gives each test its own folder, which serves as working directory and, unless --out is given, as
// output folder. Run goes through RunArgs, which keeps the error text in m_err for the test to
// check.
class ScenarioRunnerTest : public testing::Test {
protected:
    void SetUp() override {
        // A new folder of its own (mkdtemp is POSIX only).
        for (int attempt = 0; m_dir.empty() && attempt < 100; ++attempt) {
            const fs::path dir = fs::temp_directory_path() /
                                 ("station-sim-test-" + std::to_string(std::random_device{}()));
            // create_directory returns false if the folder exists already, and then another random
            // name is tried. A folder left by someone else is thus never used, nor deleted by
            // TearDown.
            if (fs::create_directory(dir)) m_dir = dir;
        }
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code form does not throw, so a folder that cannot be removed does not fail the
        // test.
        fs::remove_all(m_dir, ec);
    }

    // Runs station-sim with the script in DIR and the given arguments after it.
    int Run(const std::string& script, std::vector<std::string> args = {}) {
        WriteFile(m_dir / "script.txt", script);
        args.insert(args.begin(), (m_dir / "script.txt").string());
        // The test's folder is the default for --dir. It is added just when the caller gave none,
        // because the command line refuses a second --dir.
        if (std::find(args.begin(), args.end(), "--dir") == args.end()) {
            args.insert(args.end(), {"--dir", m_dir.string()});
        }
        return RunArgs(args);
    }
    int RunArgs(const std::vector<std::string>& args) {
        std::vector<std::string> storage = {"station-sim"};
        storage.insert(storage.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& s : storage) argv.push_back(s.data());
        // Ends the array with a null pointer, as main receives it; the count passed below leaves
        // it out.
        argv.push_back(nullptr);
        // Drops the messages of an earlier call, so that after each run m_err holds that run's
        // text alone.
        m_err.str("");
        return RunScenario(static_cast<int>(storage.size()), argv.data(), m_err);
    }
    Json Final() { return ReadJson(m_dir / "final.json"); }

    fs::path m_dir;
    std::ostringstream m_err;
};

TEST_F(ScenarioRunnerTest, StartUpWithoutSettingsShowsTheIdleWindowWithDefaults) {
    ASSERT_EQ(Run("0 wait\n"), 0) << m_err.str();
    const Json f = Final();
    EXPECT_EQ(f.at("t"), 0);
    EXPECT_FALSE(f.at("ended").get<bool>());
    EXPECT_TRUE(f.at("windowShown").get<bool>());
    EXPECT_EQ(f.at("errors"), Json::array());
    const Json& st = f.at("state");
    EXPECT_EQ(st.at("mode"), 0);
    EXPECT_FALSE(st.at("running").get<bool>());
    EXPECT_EQ(st.at("ledSeconds"), 50);
    EXPECT_EQ(st.at("buttonSeconds"), 30);
    EXPECT_EQ(st.at("vibrationSeconds"), 5);
    EXPECT_EQ(st.at("audioSeconds"), 5);
    // 2 sticks with 4 bounds for each of 8 directions give 64.
    ASSERT_EQ(st.at("directionWindows").size(), 64u);
    for (const Json& bound : st.at("directionWindows")) EXPECT_EQ(bound, 0);
    EXPECT_EQ(st.at("checklist").size(), 32u);
    EXPECT_EQ(st.at("leftSweep").size(), 8u);
    EXPECT_EQ(st.at("rightSweep").size(), 8u);

    const Json& c = f.at("controls");
    // -1 means that no item is chosen, which goes with the mode of 0 and the disabled Start
    // button.
    EXPECT_EQ(c.at("RadioGroup1").at("itemIndex"), -1);
    EXPECT_EQ(Text(c.at("Button1").at("caption")), "Start");
    EXPECT_FALSE(c.at("Button1").at("enabled").get<bool>());
    EXPECT_EQ(c.at("Button1").at("tag"), 0);
    EXPECT_FALSE(c.at("CheckBox1").at("visible").get<bool>());
    EXPECT_TRUE(c.at("CheckBox1").at("checked").get<bool>());
    EXPECT_EQ(Text(c.at("CheckBox1").at("caption")), "Check  S/N");
    for (const char* name : {"Label1", "Label2", "Label3", "Label4", "Label5", "Panel1", "Panel2", "Panel3", "Panel4",
                             "Panel5"}) {
        EXPECT_FALSE(c.at(name).at("visible").get<bool>()) << name;
    }
    EXPECT_EQ(Text(c.at("Label1").at("fontColor")), "clBlue");
    EXPECT_EQ(Text(c.at("Panel1").at("color")), "clBlack");
    EXPECT_EQ(Text(c.at("Panel1").at("fontColor")), "clGreen");
    EXPECT_EQ(Text(c.at("Panel5").at("color")), "clCream");
    EXPECT_FALSE(c.at("Timer2").at("enabled").get<bool>());
    // Each control carries exactly the fields that apply to it.
    EXPECT_FALSE(c.at("Label1").contains("enabled"));
    EXPECT_FALSE(c.at("Timer2").contains("visible"));
    EXPECT_FALSE(c.at("RadioGroup1").contains("checked"));

    ASSERT_EQ(f.at("slots").size(), 4u);
    for (const Json& slot : f.at("slots")) {
        EXPECT_FALSE(slot.at("connected").get<bool>());
        // All four slots must report these audio fields, even with nothing plugged in, so that
        // readers of the JSON need not test for them.
        for (const char* key : {"open", "running", "blocksMoved", "nextCaptureOffset", "nextRenderOffset"}) {
            EXPECT_TRUE(slot.at("audio").contains(key)) << key;
        }
    }
    EXPECT_FALSE(f.at("devicesOpen").get<bool>());
    EXPECT_EQ(f.at("purges"), 0);
    EXPECT_EQ(f.at("registry"), Json::array());
    EXPECT_EQ(f.at("started"), Json::array());
}

TEST_F(ScenarioRunnerTest, StartUpReadsPadsetIniOfTheWorkingDirectory) {
    WriteFile(m_dir / "padset.ini", "[testtime]\r\nledtimer = 20\r\n[3DVR]\r\nL_LEFT_MIN_X=-32768\r\n");
    ASSERT_EQ(Run("0 wait\n"), 0) << m_err.str();
    const Json f = Final();
    EXPECT_TRUE(f.at("windowShown").get<bool>());
    EXPECT_EQ(f.at("state").at("ledSeconds"), 20);
    // The section is there but holds no button time, so the default remains.
    EXPECT_EQ(f.at("state").at("buttonSeconds"), 30);
    // L_LEFT_MIN_X: stick 0, bound MIN_X (2), direction LEFT (2) -> 0 * 32 + 2 * 8 + 2.
    EXPECT_EQ(f.at("state").at("directionWindows").at(18), -32768);
}

TEST_F(ScenarioRunnerTest, BadSettingsValueEndsTheProgramBeforeTheScriptRuns) {
    WriteFile(m_dir / "padset.ini", "[TESTTIME]\nAUDIOTIMER=abc\n");
    // The simulator still returns 0: a station that ends itself is a result to be looked at in
    // final.json, not a failure of the tool.
    ASSERT_EQ(Run("0 mode test\n1000 snapshot later\n5000 wait\n"), 0) << m_err.str();
    const Json f = Final();
    EXPECT_EQ(StringsOf(f.at("errors")), std::vector<std::string>{"'abc' is not a valid integer value."});
    EXPECT_FALSE(f.at("windowShown").get<bool>());
    EXPECT_TRUE(f.at("ended").get<bool>());
    // The clock never moved, so none of the script's steps ran, and the snapshot due at 1000 was
    // not written either.
    EXPECT_EQ(f.at("t"), 0);
    EXPECT_FALSE(fs::exists(m_dir / "later.json"));
}

TEST_F(ScenarioRunnerTest, ErrorTextIsEscapedAndReadsBackUnchanged) {
    // A quote, a backslash and a byte above 0x7F all end up in the error box, so the text must
    // pass from Windows-1252 through escaped JSON and back without a change.
    WriteFile(m_dir / "padset.ini", "[TESTTIME]\nLEDTIMER=a\"b\\c\xE9\n");
    ASSERT_EQ(Run("0 wait\n"), 0) << m_err.str();
    const std::string raw = ReadFile(m_dir / "final.json");
    EXPECT_NE(raw.find(R"('a\"b\\c\u00e9' is not a valid integer value.)"), std::string::npos) << raw;
    // The file is plain ASCII text ending in a newline.
    EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](char c) { return c > 0 && c < 0x7F; })) << raw;
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(raw.back(), '\n');
    EXPECT_EQ(StringsOf(Final().at("errors")), std::vector<std::string>{"'a\"b\\c\xE9' is not a valid integer value."});
}

TEST_F(ScenarioRunnerTest, CloseEndsTheRunAtItsTime) {
    ASSERT_EQ(Run("100 close\n5000 snapshot never\n"), 0) << m_err.str();
    const Json f = Final();
    EXPECT_TRUE(f.at("ended").get<bool>());
    EXPECT_TRUE(f.at("windowShown").get<bool>());
    EXPECT_EQ(f.at("t"), 100);
    // The close at 100 ends the run, so steps due later are dropped without an error.
    EXPECT_FALSE(fs::exists(m_dir / "never.json"));
}

TEST_F(ScenarioRunnerTest, RunGoesToTheLastLineWithSnapshotsOnTheWay) {
    ASSERT_EQ(Run("+250 mode free\n"
                  "+0 plug 1 08F5D3A\n"
                  "+10 click start\n"
                  "+10 pad 1 lt=128\n"
                  "1000 snapshot running\n"
                  "2500 regkey SYSTEM\\ControlSet001\\Enum locked\n"),
              0)
        << m_err.str();
    // Taken in the middle of the run: at 1000 the free run is going and the run then continues to
    // the last line.
    const Json snap = ReadJson(m_dir / "running.json");
    EXPECT_EQ(snap.at("t"), 1000);
    EXPECT_FALSE(snap.at("ended").get<bool>());
    EXPECT_EQ(snap.at("controls").at("RadioGroup1").at("itemIndex"), 0);
    EXPECT_EQ(Text(snap.at("controls").at("Button1").at("caption")), "Reset");
    EXPECT_EQ(Text(snap.at("state").at("serial")), "8F5D3A");
    EXPECT_TRUE(snap.at("slots").at(1).at("connected").get<bool>());
    // The trigger value 128 scaled as in the motor test of run_test.cpp: 32768 + 255 = 33023.
    EXPECT_EQ(snap.at("slots").at(1).at("leftMotor"), 128 * 256 + 255);
    // The key is added at 2500, after this snapshot, so the list is still empty. Final state and
    // snapshot together show that each is written from the state at its own time.
    EXPECT_EQ(snap.at("registry"), Json::array());
#ifdef STATION_HAVE_RASTER
    // The eight bytes every PNG file starts with. The picture is written beside the JSON if the
    // build can draw.
    EXPECT_EQ(ReadFile(m_dir / "running.png").substr(0, 8), "\x89PNG\r\n\x1A\n");
#endif

    const Json f = Final();
    EXPECT_EQ(f.at("t"), 2500);
    EXPECT_FALSE(f.at("ended").get<bool>());
    EXPECT_TRUE(f.at("state").at("running").get<bool>());
    // Adding one key creates its parents too, and each level is listed by its full path.
    EXPECT_EQ(StringsOf(f.at("registry")),
              (std::vector<std::string>{"SYSTEM", "SYSTEM\\ControlSet001", "SYSTEM\\ControlSet001\\Enum"}));
}

TEST_F(ScenarioRunnerTest, OutputFolderIsCreatedWhenMissing) {
    // Neither of the two levels exists, so the simulator has to create the parent as well.
    const fs::path out = m_dir / "results" / "unit1";
    ASSERT_EQ(Run("0 snapshot idle\n", {"--out", out.string()}), 0) << m_err.str();
    EXPECT_TRUE(fs::exists(out / "idle.json"));
    EXPECT_TRUE(fs::exists(out / "final.json"));
    EXPECT_FALSE(fs::exists(m_dir / "final.json"));
}

TEST_F(ScenarioRunnerTest, InvalidScriptRunsNothingAndWritesNothing) {
    const fs::path out = m_dir / "out";
    EXPECT_EQ(Run("0 mode free\n100 click strat\n", {"--out", out.string()}), 2);
    // Lines are counted from 1, and the full text is compared, so nothing else may be printed.
    EXPECT_EQ(m_err.str(), "line 2: click needs 'start' or 'button2', not 'strat'\n");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(m_dir / "final.json"));
}

TEST_F(ScenarioRunnerTest, BadCommandLinesExitWith2AndWriteNothing) {
    WriteFile(m_dir / "ok.txt", "0 wait\n");
    const std::string script = (m_dir / "ok.txt").string();
    const std::string dir = m_dir.string();
    struct Case {
        std::vector<std::string> args;
        std::string message;  // the first line of what is written to the error stream
    };
    // Options are checked in several ways: "--out" followed by "--dir" counts as having no value,
    // 2011-02-29 has the right form but is no real day, and a folder given as SCRIPT counts as
    // unreadable.
    const std::vector<Case> cases = {
        {{}, "station-sim: no SCRIPT given"},
        {{script, "--dir", dir, "--verbose"}, "station-sim: unknown option '--verbose'"},
        {{script, "--dir"}, "station-sim: --dir needs a value"},
        {{script, "--out", "--dir", dir}, "station-sim: --out needs a value"},
        {{script, "--dir", dir, "--dir", dir}, "station-sim: --dir is given twice"},
        {{script, script, "--dir", dir}, "station-sim: unexpected argument '" + script + "' (give one SCRIPT)"},
        {{script, "--dir", dir, "--start"}, "station-sim: --start needs a value"},
        {{script, "--dir", dir, "--start", "2011-02-29T09:05:00"},
         "station-sim: --start '2011-02-29T09:05:00' is not a real date and time of the form YYYY-MM-DDTHH:MM:SS "
         "(for example 2011-03-07T09:05:00)"},
        {{script, "--dir", dir, "--start", "2011-03-07 09:05:00"},
         "station-sim: --start '2011-03-07 09:05:00' is not a real date and time of the form YYYY-MM-DDTHH:MM:SS "
         "(for example 2011-03-07T09:05:00)"},
        {{(m_dir / "missing.txt").string(), "--dir", dir},
         "station-sim: cannot read the script '" + (m_dir / "missing.txt").string() + "'"},
        {{dir, "--dir", dir}, "station-sim: cannot read the script '" + dir + "'"},
        {{script, "--dir", (m_dir / "nowhere").string()},
         "station-sim: the working directory '" + (m_dir / "nowhere").string() + "' does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(RunArgs(c.args), 2);
        const std::string err = m_err.str();
        EXPECT_EQ(err.substr(0, err.find('\n')), c.message);
        // All cases share this folder, so one that wrote the file would make the later ones fail
        // too.
        EXPECT_FALSE(fs::exists(m_dir / "final.json"));
    }
}

TEST(StartTimeTest, OnlyRealDatesAndTimesOfTheExactFormAreTaken) {
    struct Case {
        const char* text;
        bool valid;
        std::uint16_t dayOfWeek = 0;  // 0 Sunday
    };
    // 1900 has no 29 February but 2000 has, as a century must be divisible by 400 to be a leap
    // year. Years run from 1601, where Windows file time begins, to 9999. "+011" is refused
    // although a lenient number reader would take the sign.
    const Case cases[] = {
        {"2011-03-07T09:05:00", true, 1},
        {"2012-02-29T23:59:59", true, 3},
        {"2000-02-29T00:00:00", true, 2},
        {"1601-01-01T00:00:00", true, 1},
        {"9999-12-31T23:59:59", true, 5},
        {"1900-02-29T00:00:00", false},
        {"2011-02-29T00:00:00", false},
        {"2011-04-31T00:00:00", false},
        {"2011-00-07T09:05:00", false},
        {"2011-13-07T09:05:00", false},
        {"2011-03-00T09:05:00", false},
        {"2011-03-07T24:00:00", false},
        {"2011-03-07T09:60:00", false},
        {"2011-03-07T09:05:60", false},
        {"1600-12-31T23:59:59", false},
        {"2011-3-7T9:5:0", false},
        {"2011-03-07T09:05", false},
        {"2011-03-07T09:05:00Z", false},
        {"2011-03-07t09:05:00", false},
        {"+011-03-07T09:05:00", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto t = ParseStartTime(c.text);
        // ASSERT, because t is dereferenced below whenever the case is valid.
        ASSERT_EQ(t.has_value(), c.valid);
        if (!t) continue;
        // The text holds no weekday, so it must be worked out from the date: 2011-03-07 was a
        // Monday, 1.
        EXPECT_EQ(t->wDayOfWeek, c.dayOfWeek);
        const std::string text = c.text;
        EXPECT_EQ(t->wYear, std::stoi(text.substr(0, 4)));
        EXPECT_EQ(t->wMonth, std::stoi(text.substr(5, 2)));
        EXPECT_EQ(t->wDay, std::stoi(text.substr(8, 2)));
        EXPECT_EQ(t->wHour, std::stoi(text.substr(11, 2)));
        EXPECT_EQ(t->wMinute, std::stoi(text.substr(14, 2)));
        EXPECT_EQ(t->wSecond, std::stoi(text.substr(17, 2)));
        EXPECT_EQ(t->wMilliseconds, 0);
    }
}

TEST(StateTextTest, Windows1252IsWrittenAsPlainAsciiAndReadsBack) {
    struct Case {
        std::string text;
        std::string json;
    };
    // 0x80 and 0x9F are characters with code points of their own, U+20AC and U+0178. 0x81 is
    // unassigned in Windows-1252 and passes as U+0081, so that it can be read back. The text with
    // a zero byte needs its length of 4, or it would end at once.
    const Case cases[] = {
        {"SN: 8F5D3A", R"("SN: 8F5D3A")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\station", R"("C:\\station")"},
        {"a\r\nb\tc\b\f", R"("a\r\nb\tc\b\f")"},
        {std::string("\x00\x01\x1F\x7F", 4), R"("\u0000\u0001\u001f\u007f")"},
        {"\x80\x9F\x81", R"("\u20ac\u0178\u0081")"},
        {"\xA0\xE9\xFF", R"("\u00a0\u00e9\u00ff")"},
        {"", R"("")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // As StateJson writes a string.
        EXPECT_EQ(nlohmann::ordered_json(Windows1252ToUtf8(c.text)).dump(2, ' ', true), c.json);
        EXPECT_EQ(Utf8ToWindows1252(Json::parse(c.json).get<std::string>()), c.text);
    }
    std::string everyByte;
    // The counter is an int because an 8-bit one would wrap before reaching 256 and never end the
    // loop.
    for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
    EXPECT_EQ(Utf8ToWindows1252(Windows1252ToUtf8(everyByte)), everyByte);
}

TEST(StateTextTest, WhatWindows1252CannotHoldReadsAsQuestionMarks) {
    struct Case {
        const char* name;
        std::string utf8;
        std::string text;
    };
    // A valid character the code page lacks gives one question mark, whatever its length in bytes.
    // Bytes that are not valid UTF-8 give one each, so the cut-off E2 82 gives two. U+0080 and
    // U+009F are replaced because their byte values stand for other characters. "\xFF" is a
    // separate literal, or the a after it would be read as a hex digit.
    const Case cases[] = {
        {"OutsideTheCodePage", "\xE4\xB8\xAD|\xF0\x9F\x98\x80", "?|?"},
        {"C1ThatWindows1252Replaces", "\xC2\x80\xC2\x9F", "??"},
        {"NotUtf8", "\xFF" "a\xE9", "?a?"},
        {"CutShort", "ok\xE2\x82", "ok??"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToWindows1252(c.utf8), c.text);
    }
}

}  // namespace
}  // namespace station::sim
