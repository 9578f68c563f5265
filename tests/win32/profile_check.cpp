// The station's own private-profile reader against the Windows profile
// adapter, which is the system's GetPrivateProfileStringA for every file
// without a UTF-8 byte-order mark, row by row over the reader's table of
// awkward files (tests/unit/profile_reader_test.cpp, included here so that
// both use the very same rows). Rows whose comment there begins "Unsettled" (the rule
// is not settled) or "Wine differs" (Wine's call is known to answer
// otherwise than Windows') are named in STATION_UNSETTLED_PROFILE_CASES by
// the build; a difference there is reported, not failed.
#include "../unit/profile_reader_test.cpp"

#include <set>
#include <sstream>

#include "platform/win32/win32_system.h"

#include "platform/win32/win32_headers.h"

namespace station {
namespace {

std::set<std::string> UnsettledRows() {
    std::set<std::string> names;
    std::istringstream list(STATION_UNSETTLED_PROFILE_CASES);
    for (std::string name; std::getline(list, name, ',');) {
        if (!name.empty()) names.insert(name);
    }
    return names;
}

std::string ScratchDirectory() {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    std::string dir = std::string(temp) + "station profiles " + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

class RealProfileCall : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(RealProfileCall, GivesWhatTheStationsReaderGives) {
    const ProfileCase& c = GetParam();
    static const std::string directory = ScratchDirectory();
    // A full path: a bare file name would be looked for in the Windows folder.
    const std::string path = directory + "\\" + c.name + ".ini";
    DeleteFileA(path.c_str());
    if (c.file) {
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file, c.file->data(), static_cast<DWORD>(c.file->size()), &written, nullptr));
        CloseHandle(file);
    }

    std::vector<char> buffer(c.bufferSize + 64, '\0');
    win32::Win32Profile profile;
    const std::uint32_t copied =
        profile.GetPrivateProfileStringA(c.section.c_str(), c.key.c_str(), c.defaultValue.c_str(), buffer.data(),
                                         static_cast<std::uint32_t>(c.bufferSize), path);
    const std::string real(buffer.data());
    const std::string ours = ReadProfileString(c.file, c.section, c.key, c.defaultValue, c.bufferSize);

    if (UnsettledRows().count(c.name)) {
        if (real != ours) {
            std::printf("[   NOTE   ] row %s (marked): the station's reader gives \"%s\", the system \"%s\"\n",
                        c.name.c_str(), ours.c_str(), real.c_str());
        }
        return;
    }
    EXPECT_EQ(real, ours) << "the system's call and the station's reader differ";
    EXPECT_EQ(copied, real.size()) << "the call's result counts the characters it copied";
    // Nothing is written beyond the buffer the call was given.
    for (std::size_t i = std::max<std::size_t>(c.bufferSize, 1); i < buffer.size(); ++i) {
        ASSERT_EQ(buffer[i], '\0') << "byte " << i << " beyond the buffer was written";
    }
}

INSTANTIATE_TEST_SUITE_P(AwkwardFiles, RealProfileCall, ::testing::ValuesIn(ProfileReaderCases()),
                         [](const ::testing::TestParamInfo<ProfileCase>& info) { return info.param.name; });

}  // namespace
}  // namespace station
