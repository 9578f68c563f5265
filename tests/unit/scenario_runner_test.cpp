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

#include "platform/sim/state_json.h"
#include "json_reader.h"

namespace station::sim {
namespace {

namespace fs = std::filesystem;

using testjson::Json;
using testjson::JsonReader;


std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

Json ReadJson(const fs::path& path) {
    EXPECT_TRUE(fs::exists(path)) << path;
    return JsonReader(ReadFile(path)).ReadDocument();
}

std::vector<std::string> StringsOf(const Json& array) {
    std::vector<std::string> out;
    for (const Json& item : array.items) out.push_back(item.text);
    return out;
}

class ScenarioRunnerTest : public testing::Test {
protected:
    void SetUp() override {
        // A new folder of its own (mkdtemp is POSIX only).
        for (int attempt = 0; m_dir.empty() && attempt < 100; ++attempt) {
            const fs::path dir = fs::temp_directory_path() /
                                 ("station-sim-test-" + std::to_string(std::random_device{}()));
            if (fs::create_directory(dir)) m_dir = dir;
        }
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // Runs station-sim with the script in DIR and the given arguments after it.
    int Run(const std::string& script, std::vector<std::string> args = {}) {
        WriteFile(m_dir / "script.txt", script);
        args.insert(args.begin(), (m_dir / "script.txt").string());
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
        argv.push_back(nullptr);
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
    EXPECT_EQ(f["t"].number, 0);
    EXPECT_FALSE(f["ended"].boolean);
    EXPECT_TRUE(f["windowShown"].boolean);
    EXPECT_TRUE(f["errors"].items.empty());
    const Json& st = f["state"];
    EXPECT_EQ(st["mode"].number, 0);
    EXPECT_FALSE(st["running"].boolean);
    EXPECT_EQ(st["ledSeconds"].number, 50);
    EXPECT_EQ(st["buttonSeconds"].number, 30);
    EXPECT_EQ(st["vibrationSeconds"].number, 5);
    EXPECT_EQ(st["audioSeconds"].number, 5);
    ASSERT_EQ(st["directionWindows"].items.size(), 64u);
    for (const Json& bound : st["directionWindows"].items) EXPECT_EQ(bound.number, 0);
    EXPECT_EQ(st["checklist"].items.size(), 32u);
    EXPECT_EQ(st["leftSweep"].items.size(), 8u);
    EXPECT_EQ(st["rightSweep"].items.size(), 8u);

    const Json& c = f["controls"];
    EXPECT_EQ(c["RadioGroup1"]["itemIndex"].number, -1);
    EXPECT_EQ(c["Button1"]["caption"].text, "Start");
    EXPECT_FALSE(c["Button1"]["enabled"].boolean);
    EXPECT_EQ(c["Button1"]["tag"].number, 0);
    EXPECT_FALSE(c["CheckBox1"]["visible"].boolean);
    EXPECT_TRUE(c["CheckBox1"]["checked"].boolean);
    EXPECT_EQ(c["CheckBox1"]["caption"].text, "Check  S/N");
    for (const char* name : {"Label1", "Label2", "Label3", "Label4", "Label5", "Panel1", "Panel2", "Panel3", "Panel4",
                             "Panel5"}) {
        EXPECT_FALSE(c[name]["visible"].boolean) << name;
    }
    EXPECT_EQ(c["Label1"]["fontColor"].text, "clBlue");
    EXPECT_EQ(c["Panel1"]["color"].text, "clBlack");
    EXPECT_EQ(c["Panel1"]["fontColor"].text, "clGreen");
    EXPECT_EQ(c["Panel5"]["color"].text, "clCream");
    EXPECT_FALSE(c["Timer2"]["enabled"].boolean);
    // Each control carries exactly the fields that apply to it.
    EXPECT_FALSE(c["Label1"].Has("enabled"));
    EXPECT_FALSE(c["Timer2"].Has("visible"));
    EXPECT_FALSE(c["RadioGroup1"].Has("checked"));

    ASSERT_EQ(f["slots"].items.size(), 4u);
    for (const Json& slot : f["slots"].items) {
        EXPECT_FALSE(slot["connected"].boolean);
        for (const char* key : {"open", "running", "blocksMoved", "nextCaptureOffset", "nextRenderOffset"}) {
            EXPECT_TRUE(slot["audio"].Has(key)) << key;
        }
    }
    EXPECT_FALSE(f["devicesOpen"].boolean);
    EXPECT_EQ(f["purges"].number, 0);
    EXPECT_TRUE(f["registry"].items.empty());
    EXPECT_TRUE(f["started"].items.empty());
}

TEST_F(ScenarioRunnerTest, StartUpReadsPadsetIniOfTheWorkingDirectory) {
    WriteFile(m_dir / "padset.ini", "[testtime]\r\nledtimer = 20\r\n[3DVR]\r\nL_LEFT_MIN_X=-32768\r\n");
    ASSERT_EQ(Run("0 wait\n"), 0) << m_err.str();
    const Json f = Final();
    EXPECT_TRUE(f["windowShown"].boolean);
    EXPECT_EQ(f["state"]["ledSeconds"].number, 20);
    EXPECT_EQ(f["state"]["buttonSeconds"].number, 30);
    // L_LEFT_MIN_X: stick 0, bound MIN_X (2), direction LEFT (2) -> 0 * 32 + 2 * 8 + 2.
    EXPECT_EQ(f["state"]["directionWindows"][18].number, -32768);
}

TEST_F(ScenarioRunnerTest, BadSettingsValueEndsTheProgramBeforeTheScriptRuns) {
    WriteFile(m_dir / "padset.ini", "[TESTTIME]\nAUDIOTIMER=abc\n");
    ASSERT_EQ(Run("0 mode test\n1000 snapshot later\n5000 wait\n"), 0) << m_err.str();
    const Json f = Final();
    EXPECT_EQ(StringsOf(f["errors"]), std::vector<std::string>{"'abc' is not a valid integer value."});
    EXPECT_FALSE(f["windowShown"].boolean);
    EXPECT_TRUE(f["ended"].boolean);
    EXPECT_EQ(f["t"].number, 0);
    EXPECT_FALSE(fs::exists(m_dir / "later.json"));
}

TEST_F(ScenarioRunnerTest, ErrorTextIsEscapedAndReadsBackUnchanged) {
    WriteFile(m_dir / "padset.ini", "[TESTTIME]\nLEDTIMER=a\"b\\c\xE9\n");
    ASSERT_EQ(Run("0 wait\n"), 0) << m_err.str();
    const std::string raw = ReadFile(m_dir / "final.json");
    EXPECT_NE(raw.find(R"('a\"b\\c\u00E9' is not a valid integer value.)"), std::string::npos) << raw;
    EXPECT_EQ(StringsOf(Final()["errors"]), std::vector<std::string>{"'a\"b\\c\xE9' is not a valid integer value."});
}

TEST_F(ScenarioRunnerTest, CloseEndsTheRunAtItsTime) {
    ASSERT_EQ(Run("100 close\n5000 snapshot never\n"), 0) << m_err.str();
    const Json f = Final();
    EXPECT_TRUE(f["ended"].boolean);
    EXPECT_TRUE(f["windowShown"].boolean);
    EXPECT_EQ(f["t"].number, 100);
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
    const Json snap = ReadJson(m_dir / "running.json");
    EXPECT_EQ(snap["t"].number, 1000);
    EXPECT_FALSE(snap["ended"].boolean);
    EXPECT_EQ(snap["controls"]["RadioGroup1"]["itemIndex"].number, 0);
    EXPECT_EQ(snap["controls"]["Button1"]["caption"].text, "Reset");
    EXPECT_EQ(snap["state"]["serial"].text, "8F5D3A");
    EXPECT_TRUE(snap["slots"][1]["connected"].boolean);
    EXPECT_EQ(snap["slots"][1]["leftMotor"].number, 128 * 256 + 255);
    EXPECT_TRUE(snap["registry"].items.empty());
#ifdef STATION_HAVE_RASTER
    EXPECT_EQ(ReadFile(m_dir / "running.png").substr(0, 8), "\x89PNG\r\n\x1A\n");
#endif

    const Json f = Final();
    EXPECT_EQ(f["t"].number, 2500);
    EXPECT_FALSE(f["ended"].boolean);
    EXPECT_TRUE(f["state"]["running"].boolean);
    EXPECT_EQ(StringsOf(f["registry"]),
              (std::vector<std::string>{"SYSTEM", "SYSTEM\\ControlSet001", "SYSTEM\\ControlSet001\\Enum"}));
}

TEST_F(ScenarioRunnerTest, OutputFolderIsCreatedWhenMissing) {
    const fs::path out = m_dir / "results" / "unit1";
    ASSERT_EQ(Run("0 snapshot idle\n", {"--out", out.string()}), 0) << m_err.str();
    EXPECT_TRUE(fs::exists(out / "idle.json"));
    EXPECT_TRUE(fs::exists(out / "final.json"));
    EXPECT_FALSE(fs::exists(m_dir / "final.json"));
}

TEST_F(ScenarioRunnerTest, InvalidScriptRunsNothingAndWritesNothing) {
    const fs::path out = m_dir / "out";
    EXPECT_EQ(Run("0 mode free\n100 click strat\n", {"--out", out.string()}), 2);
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
        EXPECT_FALSE(fs::exists(m_dir / "final.json"));
    }
}

TEST(StartTimeTest, OnlyRealDatesAndTimesOfTheExactFormAreTaken) {
    struct Case {
        const char* text;
        bool valid;
        std::uint16_t dayOfWeek = 0;  // 0 Sunday
    };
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
        ASSERT_EQ(t.has_value(), c.valid);
        if (!t) continue;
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

TEST(JsonStringTest, EscapesToPlainAsciiByWindows1252) {
    struct Case {
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        {"SN: 8F5D3A", R"("SN: 8F5D3A")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\station", R"("C:\\station")"},
        {"a\r\nb\tc\b\f", R"("a\r\nb\tc\b\f")"},
        {std::string("\x00\x01\x1F\x7F", 4), R"("\u0000\u0001\u001F\u007F")"},
        {"\x80\x9F\x81", R"("\u20AC\u0178\u0081")"},
        {"\xA0\xE9\xFF", R"("\u00A0\u00E9\u00FF")"},
        {"", R"("")"},
    };
    for (const Case& c : cases) EXPECT_EQ(JsonString(c.text), c.json);
}

}  // namespace
}  // namespace station::sim
