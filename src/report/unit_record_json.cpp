#include "report/unit_record_json.h"

#include <cstdio>
#include <cstdlib>

#include "format/record_format.h"
#include "measure/measures_json.h"
#include "report/report.h"
#include "state/ansi_text.h"
#include "state/checklist_items.h"

#ifndef STATION_VERSION
#define STATION_VERSION "0.0.0"
#endif

namespace station {

namespace {

using Json = nlohmann::ordered_json;
namespace F = record_field;

Json AnswerText(std::int32_t answer) {
    if (answer == kAnswerYes) return std::string(kPassText);
    if (answer == kAnswerNo) return std::string(kFailText);
    return nullptr;
}

// Each result column of the report line -> "PASS" or "FAIL".
Json Results(const StationState& st) {
    const auto passes = ColumnResults(st);
    Json results = Json::object();
    for (std::size_t i = 0; i < kResultColumnCount; ++i) {
        results[std::string(kResultColumnNames[i])] = std::string(passes[i] ? kPassText : kFailText);
    }
    return results;
}

// Kept to three decimals.
double Seconds(double s) { return static_cast<double>(static_cast<std::int64_t>(s * 1000.0 + 0.5)) / 1000.0; }

Json Rest(const StickRest& r) {
    const double n = static_cast<double>(r.samples);
    Json rest = Json::object();
    rest[F::kSamples] = r.samples;
    rest[F::kMeanAbsX] = r.samples ? Seconds(static_cast<double>(r.sumAbsX) / n) : 0.0;
    rest[F::kMeanAbsY] = r.samples ? Seconds(static_cast<double>(r.sumAbsY) / n) : 0.0;
    rest[F::kMaxAbsX] = r.maxAbsX;
    rest[F::kMaxAbsY] = r.maxAbsY;
    return rest;
}


}  // namespace

const char* ProgramVersion() { return STATION_VERSION; }

std::string IsoTime(const RecordTime& t) {
    const int offset = t.utcOffsetMinutes;
    const int a = std::abs(offset) % (100 * 60);  // an offset is hours and minutes
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", t.local.wYear, t.local.wMonth,
                  t.local.wDay, t.local.wHour, t.local.wMinute, t.local.wSecond, t.local.wMilliseconds,
                  offset < 0 ? '-' : '+', a / 60, a % 60);
    return buf;
}

Json BuildUnitRecord(const UnitRecord& record, const StationState& st, const std::string& verdict,
                     const RecordTime& end) {
    Json stages = Json::array();
    for (std::size_t i = 0; i < record.stages.size(); ++i) {
        const StageRecord& s = record.stages[i];
        Json stage = Json::object();
        stage[F::kStage] = F::kStageNames[i];
        stage[F::kAnswer] = s.seconds ? AnswerText(s.answer) : Json(nullptr);
        stage[F::kSeconds] = s.seconds ? Json(*s.seconds) : Json(nullptr);
        stages.push_back(std::move(stage));
    }
    Json items = Json::array();
    for (std::size_t i = 0; i < kTestItems.size(); ++i) {
        const TestItem& item = kTestItems[i];
        const bool done = ItemDone(st, i);
        Json entry = Json::object();
        entry[F::kItem] = std::string(item.name);
        entry[F::kResult] = std::string(done ? kPassText : kFailText);
        entry[F::kPassedAt] = record.passedAt[i] ? Json(Seconds(*record.passedAt[i])) : Json(nullptr);
        items.push_back(std::move(entry));
    }
    Json triggers = Json::object();
    for (int side = 0; side < 2; ++side) {
        Json trigger = Json::object();
        trigger[F::kPeak] = record.triggerPeak[static_cast<std::size_t>(side)];
        trigger[F::kInOrder] = SweptAllLevels(SweepOf(st, side));
        triggers[std::string(kTestItems[TriggerItem(side)].name)] = std::move(trigger);
    }
    Json sticks = Json::object();
    for (int side = 0; side < 2; ++side) {
        Json hits = Json::object();
        for (std::size_t i = 0; i < kTestItems.size(); ++i) {
            const TestItem& item = kTestItems[i];
            if (item.input != ItemInput::Stick || item.side != side) continue;
            const auto& hit = record.firstHit[i];
            hits[kDirectionNames[item.direction]] = hit ? Json::array({hit->x, hit->y}) : Json(nullptr);
        }
        Json stick = Json::object();
        stick[F::kRest] = Rest(record.rest[static_cast<std::size_t>(side)]);
        stick[F::kFirstHits] = std::move(hits);
        sticks[F::kStickNames[static_cast<std::size_t>(side)]] = std::move(stick);
    }
    const double meanInterval =
        record.polls > 1 ? static_cast<double>(record.intervalSumMs) / static_cast<double>(record.polls - 1) : 0.0;
    Json headset = Json::object();
    headset[F::kSeen] = record.headsetSeen;
    headset[F::kAudioBlocks] = record.audioBlocks;
    Json loop = Json::object();
    loop[F::kPolls] = record.polls;
    loop[F::kMeanIntervalMs] = Seconds(meanInterval);
    loop[F::kMaxIntervalMs] = record.intervalMaxMs;
    Json out = Json::object();
    // JSON text is UTF-8; the station's is Windows-1252.
    out[F::kStation] = Windows1252ToUtf8(st.stationName);
    out[F::kVersion] = ProgramVersion();
    out[F::kSerial] = Windows1252ToUtf8(st.serial);
    out[F::kVerdict] = verdict;
    out[F::kOver] = nullptr;
    out[F::kReportLine] = nullptr;
    out[F::kStart] = IsoTime(record.start);
    out[F::kEnd] = IsoTime(end);
    out[F::kStages] = std::move(stages);
    out[F::kResults] = Results(st);
    out[F::kItems] = std::move(items);
    out[F::kTriggers] = std::move(triggers);
    out[F::kSticks] = std::move(sticks);
    out[F::kHeadset] = std::move(headset);
    out[F::kLoop] = std::move(loop);
    AddMeasures(out, record.measures);
    return out;
}

}  // namespace station
