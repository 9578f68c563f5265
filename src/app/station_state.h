// The window's own state: one instance, everything zero, false or empty at start.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/win_types.h"

namespace station {

// These enums are unscoped with a 32-bit base, so their values go straight into the int32 fields
// of StationState; going back from a field to an enum needs a cast.
enum Mode : std::int32_t { kNoMode = 0, kFreeMode = 1, kTestMode = 2 };

// Values 1 to 4 follow the order of the four time settings. StationState::stage starts at 0, which
// no enumerator names, so code that switches on it has to allow for that.
enum Stage : std::int32_t {
    kStageLed = 1,
    kStageButtons = 2,
    kStageVibration = 3,
    kStageAudio = 4,
    kStageVerdict = 5,
    kStageReportWritten = 6,
    kStageFinished = 7,
    kStageFreeRun = 8,
    kStageUnplugged = 255,
};

enum Answer : std::int32_t { kNoAnswer = 0, kAnswerYes = 1, kAnswerNo = 2 };

constexpr int kChecklistItems = 32;
constexpr int kSweepLevels = 8;
// 2 sticks x 8 directions x 4 bounds = 64, one per window key.
constexpr int kDirectionBounds = 64;

// Assigning a fresh StationState also clears the windows and times that LoadSettings filled, so
// they would have to be read again.
struct StationState {
    // Runs and the service loop.
    std::int32_t mode = kNoMode;
    bool running = false;
    bool loopActive = false;
    bool quitLoop = false;
    std::array<Handle, 4> waitEvents{};

    // Controller slots.
    bool headsetSeen = false;

    // Settings.
    std::array<std::int32_t, kDirectionBounds> directionWindows{};
    std::int32_t ledSeconds = 0;
    std::int32_t buttonSeconds = 0;
    std::int32_t vibrationSeconds = 0;
    std::int32_t audioSeconds = 0;

    // Checklist and answers.
    std::array<bool, kChecklistItems> checklist{};
    std::array<std::int32_t, kSweepLevels> leftSweep{};
    std::array<std::int32_t, kSweepLevels> rightSweep{};
    std::int32_t ledAnswer = kNoAnswer;
    std::int32_t vibrationAnswer = kNoAnswer;
    std::int32_t audioAnswer = kNoAnswer;

    // Stages.
    std::int32_t stage = 0;
    std::int32_t countdown = 0;
    bool buttonsPassed = false;

    std::string serial;
    bool repeatSerial = false;
};

}  // namespace station
