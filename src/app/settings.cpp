#include "app/settings.h"

#include <stdexcept>

#include "format/profile_reader.h"
#include "measure/sha256.h"
#include "platform/system.h"

namespace station {

const std::array<SettingsKey, 68>& SettingsKeys() {
    static const std::array<SettingsKey, 68> keys = [] {
        std::array<SettingsKey, 68> k;
        std::size_t i = 0;
        for (int s = 0; s < 2; ++s) {
            for (int d = 0; d < 8; ++d) {
                for (int b = 0; b < 4; ++b) {
                    k[i++] = {kWindowsSection, std::string(s == 0 ? "L_" : "R_") + kDirectionNames[d] + "_" + kBoundNames[b],
                              "0"};
                }
            }
        }
        k[i++] = {kTimesSection, "LEDTIMER", "50"};
        k[i++] = {kTimesSection, "BUTTONTIMER", "30"};
        k[i++] = {kTimesSection, "VIBRATIONTIMER", "5"};
        k[i++] = {kTimesSection, "AUDIOTIMER", "5"};
        return k;
    }();
    return keys;
}

void LoadSettings(Profile& profile, FileSystem& files, StationState& st) {
    const std::string path = files.WorkingPath(kSettingsFileName);
    // A missing file gives the defaults; one that exists but cannot be read
    // (a folder, a FIFO, no permission) must not: all-zero windows would
    // pass every stick direction without the stick being moved.
    try {
        const std::optional<std::string> bytes = files.ReadWholeFile(path);
        // The unit records name the settings they were judged under.
        st.settingsSha256 = bytes ? std::optional(Sha256Hex(*bytes)) : std::nullopt;
    } catch (const FileError& e) {
        throw std::runtime_error(e.what());  // names the file, the operation and the reason
    }
    std::int32_t* const timeFields[4] = {&st.ledSeconds, &st.buttonSeconds, &st.vibrationSeconds, &st.audioSeconds};
    const auto& keys = SettingsKeys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        char buffer[256] = {};
        profile.GetPrivateProfileStringA(keys[i].section.c_str(), keys[i].key.c_str(),
                                                    keys[i].defaultValue.c_str(), buffer, sizeof buffer, path);
        std::int32_t value = 0;
        if (!TryParseInt32(buffer, value)) throw std::runtime_error(InvalidIntegerMessage(buffer));
        if (i < 64) {
            // Key i is stick i / 32, direction (i % 32) / 4, bound i % 4.
            const int stick = static_cast<int>(i / 32);
            const int direction = static_cast<int>((i % 32) / 4);
            const int bound = static_cast<int>(i % 4);
            st.directionWindows[static_cast<std::size_t>(WindowElement(stick, bound, direction))] = value;
        } else {
            *timeFields[i - 64] = value;
        }
    }
    // The station's name for its unit records (optional).
    char name[256] = {};
    profile.GetPrivateProfileStringA(kStationSection, "NAME", "", name, sizeof name, path);
    st.stationName = name;
}

}  // namespace station
