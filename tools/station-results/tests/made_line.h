// The working folders of the two stations of a line, as make_line.sh makes
// them from station-sim sessions: taken from $STATION_RESULTS_LINE (made
// once by ctest before the tests) or else made once per test program. Each
// test works on its own copy.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace results::testing {

inline const std::filesystem::path& MadeLine() {
    static const std::filesystem::path line = [] {
        const char* made = std::getenv("STATION_RESULTS_LINE");
        if (made && *made && std::filesystem::is_directory(std::filesystem::path(made) / "st1")) {
            return std::filesystem::path(made);
        }
        static station::testing::TempDir dir("station-results-line");
        const std::filesystem::path out = dir.path() / "line";
        const std::string command = "bash '" + std::string(STATION_RESULTS_MAKE_LINE) + "' '" +
                                    std::string(STATION_SIM_PROGRAM) + "' '" + out.string() + "'";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("make_line.sh failed: " + command);
        return out;
    }();
    return line;
}

// A copy of both stations' folders as `to`/st1 and `to`/st2, with their
// modification times (the live reports' year comes from them).
inline std::filesystem::path CopyOfLine(const std::filesystem::path& to) {
    std::filesystem::create_directories(to);
    const std::filesystem::path& from = MadeLine();
    const std::string command =
        "cp -a '" + (from / "st1").string() + "' '" + (from / "st2").string() + "' '" + to.string() + "/'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot copy the line: " + command);
    return to;
}

}  // namespace results::testing
