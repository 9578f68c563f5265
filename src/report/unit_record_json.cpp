/*
 * Builds the JSON record of one tested unit from two sources: the station state, which says what
 * passed, and the recorder's data, which says when and with what readings. BuildUnitRecord
 * assembles the parts as separate objects and then places them in the output, whose key order is
 * the order of insertion. The result columns are taken from the same text that goes into the CSV
 * line, so the two cannot disagree. Values that were never reached are written as null, so every
 * record has the same basic keys.
 */
#include "report/unit_record_json.h"

#include <cstdio>
#include <cstdlib>

#include "measure/measures_json.h"
#include "report/report.h"
#include "state/ansi_text.h"
#include "state/test_items.h"

#ifndef STATION_VERSION
// Stands in when the build defines no version of its own.
#define STATION_VERSION "0.0.0"
#endif

namespace station {

namespace {

using Json = nlohmann::ordered_json;

// An unanswered question becomes JSON null, which keeps it apart from a "FAIL".
Json AnswerText(std::int32_t answer) {
    if (answer == kAnswerYes) return "PASS";
    if (answer == kAnswerNo) return "FAIL";
    return nullptr;
}

// The CSV line's result fields as a column -> PASS/FAIL object.
Json Results(const StationState& st) {
    const std::string fields = ResultFields(st);
    const std::vector<std::string> header = [] {
        std::vector<std::string> names;
        std::size_t start = 0;
        const std::string& h = kReportHeader;
        // Runs one step past the last character so that the last column name, which no comma ends,
        // is stored too. The end is tested first, so h[i] is not looked at there.
        for (std::size_t i = 0; i <= h.size(); ++i) {
            if (i == h.size() || h[i] == ',') {
                names.push_back(h.substr(start, i - start));
                start = i + 1;
            }
        }
        return names;
    }();
    Json results = Json::object();
    // The first result field therefore goes under header[3], the second under header[4]. A new
    // column ahead of the results would need this start changed, or every result would land under
    // the wrong name.
    std::size_t column = 3;  // after ID, Over, Time
    std::size_t start = 0;
    for (std::size_t i = 0; i < fields.size() && column < header.size(); ++i) {
        // A field is stored only at the comma that ends it; ResultFields puts one after each
        // field, the last included.
        if (fields[i] != ',') continue;
        results[header[column++]] = fields.substr(start, i - start);
        start = i + 1;
    }
    return results;
}

// Kept to three decimals.
double Seconds(double s) { return static_cast<double>(static_cast<std::int64_t>(s * 1000.0 + 0.5)) / 1000.0; }

Json Rest(const StickRest& r) {
    const double n = static_cast<double>(r.samples);
    Json rest = Json::object();
    rest["samples"] = r.samples;
    // Without samples the mean is 0 instead of a division by zero. Seconds serves here only for
    // its rounding: 1000 over 3 samples gives 333.333.
    rest["mean_abs_x"] = r.samples ? Seconds(static_cast<double>(r.sumAbsX) / n) : 0.0;
    rest["mean_abs_y"] = r.samples ? Seconds(static_cast<double>(r.sumAbsY) / n) : 0.0;
    rest["max_abs_x"] = r.maxAbsX;
    rest["max_abs_y"] = r.maxAbsY;
    return rest;
}


}  // namespace

const char* ProgramVersion() { return STATION_VERSION; }

std::string IsoTime(const RecordTime& t) {
    const int offset = t.utcOffsetMinutes;
    // The remainder keeps the hours within two digits. The sign is printed separately, since whole
    // hours alone would lose it: an offset of -30 gives a = 30 and "-00:30", and -330 gives
    // "-05:30".
    const int a = std::abs(offset) % (100 * 60);  // an offset is hours and minutes
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", t.local.wYear, t.local.wMonth,
                  t.local.wDay, t.local.wHour, t.local.wMinute, t.local.wSecond, t.local.wMilliseconds,
                  offset < 0 ? '-' : '+', a / 60, a % 60);
    return buf;
}

