// The station's own state: one instance, everything zero, false or empty at
// start. Every module may read and write the parts it is handed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/win_types.h"

namespace station {

enum Mode : std::int32_t { kNoMode = 0, kFreeMode = 1, kTestMode = 2 };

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
constexpr int kDirectionBounds = 64;

// Direction d of stick s (L = 0, R = 1) and bound kind b (MAX_X = 0, MAX_Y = 1,
// MIN_X = 2, MIN_Y = 3) live at element s * 32 + b * 8 + d of directionWindows.
enum Direction { kTop, kBottom, kLeft, kRight, kLeftTop, kRightTop, kLeftBottom, kRightBottom };
enum BoundKind { kMaxX, kMaxY, kMinX, kMinY };
constexpr const char* kDirectionNames[8] = {"TOP", "BOTTOM", "LEFT", "RIGHT",
                                            "LEFT_TOP", "RIGHT_TOP", "LEFT_BOTTOM", "RIGHT_BOTTOM"};
constexpr const char* kBoundNames[4] = {"MAX_X", "MAX_Y", "MIN_X", "MIN_Y"};
constexpr int kStickLeft = 0;
constexpr int kStickRight = 1;

constexpr int WindowElement(int stick, int bound, int direction) { return stick * 32 + bound * 8 + direction; }

struct StationState {
    // Runs and the service loop.
    std::int32_t mode = kNoMode;
    bool running = false;
    bool loopActive = false;
    bool quitLoop = false;
    std::array<Handle, 4> waitEvents{};
    // The headset audio failed and ended the run's loop: the run stays in
    // progress, but nothing is polled or judged and the stage clock holds
    // until Reset.
    bool stalled = false;

    // Controller slots.
    bool headsetSeen = false;

    // Settings.
    std::array<std::int32_t, kDirectionBounds> directionWindows{};
    std::int32_t ledSeconds = 0;
    std::int32_t buttonSeconds = 0;
    std::int32_t vibrationSeconds = 0;
    std::int32_t audioSeconds = 0;
    std::optional<std::string> settingsSha256;  // of the settings file's bytes as read; none without the file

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
    bool verdictQueued = false;  // the armed unit's report line has been queued

    std::string serial;
    std::string stationName;  // [STATION] NAME, else the computer's name
    bool repeatSerial = false;
};

}  // namespace station
