// A fresh working folder for a test or benchmark, removed with everything in
// it afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace station::testing {

// Makes a new directory under the system's temporary path on construction and deletes that tree on
// destruction; in between, Write, Read and Exists take names relative to it.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "station-test") {
        std::random_device rd;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const auto candidate = std::filesystem::temp_directory_path() /
                                   (std::string(prefix) + "-" + std::to_string(rd()) + std::to_string(rd()));
            // create_directory returns false when the folder already exists, so a folder that was
            // there before is not adopted and the next attempt draws new numbers.
            if (std::filesystem::create_directory(candidate)) {
                m_path = candidate;
                return;
            }
        }
        throw std::runtime_error("cannot create a temporary folder");
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload reports a failure through ec instead of throwing out of the
        // destructor.
        std::filesystem::remove_all(m_path, ec);
    }
    // A copy would delete the folder while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    void Write(const std::string& name, std::string_view content) const {
        std::ofstream(m_path / name, std::ios::binary | std::ios::trunc) << content;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(m_path / name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(m_path / name); }

private:
    std::filesystem::path m_path;
};

}  // namespace station::testing
