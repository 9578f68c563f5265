// Every script in tests/scenarios run through station-sim, checked against
// the expectations written in its own comments:
//   # file NAME = TEXT            a file put in the working directory first
//                                 (\r, \n, \t and \\ escapes in TEXT)
//   # expect SNAPSHOT PATH = JSON  a field of SNAPSHOT.json ("final" for final.json);
//                                 PATH is dotted, with [i] for array elements and
//                                 .length for an array's size
//   # expect-report LINE = TEXT   line LINE (0 = header) of Tarvotestreport.csv
// Strings are compared as they are, without JSON escapes. A script without
// expectations is skipped here (it has a test of its own).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/sim/scenario_runner.h"
#include "platform/sim/state_json.h"
#include "report/report.h"
#include "support/temp_dir.h"

namespace station::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Binary mode keeps \r\n as it is in the file. A file that cannot be opened reads as an empty
// string.
std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept.
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char c = s[++i];
            out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    const auto e = s.find_last_not_of(" \t\r");
    // The trailing \r of a CRLF script goes as well. For a line that is just "\r", b is 0 and e is
    // npos, so e - b + 1 wraps round to 0 and the result is empty.
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The value at a path, written back as compact JSON for comparison; strings
// as the station's 8-bit text, without escapes.
std::string Render(const Json& j) {
    switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return j.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer: return std::to_string(j.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(j.get<std::uint64_t>());
    // Quotes are put around the text but none inside it are escaped, so an expectation is written
    // as "Start", with its quotes.
    case Json::value_t::string: return "\"" + Utf8ToWindows1252(j.get<std::string>()) + "\"";
    case Json::value_t::array: {
        std::string out = "[";
        for (std::size_t i = 0; i < j.size(); ++i) out += (i ? "," : "") + Render(j[i]);
        return out + "]";
    }
    // An object has no comparable form here; an expectation has to name a field inside it.
    case Json::value_t::object: return "{...}";
    default: return "<not an integer: " + j.dump() + ">";  // the state files hold whole numbers only
    }
}

// Walks down from the root one dotted part at a time. A path that leads nowhere gives a text in
// angle brackets in place of an exception, so the failed comparison shows which path was wrong.
std::string Lookup(const Json& root, const std::string& path) {
    const Json* node = &root;
    // Splits a part into its name and its indices: slots[1] gives "slots" and "[1]". Several
    // indices in a row are allowed, for arrays within arrays.
    static const std::regex part(R"(([A-Za-z0-9_]+)((\[\d+\])*))");
    std::stringstream parts(path);
    std::string name;
    while (std::getline(parts, name, '.')) {
        std::smatch m;
        if (!std::regex_match(name, m, part)) return "<bad path " + path + ">";
        // The size is given just for arrays; on an object, "length" is looked up like any other
        // key.
        if (m[1] == "length" && node->is_array()) return std::to_string(node->size());
        if (!node->is_object() || !node->contains(m[1].str())) return "<no " + path + ">";
        node = &node->at(m[1].str());
        // The iterator below points into this string, so it needs a variable that lives as long as
        // the loop.
        std::string indices = m[2];
        static const std::regex index(R"(\[(\d+)\])");
        for (std::sregex_iterator it(indices.begin(), indices.end(), index), end; it != end; ++it) {
            const std::size_t i = std::stoul((*it)[1]);
            if (!node->is_array() || i >= node->size()) return "<no " + path + ">";
            node = &node->at(i);
        }
    }
    return Render(*node);
}

// Called while googletest registers the tests, so a new .sim file in the folder becomes a test
// without a change here. Directory order is unspecified, hence the sort.
std::vector<fs::path> Scripts() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(STATION_SCENARIO_DIR)) {
        if (e.path().extension() == ".sim") out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

class ScenarioFileTest : public ::testing::TestWithParam<fs::path> {};

// Reads the comments of the script first, creating its files and collecting its expectations, then
// runs the simulator once and compares what it wrote.
TEST_P(ScenarioFileTest, MeetsItsExpectations) {
    const fs::path script = GetParam();
    const TempDir temp("station-scenario");
    const fs::path& dir = temp.path();
    struct Expect {
        std::string snapshot, path, value;
        int line;
    };
    std::vector<Expect> expects;
    std::vector<std::pair<std::size_t, std::string>> reportLines;
    std::istringstream lines(ReadText(script));
    std::string line;
    int number = 0;
    static const std::regex file(R"(#\s*file\s+(\S+)\s*=\s?(.*))");
    // The blank required after "expect" keeps an expect-report line from matching here. Blanks
    // after the = are dropped, whereas the file and report forms drop at most one, so their text
    // may begin with blanks.
    static const std::regex expect(R"(#\s*expect\s+(\S+)\s+(\S+)\s*=\s*(.*))");
    static const std::regex reportLine(R"(#\s*expect-report\s+(\d+)\s*=\s?(.*))");
    while (std::getline(lines, line)) {
        ++number;
        std::smatch m;
        // Needed for CRLF scripts, since the dot in these expressions does not match \r. It also
        // cuts blanks at the end of an expected text.
        line = Trim(line);
        if (std::regex_match(line, m, file)) {
            // The temporary stream is closed at the end of this statement, so the file is complete
            // before the simulator starts.
            std::ofstream(dir / m[1].str(), std::ios::binary) << Unescape(m[2]);
        } else if (std::regex_match(line, m, expect)) {
            expects.push_back({m[1], m[2], Trim(m[3]), number});
        } else if (std::regex_match(line, m, reportLine)) {
            reportLines.emplace_back(std::stoul(m[1]), Unescape(m[2]));
        }
    }
    if (expects.empty() && reportLines.empty()) GTEST_SKIP() << script.filename().string() << " is checked by its own test";

    std::vector<std::string> args = {"station-sim", script.string(), "--dir", dir.string()};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must not change or go away before
    // RunScenario returns.
    for (std::string& a : args) argv.push_back(a.data());
    std::ostringstream err;
    ASSERT_EQ(sim::RunScenario(static_cast<int>(argv.size()), argv.data(), err), 0) << err.str();

    std::map<std::string, Json> snapshots;
    for (const Expect& e : expects) {
        // Several expectations usually share a snapshot, so each is parsed once. If the script
        // never wrote it, the text is empty and parse throws, which fails the test.
        if (!snapshots.count(e.snapshot)) {
            snapshots[e.snapshot] = Json::parse(ReadText(dir / (e.snapshot + ".json")));
        }
        EXPECT_EQ(Lookup(snapshots[e.snapshot], e.path), e.value)
            << script.filename().string() << ":" << e.line << " " << e.snapshot << " " << e.path;
    }
    const auto report = SplitReportLines(ReadText(dir / "Tarvotestreport.csv"));
    for (const auto& [index, text] : reportLines) {
        // ASSERT, because the next line indexes the report with this number.
        ASSERT_LT(index, report.size()) << script.filename().string();
        EXPECT_EQ(report[index], text) << script.filename().string() << " report line " << index;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioFileTest, ::testing::ValuesIn(Scripts()),
                         [](const ::testing::TestParamInfo<fs::path>& info) {
                             std::string name = info.param.stem().string();
                             for (char& c : name) {
                                 // googletest allows letters, digits and underscores in these
                                 // names, so a-b becomes a_b. Two scripts must therefore differ in
                                 // more than their punctuation.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace station::testing
