/*
 * Adds a unit's measures to its JSON record and reads the windows and stick paths back out of one.
 * AddMeasures fills in a record the caller has already begun; WindowsFromRecord takes its "limits"
 * part and PathsFromRecord one stick, and both throw std::invalid_argument when the form is wrong.
 * Writer and reader build window keys with WindowName and keep the bounds in the order min X, max
 * X, min Y, max Y, so a change to one side must be made on the other too.
 */
#include "measure/measures_json.h"

#include <cmath>
#include <stdexcept>

#include "format/record_format.h"
#include "state/checklist_items.h"

namespace station {

namespace {

using Json = nlohmann::ordered_json;
namespace F = record_field;

// Indexed by stage number less one. The first four also serve as the keys of the stage times;
// "Verdict" is used only for the stage an aborted unit left in.
constexpr const char* kStageNames[5] = {"LED", "Button", "Vibration", "Audio", "Verdict"};

// Kept to three decimals.
double Rounded(double v) { return std::round(v * 1000.0) / 1000.0; }

// A time of 0 ms stays the number 0; null means that the optional is empty.
Json MsOrNull(const std::optional<std::uint32_t>& ms) { return ms ? Json(*ms) : Json(nullptr); }

// The window prefix of a stick item: "L_LEFT" etc.
std::string WindowName(int stick, int direction) {
    return std::string(stick == kStickLeft ? "L_" : "R_") + kDirectionNames[direction];
}

}  // namespace

void AddMeasures(Json& record, const UnitMeasures& m) {
    const RecordLimits& limits = m.Limits();
    Json& stages = record[F::kStages];
    // A record with fewer than four stage entries gets answer times just for those it has, since
    // indexing past the end of a JSON array would add entries.
    for (std::size_t i = 0; i < 4 && i < stages.size(); ++i) stages[i][F::kAnswerMs] = MsOrNull(m.AnswerMs()[i]);
    for (int side = 0; side < 2; ++side) {
        record[F::kTriggers][side == 0 ? "LT" : "RT"][F::kFullMs] = MsOrNull(m.FullTravelMs()[static_cast<std::size_t>(side)]);
    }
    for (int side = 0; side < 2; ++side) {
        Json& stick = record[F::kSticks][side == 0 ? "L" : "R"];
        const RestStats& rest = m.Rest()[static_cast<std::size_t>(side)];
        // ordered_json keeps an object's members in a vector, so adding one to the stick can move
        // the others. This reference is finished with before the margins and the path are added.
        Json& r = stick[F::kRest];
        r[F::kMeanX] = Rounded(rest.MeanX());
        r[F::kMeanY] = Rounded(rest.MeanY());
        r[F::kSdX] = Rounded(rest.DeviationX());
        r[F::kSdY] = Rounded(rest.DeviationY());
        const SlotPaths paths = m.PathsOf(side);
        // The margins are measured against the same windows that are written under "limits" below,
        // so the record holds the bounds its margins refer to.
        const StickDeepest deepest = DeepestOfPaths(paths, limits.windows, side);
        Json margins = Json::object();
        for (const TestItem& item : kTestItems) {
            if (item.input != ItemInput::Stick || item.side != side) continue;
            const auto& d = deepest[static_cast<std::size_t>(item.direction)];
            Json entry = nullptr;
            if (d) entry = Json{{F::kMargin, d->margin}, {F::kAt, Json::array({d->at.x, d->at.y})}, {F::kMs, d->ms}};
            margins[kDirectionNames[item.direction]] = std::move(entry);
        }
        stick[F::kMargins] = std::move(margins);
        // Starting from an object rather than null matters when no slot has samples:
        // PathsFromRecord accepts an empty object but throws on null.
        Json path = Json::object();
        for (std::size_t slot = 0; slot < kSlots; ++slot) {
            const auto& samples = m.Paths()[static_cast<std::size_t>(side)][slot].Samples();
            if (!samples.empty()) path[std::to_string(slot)] = EncodePath(samples);
        }
        stick[F::kPath] = std::move(path);
    }
    Json windows = Json::object();
    for (const TestItem& item : kTestItems) {
        if (item.input != ItemInput::Stick) continue;
        const StickWindow w = DirectionWindow(limits.windows, item.side, item.direction);
        windows[WindowName(item.side, item.direction)] = Json::array({w.minX, w.maxX, w.minY, w.maxY});
    }
    Json seconds = Json::object();
    for (std::size_t i = 0; i < 4; ++i) seconds[kStageNames[i]] = limits.stageSeconds[i];
    Json l = Json::object();
    l[F::kWindows] = std::move(windows);
    l[F::kStageSeconds] = std::move(seconds);
    l[F::kPadsetSha256] = limits.settingsSha256 ? Json(*limits.settingsSha256) : Json(nullptr);
    record[F::kLimits] = std::move(l);
    // The contains test comes first because operator[] on a non-const record would add a null
    // verdict. The range test on the stage then keeps the index inside the five names.
    const bool aborted = record.contains(F::kVerdict) && record[F::kVerdict] == F::kAborted;
    record[F::kAbortedIn] = aborted && m.Stage() >= kStageLed && m.Stage() <= kStageVerdict
                               ? Json(kStageNames[m.Stage() - 1])
                               : Json(nullptr);
}

WindowBounds WindowsFromRecord(const nlohmann::json& limits) {
    // Presence is tested before indexing because operator[] on a const object requires the key to
    // exist.
    if (!limits.is_object() || !limits.contains(F::kWindows) || !limits[F::kWindows].is_object()) {
        throw std::invalid_argument("the record has no \"limits\".\"windows\"");
    }
    const nlohmann::json& windows = limits[F::kWindows];
    WindowBounds bounds{};
    for (int stick = 0; stick < 2; ++stick) {
        for (int d = 0; d < 8; ++d) {
            const std::string name = WindowName(stick, d);
            const auto it = windows.find(name);
            if (it == windows.end()) throw std::invalid_argument("the record's windows lack " + name);
            if (!it->is_array() || it->size() != 4) {
                throw std::invalid_argument("the record's window " + name + " is not [MIN_X, MAX_X, MIN_Y, MAX_Y]");
            }
            std::array<std::int32_t, 4> v{};
            for (std::size_t k = 0; k < 4; ++k) {
                const auto& e = (*it)[k];
                // A bound written as 32767.0 is refused as well, since the library parses it as a
                // floating-point number.
                if (!e.is_number_integer() || e.get<std::int64_t>() < INT32_MIN || e.get<std::int64_t>() > INT32_MAX) {
                    throw std::invalid_argument("the record's window " + name + " holds a bound that is not a 32-bit integer");
                }
                v[k] = static_cast<std::int32_t>(e.get<std::int64_t>());
            }
            const auto set = [&](int bound, std::int32_t value) {
                bounds[static_cast<std::size_t>(WindowElement(stick, bound, d))] = value;
            };
            set(kMinX, v[0]);
            set(kMaxX, v[1]);
            set(kMinY, v[2]);
            set(kMaxY, v[3]);
        }
    }
    return bounds;
}

SlotPaths PathsFromRecord(const nlohmann::json& stick) {
    SlotPaths paths;
    if (!stick.is_object() || !stick.contains(F::kPath)) return paths;  // a record from before paths were kept
    const nlohmann::json& path = stick[F::kPath];
    if (!path.is_object()) throw std::invalid_argument("a stick's \"path\" is not an object of slots");
    // Slots come in the order of their key text, and the result keeps the paths without the slot
    // each came from.
    for (const auto& [slot, encoded] : path.items()) {
        if (!encoded.is_array()) throw std::invalid_argument("the path of slot " + slot + " is not an array");
        std::vector<std::int64_t> numbers;
        numbers.reserve(encoded.size());
        for (const auto& n : encoded) {
            if (!n.is_number_integer()) throw std::invalid_argument("the path of slot " + slot + " holds a non-integer");
            numbers.push_back(n.get<std::int64_t>());
        }
        // An std::invalid_argument from decoding is thrown again with the slot's key in front, so
        // the message tells which path was bad; other exceptions pass through unchanged.
        try {
            paths.push_back(DecodePath(numbers));
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument("slot " + slot + ": " + e.what());
        }
    }
    return paths;
}

}  // namespace station