// Only reads its arguments, so it serves a finished test as well as one broken off halfway; the
// verdict text is taken as given and not checked against the items.
Json BuildUnitRecord(const UnitRecord& record, const StationState& st, const std::string& verdict,
                     const RecordTime& end) {
    // Indexed like record.stages, where the LED stage has place 0; a further stage needs its name
    // here at the same place.
    static constexpr const char* kStageNames[4] = {"LED", "Button", "Vibration", "Audio"};
    Json stages = Json::array();
    for (std::size_t i = 0; i < record.stages.size(); ++i) {
        const StageRecord& s = record.stages[i];
        Json stage = Json::object();
        stage["stage"] = kStageNames[i];
        // The seconds are set when a stage closes, so their absence marks a stage that did not
        // finish, and its answer is then null whatever the field holds.
        stage["answer"] = s.seconds ? AnswerText(s.answer) : Json(nullptr);
        stage["seconds"] = s.seconds ? Json(*s.seconds) : Json(nullptr);
        stages.push_back(std::move(stage));
    }
    Json items = Json::array();
    for (std::size_t i = 0; i < kTestItems.size(); ++i) {
        const TestItem& item = kTestItems[i];
        const bool done = ItemDone(st, i);
        Json entry = Json::object();
        entry["item"] = std::string(item.name);
        entry["result"] = done ? "PASS" : "FAIL";
        // Counted from the start of the button stage, not from the start of the test; null for an
        // item that was not ticked off.
        entry["passed_at"] = record.passedAt[i] ? Json(Seconds(*record.passedAt[i])) : Json(nullptr);
        items.push_back(std::move(entry));
    }
    Json triggers = Json::object();
    for (int side = 0; side < 2; ++side) {
        const auto& sweep = side == 0 ? st.leftSweep : st.rightSweep;
        bool inOrder = true;
        // A single zero entry in the sweep makes this false for good; the peak has no part in it.
        for (std::int32_t v : sweep) inOrder = inOrder && v != 0;
        Json trigger = Json::object();
        trigger["peak"] = record.triggerPeak[static_cast<std::size_t>(side)];
        trigger["in_order"] = inOrder;
        triggers[side == 0 ? "LT" : "RT"] = std::move(trigger);
    }
    Json sticks = Json::object();
    for (int side = 0; side < 2; ++side) {
        Json hits = Json::object();
        for (std::size_t i = 0; i < kTestItems.size(); ++i) {
            const TestItem& item = kTestItems[i];
            if (item.input != ItemInput::Stick || item.side != side) continue;
            const auto& hit = record.firstHit[i];
            // The direction is the key, so two stick items of one side with the same direction
            // would overwrite each other.
            hits[kDirectionNames[item.direction]] = hit ? Json::array({hit->x, hit->y}) : Json(nullptr);
        }
        Json stick = Json::object();
        stick["rest"] = Rest(record.rest[static_cast<std::size_t>(side)]);
        stick["first_hits"] = std::move(hits);
        sticks[side == 0 ? "L" : "R"] = std::move(stick);
    }
    // There is one interval fewer than polls: four polls with gaps of 8, 9 and 10 ms give 27 / 3 =
    // 9. With one poll or none the mean is 0.
    const double meanInterval =
        record.polls > 1 ? static_cast<double>(record.intervalSumMs) / static_cast<double>(record.polls - 1) : 0.0;
    Json headset = Json::object();
    headset["seen"] = record.headsetSeen;
    headset["audio_blocks"] = record.audioBlocks;
    Json loop = Json::object();
    loop["polls"] = record.polls;
    loop["mean_interval_ms"] = Seconds(meanInterval);
    loop["max_interval_ms"] = record.intervalMaxMs;
    Json out = Json::object();
    // JSON text is UTF-8; the station's is Windows-1252.
    out["station"] = Windows1252ToUtf8(st.stationName);
    out["version"] = ProgramVersion();
    out["serial"] = Windows1252ToUtf8(st.serial);
    out["verdict"] = verdict;
    // These two nulls hold the places of the keys: ReportQueue assigns the values later, and the
    // keys keep their position before "start".
    out["over"] = nullptr;
    out["report_line"] = nullptr;
    out["start"] = IsoTime(record.start);
    out["end"] = IsoTime(end);
    out["stages"] = std::move(stages);
    out["results"] = Results(st);
    out["items"] = std::move(items);
    out["triggers"] = std::move(triggers);
    out["sticks"] = std::move(sticks);
    out["headset"] = std::move(headset);
    out["loop"] = std::move(loop);
    AddMeasures(out, record.measures);
    return out;
}

}  // namespace station
