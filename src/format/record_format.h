// The names of a unit record's fields (one JSON object a line of
// Tarvotestreport.jsonl, described in docs/records.md). The station writes
// them; the line's tools read them.
#pragma once

#include <array>

namespace station::record_field {

// The record itself.
constexpr const char* kStation = "station";
constexpr const char* kVersion = "version";
constexpr const char* kSerial = "serial";
constexpr const char* kVerdict = "verdict";          // "PASS", "FAIL" or "ABORTED"
constexpr const char* kOver = "over";                // the report line's Over; null without a line
constexpr const char* kReportLine = "report_line";  // the whole report line; null without one
constexpr const char* kStart = "start";
constexpr const char* kEnd = "end";
constexpr const char* kStages = "stages";
constexpr const char* kResults = "results";  // result column name -> "PASS" or "FAIL"
constexpr const char* kItems = "items";
constexpr const char* kTriggers = "triggers";  // by trigger item name
constexpr const char* kSticks = "sticks";      // "L" and "R"
constexpr const char* kHeadset = "headset";
constexpr const char* kLoop = "loop";
constexpr const char* kReason = "reason";  // ABORTED only: "unplugged" or "audio failed"

// An entry of "stages".
constexpr const char* kStage = "stage";
constexpr const char* kAnswer = "answer";
constexpr const char* kSeconds = "seconds";
// An entry of "items".
constexpr const char* kItem = "item";
constexpr const char* kResult = "result";
constexpr const char* kPassedAt = "passed_at";
// A trigger.
constexpr const char* kPeak = "peak";
constexpr const char* kInOrder = "in_order";
// A stick.
constexpr const char* kRest = "rest";
constexpr const char* kFirstHits = "first_hits";  // by direction name
constexpr const char* kSamples = "samples";
constexpr const char* kMeanAbsX = "mean_abs_x";
constexpr const char* kMeanAbsY = "mean_abs_y";
constexpr const char* kMaxAbsX = "max_abs_x";
constexpr const char* kMaxAbsY = "max_abs_y";
// "headset".
constexpr const char* kSeen = "seen";
constexpr const char* kAudioBlocks = "audio_blocks";
// "loop".
constexpr const char* kPolls = "polls";
constexpr const char* kMeanIntervalMs = "mean_interval_ms";
constexpr const char* kMaxIntervalMs = "max_interval_ms";

// The measures (docs/records.md): absent from records written before them.
constexpr const char* kLimits = "limits";          // the windows and stage times in force
constexpr const char* kAbortedIn = "aborted_in";   // the stage an ABORTED unit left in, else null
constexpr const char* kAnswerMs = "answer_ms";     // an entry of "stages"
constexpr const char* kFullMs = "full_ms";         // a trigger
constexpr const char* kMeanX = "mean_x";           // "rest", signed
constexpr const char* kMeanY = "mean_y";
constexpr const char* kSdX = "sd_x";
constexpr const char* kSdY = "sd_y";
constexpr const char* kMargins = "margins";        // a stick, by direction name
constexpr const char* kMargin = "margin";
constexpr const char* kAt = "at";
constexpr const char* kMs = "ms";
constexpr const char* kPath = "path";              // a stick, by slot number
constexpr const char* kWindows = "windows";        // "limits"
constexpr const char* kStageSeconds = "stage_seconds";
constexpr const char* kPadsetSha256 = "padset_sha256";

constexpr const char* kAborted = "ABORTED";
// "stage" of the four timed stages, in their order.
constexpr std::array<const char*, 4> kStageNames = {"LED", "Button", "Vibration", "Audio"};
// The sticks' keys in "sticks", left then right.
constexpr std::array<const char*, 2> kStickNames = {"L", "R"};

}  // namespace station::record_field
