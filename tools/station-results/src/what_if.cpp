/*
 * Replays recorded stick paths against limits and, the other way round, derives limits from the
 * paths of passing units. Limits are sparse wherever they come from: a settings text, a record or
 * a proposal. OverriddenBy lays one set over another, and WindowOf gives a window only once all
 * its bounds are known. JudgeAgain first runs Rejudge without a proposal, to see that the replay
 * reproduces the record, and only then with it, to count what changes. SuggestWindows turns the
 * depths reached into inner edges, which SettingsSection writes out. Throughout, a direction is an
 * index from 0 to 15, with L below 8 and R from 8.
 */
#include "what_if.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "stored_record.h"

#include "format/profile_reader.h"
#include "csv_line.h"
#include "spc.h"

namespace results {

namespace {

using nlohmann::json;

// The position here is the direction index modulo 8. SuggestWindows tests these numbers directly
// and Rejudge adds them to kFirstStickItem, so reordering the names would silently judge the wrong
// item.
constexpr const char* kDirectionNames[] = {"LEFT",     "RIGHT",     "TOP",         "BOTTOM",
                                           "LEFT_TOP", "RIGHT_TOP", "LEFT_BOTTOM", "RIGHT_BOTTOM"};
// The settings file's order of the directions and of a window's bounds.
constexpr const char* kFileDirections[] = {"TOP",      "BOTTOM",    "LEFT",        "RIGHT",
                                           "LEFT_TOP", "RIGHT_TOP", "LEFT_BOTTOM", "RIGHT_BOTTOM"};
// Same order as the second index of Limits::bounds and as the four constants below; all three must
// change together.
constexpr const char* kBounds[] = {"MAX_X", "MAX_Y", "MIN_X", "MIN_Y"};
constexpr int kMaxX = 0, kMaxY = 1, kMinX = 2, kMinY = 3;
// Runs parallel to the cases of TimeField and to the stage names in RecordedLimits: index 1 is the
// button time in each.
constexpr const char* kTimeKeys[] = {"LEDTIMER", "BUTTONTIMER", "VIBRATIONTIMER", "AUDIOTIMER"};
constexpr std::size_t kFirstStickItem = 14;  // L_LEFT in the records' items

// Takes the index from the part after the two-character stick prefix: "R_TOP" leaves "TOP", entry
// 2, and R adds 8, which gives 10. Any first letter but L counts as R.
std::size_t DirectionIndex(const std::string& name) {  // "L_TOP" -> d
    const std::size_t stick = name[0] == 'L' ? 0 : 8;
    for (std::size_t i = 0; i < 8; ++i) {
        if (name.substr(2) == kDirectionNames[i]) return stick + i;
    }
    throw std::logic_error("no direction " + name);
}

// Lets loops run over the four times by index. Any index above 2 gives the audio time, so callers
// must stay within 0 to 3.
std::optional<std::int64_t>* TimeField(Limits& l, std::size_t i) {
    switch (i) {
        case 0: return &l.ledSeconds;
        case 1: return &l.buttonSeconds;
        case 2: return &l.vibrationSeconds;
        default: return &l.audioSeconds;
    }
}

const std::optional<std::int64_t>* TimeField(const Limits& l, std::size_t i) {
    // The cast only reuses the switch above; the result is a pointer to const again, so nothing is
    // written through it.
    return TimeField(const_cast<Limits&>(l), i);
}

// The 64 window keys and the 4 time keys: (key, setter).
Limits FromKeys(const std::map<std::string, std::int64_t>& values) {
    // Starts with every value unknown. A key that is absent stays unknown, which OverriddenBy
    // later takes as "keep the other value".
    Limits l;
    for (std::size_t d = 0; d < kDirectionCount; ++d) {
        for (int b = 0; b < 4; ++b) {
            const auto it = values.find(DirectionName(d) + "_" + kBounds[b]);
            if (it != values.end()) l.bounds[d][static_cast<std::size_t>(b)] = it->second;
        }
    }
    for (std::size_t i = 0; i < 4; ++i) {
        if (const auto it = values.find(kTimeKeys[i]); it != values.end()) *TimeField(l, i) = it->second;
    }
    return l;
}

// Gives null both for a missing key and for a value that is not an object, so lookups can be
// chained without throwing. The pointer leads into `j` and is good only as long as `j` lives
// unchanged.
const json* Find(const json& j, const char* name) {
    if (!j.is_object()) return nullptr;
    const auto it = j.find(name);
    return it == j.end() ? nullptr : &*it;
}

// Each slot's paths without its name, as the judging reads them.
std::optional<std::vector<std::vector<PathPoint>>> PathsOf(const json& record, const char* stick, std::string& bad) {
    auto slots = StickPaths(record, stick, bad);
    if (!slots) return std::nullopt;
    std::vector<std::vector<PathPoint>> out;
    for (auto& [slot, points] : *slots) out.push_back(std::move(points));
    return out;
}

// Position after the dead zone.
std::pair<std::int64_t, std::int64_t> DeadZoned(const PathPoint& p) {
    // Only a position with both axes inside is zeroed: (7000, -7000) reads (0, 0), but (7000,
    // 20000) keeps its 7000.
    if (InsideStickDeadZone(p.x) && InsideStickDeadZone(p.y)) return {0, 0};
    return {p.x, p.y};
}

std::string Text(const Cell& c) { return c ? *c : std::string(); }

}  // namespace

std::optional<std::vector<SlotPath>> StickPaths(const json& record, const char* stick, std::string& bad) {
    const json* sticks = Find(record, "sticks");
    const json* s = sticks ? Find(*sticks, stick) : nullptr;
    const json* path = s ? Find(*s, "path") : nullptr;
    // Returns without touching `bad`, which is how a caller tells an absent path from an
    // unreadable one.
    if (!path) return std::nullopt;
    const std::string where = std::string("sticks.") + stick + ".path";
    if (!path->is_object()) {
        bad = where + " is not an object of slots";
        return std::nullopt;
    }
    std::vector<SlotPath> out;
    for (const auto& [slot, encoded] : path->items()) {
        // An empty list passes this test and gives a slot without points, which can never meet a
        // window.
        if (!encoded.is_array() || encoded.size() % 3 != 0) {
            bad = where + "." + slot + " is not a list of (ms, x, y) samples";
            return std::nullopt;
        }
        std::vector<PathPoint> points;
        std::int64_t ms = 0, x = 0, y = 0;
        for (std::size_t i = 0; i < encoded.size(); i += 3) {
            for (std::size_t k = 0; k < 3; ++k) {
                const json& n = encoded[i + k];
                // Type and size are tested before the number enters a running sum. The type test
                // has to come first, because get would throw on a string.
                if (!n.is_number_integer() || std::llabs(n.get<std::int64_t>()) > (std::int64_t{1} << 40)) {
                    bad = where + "." + slot + " holds a number that is not a small integer";
                    return std::nullopt;
                }
            }
            // Adds up the differences: [5, 100, 0, 10, -20, 3] becomes (5 ms, 100, 0) and (15 ms,
            // 80, 3).
            ms += encoded[i].get<std::int64_t>();
            x += encoded[i + 1].get<std::int64_t>();
            y += encoded[i + 2].get<std::int64_t>();
            // The range is tested on the sums, not on the differences, since a single step may be
            // larger than any position. A time step of 0 is allowed. FirstHit relies on times that
            // never decrease.
            if (encoded[i].get<std::int64_t>() < 0 || x < -32768 || x > 32767 || y < -32768 || y > 32767) {
                bad = where + "." + slot + ": sample " + std::to_string(i / 3 + 1) + " runs back in time or off the travel";
                return std::nullopt;
            }
            points.push_back({ms, x, y});
        }
        out.push_back({slot, std::move(points)});
    }
    return out;
}

// The inverse of DirectionIndex: 13 is R, entry 5, so "R_RIGHT_TOP".
std::string DirectionName(std::size_t d) { return std::string(d < 8 ? "L_" : "R_") + kDirectionNames[d % 8]; }

// Merges bound by bound, not window by window: a proposal with only L_LEFT_MAX_X moves that edge
// and keeps the other three. What counts is that a value is present, so a proposed 0 replaces too.
Limits Limits::OverriddenBy(const Limits& over) const {
    Limits l = *this;
    for (std::size_t d = 0; d < kDirectionCount; ++d) {
        for (std::size_t b = 0; b < 4; ++b) {
            if (over.bounds[d][b]) l.bounds[d][b] = over.bounds[d][b];
        }
    }
    for (std::size_t i = 0; i < 4; ++i) {
        if (*TimeField(over, i)) *TimeField(l, i) = *TimeField(over, i);
    }
    return l;
}

std::optional<Window> Limits::WindowOf(std::size_t d) const {
    const auto& b = bounds[d];
    if (!b[kMaxX] || !b[kMaxY] || !b[kMinX] || !b[kMinY]) return std::nullopt;
    // The members of Window are in another order than the bounds array, so each bound is picked by
    // its constant.
    return Window{*b[kMinX], *b[kMaxX], *b[kMinY], *b[kMaxY]};
}

bool Limits::Empty() const {
    for (const auto& d : bounds) {
        for (const auto& b : d) {
            if (b) return false;
        }
    }
    return !ledSeconds && !buttonSeconds && !vibrationSeconds && !audioSeconds;
}

Limits ParseSettingsFile(const std::string& text) {
    // A default no settings value can hold tells a missing key.
    const std::string missing("\x01", 1);
    std::map<std::string, std::int64_t> values;
    // Reads one key into `values`, or leaves it out when the text lacks it. The first value that
    // does not parse ends the whole reading, with the key's name in front of the message.
    const auto read = [&](const char* section, const std::string& key) {
        const std::string v = station::ReadProfileString(text, section, key, missing);
        if (v == missing) return;
        std::int32_t n = 0;
        if (!station::TryParseInt32(v, n)) throw std::runtime_error(key + ": " + station::InvalidIntegerMessage(v));
        values[key] = n;
    };
    for (const char* stick : {"L", "R"}) {
        for (const char* d : kFileDirections) {
            for (const char* b : kBounds) read("3DVR", std::string(stick) + "_" + d + "_" + b);
        }
    }
    for (const char* k : kTimeKeys) read("TESTTIME", k);
    // FromKeys looks the keys up by name, so the file's order of directions has no effect on the
    // result. The spelling built above must match DirectionName plus the bound, as in
    // "R_LEFT_TOP_MIN_Y".
    return FromKeys(values);
}

Limits RecordedLimits(const json& record) {
    // "limits": {"windows": {"L_LEFT": [MIN_X, MAX_X, MIN_Y, MAX_Y], ...},
    //            "stage_seconds": {"LED": 5, "Button": 8, ...}}
    Limits l;
    const json* limits = Find(record, "limits");
    const json* windows = limits ? Find(*limits, "windows") : nullptr;
    if (windows && windows->is_object()) {
        for (std::size_t d = 0; d < kDirectionCount; ++d) {
            const json* w = Find(*windows, DirectionName(d).c_str());
            // A window of the wrong shape is passed over whole, so its four bounds stay unknown.
            // Unless a proposal supplies them, Rejudge then reports the record as not judged.
            if (!w || !w->is_array() || w->size() != 4) continue;
            bool numbers = true;
            for (const json& v : *w) numbers = numbers && v.is_number_integer();
            if (!numbers) continue;
            auto& b = l.bounds[d];
            // A record lists minimum before maximum, unlike the bounds array: [-32768, -20000,
            // -8000, 8000] goes to the slots 2, 0, 3 and 1.
            b[kMinX] = (*w)[0].get<std::int64_t>();
            b[kMaxX] = (*w)[1].get<std::int64_t>();
            b[kMinY] = (*w)[2].get<std::int64_t>();
            b[kMaxY] = (*w)[3].get<std::int64_t>();
        }
    }
    const json* seconds = limits ? Find(*limits, "stage_seconds") : nullptr;
    if (seconds && seconds->is_object()) {
        const char* stages[] = {"LED", "Button", "Vibration", "Audio"};
        for (std::size_t i = 0; i < 4; ++i) {
            const json* v = Find(*seconds, stages[i]);
            if (v && v->is_number_integer()) *TimeField(l, i) = v->get<std::int64_t>();
        }
    }
    return l;
}

bool InsideStickDeadZone(std::int64_t v) {
    // As the station compares: the 16-bit value against 0.24 x 32767 in float.
    constexpr float limit = 0.24f * 32767.0f;
    return static_cast<float>(v) > -limit && static_cast<float>(v) < limit;
}

std::optional<std::int64_t> FirstHit(const std::vector<PathPoint>& path, const Window& w,
                                     std::optional<std::int64_t> beforeMs) {
    for (const auto& p : path) {
        // The limit itself is already too late: with 8000, a sample at 7999 counts and one at 8000
        // does not. Stopping here instead of skipping is right because StickPaths refuses times
        // that run back.
        if (beforeMs && p.ms >= *beforeMs) break;
        const auto [x, y] = DeadZoned(p);
        if (w.Contains(x, y)) return p.ms;
    }
    return std::nullopt;
}

// Sets `judged` only at the very end. On an early return `why` holds the reason and some
// directions may have no value, so callers must look at `judged` before they read `direction`.
Rejudged Rejudge(const json& record, const Limits& proposed) {
    Rejudged r;
    const json* verdict = Find(record, "verdict");
    const json* results = Find(record, "results");
    const json* items = Find(record, "items");
    // The sticks are found by position, so 14 + 16 = 30 items are needed before the indexing below
    // is valid.
    if (!verdict || !verdict->is_string() || !results || !results->is_object() || !items || !items->is_array() ||
        items->size() < kFirstStickItem + kDirectionCount) {
        r.why = "no verdict, results or items";
        return r;
    }
    r.recordedPass = *verdict == "PASS";
    std::string bad;
    // Both sticks are read before either is tested. They share `bad`, so if both are unreadable
    // the reason given is that of R.
    const auto paths = std::array{PathsOf(record, "L", bad), PathsOf(record, "R", bad)};
    if (!paths[0] || !paths[1]) {
        r.why = bad.empty() ? "no stick path" : bad;
        return r;
    }
    const Limits in = RecordedLimits(record).OverriddenBy(proposed);
    // Taken from the proposal alone, not from the merged limits: without a proposed button time
    // the whole recorded path counts. 8 seconds become 8000 ms.
    const std::optional<std::int64_t> beforeMs =
        proposed.buttonSeconds ? std::optional<std::int64_t>(*proposed.buttonSeconds * 1000) : std::nullopt;
    for (std::size_t d = 0; d < kDirectionCount; ++d) {
        const auto w = in.WindowOf(d);
        if (!w) {
            r.why = "windows in force not recorded";
            return r;
        }
        // Any slot's controller counts, as at the station.
        bool hit = false;
        for (const auto& path : *paths[d < 8 ? 0 : 1]) hit = hit || FirstHit(path, *w, beforeMs).has_value();
        r.direction[d] = hit;
        const json& item = (*items)[kFirstStickItem + d];
        r.recordedDirection[d] = item.is_object() && item.value("result", "") == "PASS";
    }

    // Each result column as recorded, the stick columns and the times
    // proposed judged again.
    std::map<std::string, const json*> itemByName;
    for (const json& item : *items) {
        if (item.is_object() && item.contains("item") && item["item"].is_string()) {
            // If two items bear the same name, the later one is kept.
            itemByName[item["item"].get<std::string>()] = &item;
        }
    }
    const json* stages = Find(record, "stages");
    // Gives the first entry of that stage with a numeric answer time; entries of the stage without
    // one are passed over.
    const auto answerMs = [&](const char* stage) -> std::optional<double> {
        if (!stages || !stages->is_array()) return std::nullopt;
        for (const json& s : *stages) {
            const json* name = Find(s, "stage");
            const json* ms = Find(s, "answer_ms");
            if (name && *name == stage && ms && ms->is_number()) return ms->get<double>();
        }
        return std::nullopt;
    };
    r.pass = true;
    for (const auto column : kResultColumns) {
        const std::string col(column);
        bool ok;
        if (col == "L3DVR" || col == "R3DVR") {
            ok = true;
            // The recorded stick column is not consulted: it passes when all eight directions of
            // that stick were hit in the replay. Each of them has a value by now, as the loop
            // above returns otherwise.
            for (std::size_t d = col[0] == 'L' ? 0 : 8, e = d + 8; d < e; ++d) ok = ok && *r.direction[d];
        } else {
            const json* v = Find(*results, col.c_str());
            // The other columns start from the recorded result and can only get worse: a recorded
            // failure stays one, however generous the proposed time.
            ok = v && *v == "PASS";
            const auto item = itemByName.find(col);
            if (ok && beforeMs && item != itemByName.end()) {
                const json* at = Find(*item->second, "passed_at");
                // `passed_at` is in seconds: 7.9 passes under a proposed 8 and 8.0 fails. An item
                // without the time fails too, whereas a missing stage answer time below leaves the
                // result as recorded.
                ok = at && at->is_number() && at->get<double>() * 1000 < static_cast<double>(*beforeMs);
            }
            const std::optional<std::int64_t>* limit = col == "LED"         ? &proposed.ledSeconds
                                                       : col == "Vibration" ? &proposed.vibrationSeconds
                                                       : col == "Audio"     ? &proposed.audioSeconds
                                                                            : nullptr;
            if (ok && limit && *limit) {
                if (const auto ms = answerMs(column.data())) ok = *ms < static_cast<double>(**limit) * 1000;
            }
        }
        r.pass = r.pass && ok;
    }
    r.judged = true;
    return r;
}

WhatIf JudgeAgain(Database& db, const TestPeriod& period, const Limits& proposed) {
    WhatIf w;
    w.period = period;
    w.proposed = proposed;
    Params params;
    const std::string where = PeriodWhere(period, params);
    std::map<std::string, bool> passAfter;  // test id -> judged again
    for (const Row& row : db.Exec("SELECT id, station, serial, start_at, " + RecordOfTest() + " FROM tests"
                                  " WHERE verdict IN ('PASS', 'FAIL')" + where +
                                      " ORDER BY tested_at, station, test_key",
                                  params)
                              .rows) {
        // Each test counted here ends up in exactly one of judged, notJudged and mismatched, so
        // the three add up to it.
        ++w.tests;
        const auto line = StoredRecord(row[4]);
        // Parsing without exceptions gives a value that is not an object for broken text, so a
        // missing and an unreadable record both end in the test below.
        const json record = line ? json::parse(*line, nullptr, false) : json();
        if (!record.is_object()) {
            ++w.notJudged;
            continue;
        }
        const Rejudged before = Rejudge(record, {});
        if (!before.judged) {
            ++w.notJudged;
            continue;
        }
        // The verdict and all 16 directions must come out as recorded when nothing is proposed.
        // Otherwise a later difference could stem from the replay and not from the proposal. The
        // recorded flags are wrapped in optionals only so that the two arrays compare.
        if (before.pass != before.recordedPass || before.direction != [&] {
                std::array<std::optional<bool>, kDirectionCount> a{};
                for (std::size_t d = 0; d < kDirectionCount; ++d) a[d] = before.recordedDirection[d];
                return a;
            }()) {
            ++w.mismatched;  // the path does not bear out the record: left out
            continue;
        }
        // Needs no second test of `judged`: a proposal can add or replace bounds but never remove
        // one, so every window known above is still known.
        const Rejudged after = Rejudge(record, proposed);
        ++w.judged;
        Flip f{Text(row[2]), Text(row[1]), Text(row[3]), after.recordedPass ? "PASS" : "FAIL",
               after.pass ? "PASS" : "FAIL", {}};
        for (std::size_t d = 0; d < kDirectionCount; ++d) {
            // Counted even if the verdict stays the same, for instance when a unit that failed for
            // another reason now misses a direction as well.
            const bool was = after.recordedDirection[d], is = *after.direction[d];
            if (was && !is) ++w.directions[d].passToFail;
            if (!was && is) ++w.directions[d].failToPass;
            if (was != is) f.directions.push_back(DirectionName(d));
        }
        passAfter[Text(row[0])] = after.pass;
        if (f.from != f.to) w.flipped.push_back(std::move(f));
    }

    Params fp;
    const std::string fwhere = PeriodWhere(period, fp);
    // Tests are numbered per serial over the whole table, and the period is applied outside.
    // Inside, a retest in the period would become number 1 although the unit was first tested
    // earlier. Tests without a serial belong to no known unit and are left out.
    for (const Row& row :
         db.Exec("SELECT id, verdict FROM (SELECT id, station, verdict, tested_at,"
                 " ROW_NUMBER() OVER (PARTITION BY serial ORDER BY tested_at, station, test_key) AS nth"
                 " FROM tests WHERE serial <> '') AS ranked WHERE nth = 1" + fwhere,
                 fp)
             .rows) {
        ++w.firstTests;
        const bool pass = Text(row[1]) == "PASS";
        if (pass) ++w.firstPassBefore;
        const auto it = passAfter.find(Text(row[0]));
        // A first test that was not judged again keeps its recorded outcome, so the two yields
        // differ only through units that were.
        if (it != passAfter.end() ? it->second : pass) ++w.firstPassAfter;
    }
    return w;
}

Suggestion SuggestWindows(Database& db, const TestPeriod& period, const Limits& proposed, double keep, double k) {
    Suggestion s;
    Params params;
    const std::string where = PeriodWhere(period, params);
    std::array<std::vector<double>, kDirectionCount> reach;
    Limits latest;  // the windows in force at the newest good unit, the proposed ones over them
    for (const Row& row : db.Exec("SELECT " + RecordOfTest() + " FROM tests WHERE verdict = 'PASS'" + where +
                                      " ORDER BY tested_at, station, test_key",
                                  params)
                              .rows) {
        const auto line = StoredRecord(row[0]);
        if (!line) continue;
        const json record = json::parse(*line, nullptr, false);
        if (!record.is_object()) continue;
        std::string bad;
        const auto paths = std::array{PathsOf(record, "L", bad), PathsOf(record, "R", bad)};
        if (!paths[0] || !paths[1]) continue;
        const Limits in = RecordedLimits(record).OverriddenBy(proposed);
        // Rows come oldest first, so the last record with any limits wins as a whole. Records
        // without limits do not wipe out what an earlier one gave.
        if (!RecordedLimits(record).Empty()) latest = RecordedLimits(record);
        for (std::size_t d = 0; d < kDirectionCount; ++d) {
            const auto w = in.WindowOf(d);
            if (!w) continue;
            // How far the stick went into the direction: along its axis
            // within the window's bounds across it; for a diagonal, the
            // lesser of both axes.
            const std::size_t dir = d % 8;
            // The sign of each axis towards the direction, 0 where the axis does not matter:
            // LEFT_BOTTOM gives (-1, -1), TOP gives (0, 1).
            const int sx = dir == 0 || dir == 4 || dir == 6 ? -1 : dir == 1 || dir == 5 || dir == 7 ? 1 : 0;
            const int sy = dir == 2 || dir == 4 || dir == 5 ? 1 : dir == 3 || dir == 6 || dir == 7 ? -1 : 0;
            std::optional<double> best;
            for (const auto& slotPath : *paths[d < 8 ? 0 : 1]) {
                for (const auto& p : slotPath) {
                    const auto [x, y] = DeadZoned(p);
                    double depth;
                    if (sx != 0 && sy != 0) {
                        // For LEFT_TOP the point (-20000, 15000) has depth 15000: a corner window
                        // with the same edge on both axes is met only as far as the weaker axis
                        // goes.
                        depth = static_cast<double>(std::min(sx * x, sy * y));
                    } else if (sx != 0) {
                        // A sample beside the window could not meet it at any depth, so it must
                        // not raise the reach.
                        if (y < w->minY || y > w->maxY) continue;
                        depth = static_cast<double>(sx * x);
                    } else {
                        if (x < w->minX || x > w->maxX) continue;
                        depth = static_cast<double>(sy * y);
                    }
                    if (!best || depth > *best) best = depth;
                }
            }
            // A unit adds at most one depth per direction, its deepest over all slots, and none if
            // no sample qualified. The unit counts can therefore differ between directions.
            if (best) reach[d].push_back(*best);
        }
    }
    s.windows = latest.OverriddenBy(proposed);
    for (std::size_t d = 0; d < kDirectionCount; ++d) {
        auto& r = reach[d];
        s.units[d] = static_cast<std::int64_t>(r.size());
        // With fewer than two depths there is no spread to judge by: the edge stays unset and the
        // window keeps its bounds.
        if (r.size() < 2) continue;
        std::sort(r.begin(), r.end());
        s.mean[d] = spc::Mean(r);
        s.sigma[d] = spc::StdDev(r);
        // The number of units that may fall short, rounded down: keep 0.99 with 250 units gives 2,
        // so the edge is at most the third smallest depth and 248 units still reach it. This needs
        // the sorted order.
        const auto q = static_cast<std::size_t>(std::floor((1 - keep) * static_cast<double>(r.size())));
        // The lower, more lenient of the two edges wins: mean 30000, sigma 1000 and k 3 give
        // 27000, but a kept depth of 26500 pulls it down to that. The inner min keeps the index
        // valid when keep is 0.
        const double edge = std::min(s.mean[d] - k * s.sigma[d], r[std::min(q, r.size() - 1)]);
        const auto t = static_cast<std::int64_t>(std::floor(edge));
        s.edge[d] = t;
        const std::size_t dir = d % 8;
        auto& b = s.windows.bounds[d];
        // Depth counts away from the centre, so it changes sign for left and down. A straight
        // direction matches one of the four lines and a diagonal two: LEFT_TOP sets MAX_X to -t
        // and MIN_Y to t. This also replaces a proposed inner bound.
        if (dir == 0 || dir == 4 || dir == 6) b[kMaxX] = -t;  // towards the left: x <= -t
        if (dir == 1 || dir == 5 || dir == 7) b[kMinX] = t;
        if (dir == 2 || dir == 4 || dir == 5) b[kMinY] = t;   // upwards: y >= t
        if (dir == 3 || dir == 6 || dir == 7) b[kMaxY] = -t;
    }
    return s;
}

std::string SettingsSection(const Limits& windows) {
    std::ostringstream out;
    out << "[3DVR]\r\n";
    for (const char* stick : {"L", "R"}) {
        for (const char* dn : kFileDirections) {
            const std::string name = std::string(stick) + "_" + dn;
            // The file starts with TOP, which is stored at index 2, so each name is translated
            // back instead of counting along.
            const std::size_t d = DirectionIndex(name);
            for (int b = 0; b < 4; ++b) {
                const auto& v = windows.bounds[d][static_cast<std::size_t>(b)];
                // A bound known nowhere: the station's default.
                out << name << "_" << kBounds[b] << "=" << (v ? *v : 0) << "\r\n";
            }
        }
    }
    return out.str();
}

}  // namespace results
