// The measures a unit's record keeps: the settings digest, margins against
// the direction windows, the compact stick path and its re-judging, the
// signed rest, answer times.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "measure/sha256.h"
#include "measure/stick_measures.h"
#include "measure/measures_json.h"
#include "state/checklist_items.h"

namespace station::testing {
namespace {

using Json = nlohmann::ordered_json;

// Checks the measuring code from the bottom up: first the digest, the dead zone, the margins, the
// path encoding and the rest statistics on their own, then a whole unit. For the unit, Arm sets
// the limits and the start time, Poll feeds readings stage by stage, StageClosed starts the next
// stage's clock, and AddMeasures writes the results into a JSON record. The record is then read
// back and must give the same windows and paths. SomeWindows supplies the direction windows for
// both the re-judging and the unit test.
TEST(Sha256, KnownDigestsAcrossTheBlockBoundaries) {
    struct Case {
        std::string bytes;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // 55 bytes still take one padded block, 56 need two; 64 is a whole block.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // The size is printed because the input itself can be a million characters long.
    for (const Case& c : cases) EXPECT_EQ(Sha256Hex(c.bytes), c.digest) << c.bytes.size() << " bytes";
}

TEST(StickMeasures, TheDeadZoneIsTheJudgingsBothAxesWithin7864) {
    struct Case {
        StickPoint raw, judged;
    };
    // Both axes must lie within 7864 for the position to count as (0, 0). Once one axis is
    // outside, both keep their raw values: (-32768, 100) keeps its 100.
    const Case cases[] = {
        {{7864, 7864}, {0, 0}},      {{-7864, -7864}, {0, 0}},    {{3000, -200}, {0, 0}},
        {{7865, 0}, {7865, 0}},      {{0, -7865}, {0, -7865}},    {{-32768, 100}, {-32768, 100}},
        {{32767, 32767}, {32767, 32767}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Judged(c.raw), c.judged) << c.raw.x << "," << c.raw.y;
        // The two functions must agree: inside the dead zone is exactly where the judged position
        // is (0, 0).
        EXPECT_EQ(InsideDeadZone(c.raw), c.judged == StickPoint{}) << c.raw.x << "," << c.raw.y;
    }
}

TEST(StickMeasures, MarginIsSignedAndIgnoresTheEndsOfTravel) {
    const StickWindow left{-32768, -24000, -12000, 12000};  // x <= -24000, |y| <= 12000
    const StickWindow everywhere{-32768, 32767, -32768, 32767};
    const StickWindow beyond{-40000, -24000, -12000, 40000};
    const StickWindow point{0, 0, 0, 0};  // the defaults: all bounds 0
    const StickWindow empty{10, -10, 0, 0};  // MIN above MAX: holds nothing
    // The lower x bound lies above anything a stick can reach, and it still counts in full: at 0
    // the margin is -2147483647, which just fits in 32 bits.
    const StickWindow far{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MAX};
    struct Case {
        StickWindow w;
        StickPoint p;
        std::int32_t margin;
    };
    // The margin is the smallest distance to a bound, negative when that bound is crossed. For
    // (-24500, 11900) in the left window, x has 500 to spare and y has 100, so it is 100. For
    // (-20000, 15000), x misses by 4000 and y by 3000, so it is -4000. A bound at the end of
    // travel is left out; otherwise a stick held fully left would get 0 instead of 8768.
    const Case cases[] = {
        {left, {-32768, 0}, 8768},      // fully left: the edge at -32768 cannot be crossed
        {left, {-24000, 0}, 0},         // on an edge: inside, bounds inclusive
        {left, {-23999, 0}, -1},        // one unit short
        {left, {-24500, 11900}, 100},   // nearer the y edge
        {left, {-24500, -12000}, 0},
        {left, {-20000, 15000}, -4000}, // outside on both axes: the larger distance
        {left, {0, 0}, -24000},
        {everywhere, {123, -456}, kUnboundedMargin},
        {beyond, {-32768, 32767}, 8768},  // bounds beyond the travel count as its ends
        {point, {0, 0}, 0},
        {point, {10000, -3000}, -10000},
        {empty, {0, 0}, -10},
        {far, {0, 0}, -INT32_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Margin(c.w, c.p), c.margin) << c.p.x << "," << c.p.y;
        // Ties the two functions together: a margin of 0 is still inside.
        EXPECT_EQ(InsideWindow(c.w, c.p), c.margin >= 0) << c.p.x << "," << c.p.y;
    }
}

TEST(StickMeasures, AStickPathKeepsMovesOnlyAndOneEntryIntoTheDeadZone) {
    StickPath path;
    const std::pair<std::uint32_t, StickPoint> polls[] = {
        {0, {100, 200}},   // first poll: kept
        {20, {150, -300}}, // still resting: judges as (0, 0) all the same
        {40, {9000, 0}},   {60, {9000, 0}}, {80, {9000, 1}},
        {100, {0, 0}},     // back to rest
        {120, {5, 5}},     {140, {-32768, 32767}},
    };
    // A poll is kept when its judged position differs from that of the last one kept. The poll at
    // 20 is dropped although its raw values moved, and the one at 120 is dropped because the stick
    // has been at rest since 100.
    for (const auto& [ms, p] : polls) path.Add(ms, p);
    const std::vector<PathSample> kept = {
        {0, {100, 200}}, {40, {9000, 0}}, {80, {9000, 1}}, {100, {0, 0}}, {140, {-32768, 32767}}};
    EXPECT_EQ(path.Samples(), kept);
    // Three numbers for each sample: time, x and y, each as the step from the sample kept before,
    // the first one from zero. The second sample is 40 ms, 9000 - 100 = 8900 and 0 - 200 = -200;
    // the dropped poll at 20 plays no part.
    const std::vector<std::int64_t> encoded = {0, 100, 200, 40, 8900, -200, 40, 0, 1, 20, -9000, -1, 40, -32768, 32767};
    EXPECT_EQ(EncodePath(kept), encoded);
    EXPECT_EQ(DecodePath(encoded), kept);
    EXPECT_TRUE(DecodePath({}).empty());
}

TEST(StickMeasures, ABadPathIsRefusedSayingWhere) {
    struct Case {
        std::vector<std::int64_t> encoded;
        const char* says;
    };
    // Samples are numbered from 1 in the messages. Positions are checked after adding the step:
    // -32768 followed by -1 is refused as -32769. The largest 64-bit step must be refused as well,
    // not added until it overflows, and 4294967296 is one more than a 32-bit time can hold.
    const Case cases[] = {
        {{0, 1}, "2 numbers, not whole"},
        {{100, 0, 0, -20, 0, 0}, "sample 2 of a stick path: its time runs backwards"},
        {{0, 40000, 0}, "sample 1 of a stick path: (40000, 0) lies off"},
        {{0, -32768, 0, 0, -1, 0}, "sample 2 of a stick path: (-32769, 0) lies off"},
        {{0, 0, std::numeric_limits<std::int64_t>::max()}, "out of range"},
        {{4294967296, 0, 0}, "runs backwards or off"},
    };
    for (const Case& c : cases) {
        try {
            DecodePath(c.encoded);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test too.
            ADD_FAILURE() << "accepted: " << c.says;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

// Windows of the left stick: LEFT x <= -24000 and |y| <= 12000, TOP
// |x| <= 12000 and y >= 24000, the others (and the right stick's) at 0.
WindowBounds SomeWindows() {
    // Zeroed first, so a window not set below is the single point (0, 0), which a resting stick
    // meets. The right stick's RIGHT window is set as well: x from 24000 and |y| up to 12000.
    WindowBounds b{};
    // Goes through WindowElement for each bound, so the test does not depend on how the flat array
    // is laid out.
    const auto set = [&](int stick, Direction d, StickWindow w) {
        b[static_cast<std::size_t>(WindowElement(stick, kMinX, d))] = w.minX;
        b[static_cast<std::size_t>(WindowElement(stick, kMaxX, d))] = w.maxX;
        b[static_cast<std::size_t>(WindowElement(stick, kMinY, d))] = w.minY;
        b[static_cast<std::size_t>(WindowElement(stick, kMaxY, d))] = w.maxY;
    };
    set(kStickLeft, kLeft, {-32768, -24000, -12000, 12000});
    set(kStickLeft, kTop, {-12000, 12000, 24000, 32767});
    set(kStickRight, kRight, {24000, 32767, -12000, 12000});
    return b;
}

TEST(StickMeasures, RejudgingGivesTheFirstSampleInsideOverAllSlots) {
    const WindowBounds windows = SomeWindows();
    // Slot 0 sweeps left past the edge and back through rest; slot 2 reaches TOP first.
    const std::vector<PathSample> slot0 = {{0, {3000, 0}}, {40, {-20000, 0}}, {60, {-24000, 100}}, {80, {-32768, 0}},
                                           {200, {20000, 30000}}};
    const std::vector<PathSample> slot2 = {{20, {0, 0}}, {140, {0, 32767}}};
    const std::vector<PathSample> right = {{0, {30000, 13000}}, {500, {30000, 12000}}};
    // The outer list is by stick, left then right, and each stick gets the paths of all its slots.
    // The earliest time over the slots wins.
    const ItemTimes times = RejudgeSticks({SlotPaths{slot0, slot2}, SlotPaths{right}}, windows);
    // At 40 the stick is at -20000, still short of the edge; at 60 it is exactly on -24000, which
    // counts.
    EXPECT_EQ(times[ItemIndex("L_LEFT")], 60u);
    // Slot 0 is high enough at 200, but x = 20000 is outside TOP's 12000, so slot 2's sample at
    // 140 is the first to meet it.
    EXPECT_EQ(times[ItemIndex("L_TOP")], 140u);
    // The zero windows hold (0, 0): met at once by a stick at rest.
    EXPECT_EQ(times[ItemIndex("L_BOTTOM")], 0u);
    // At 0 the y of 13000 misses the window by 1000; at 500 it is on the edge.
    EXPECT_EQ(times[ItemIndex("R_RIGHT")], 500u);
    EXPECT_EQ(times[ItemIndex("R_LEFT")], std::nullopt);  // the right stick never rested
    // Not a stick item, so the paths give no time for it.
    EXPECT_EQ(times[ItemIndex("DUP")], std::nullopt);

    const StickDeepest left = DeepestOfPaths({slot0, slot2}, windows, kStickLeft);
    // The deepest sample counts, not the first inside: 60 has margin 0, while 80 has -24000 +
    // 32768 = 8768.
    EXPECT_EQ(left[kLeft], (DeepestPoint{8768, {-32768, 0}, 80}));
    EXPECT_EQ(left[kTop], (DeepestPoint{8767, {0, 32767}, 140}));
    const StickDeepest r = DeepestOfPaths({right}, windows, kStickRight);
    EXPECT_EQ(r[kRight], (DeepestPoint{0, {30000, 12000}, 500}));
    EXPECT_EQ(r[kLeft], (DeepestPoint{-30000, {30000, 13000}, 0}));  // closest to (0, 0): the first of two alike
    // Without samples there is no deepest point, which is kept apart from a margin of 0.
    EXPECT_EQ(DeepestOfPaths({}, windows, kStickRight)[kTop], std::nullopt);
}

TEST(StickMeasures, RestStatsAreSignedMeanAndPopulationDeviation) {
    RestStats rest;
    // With no samples the mean and the deviation are 0 instead of a division by zero.
    EXPECT_EQ(rest.MeanX(), 0.0);
    EXPECT_EQ(rest.DeviationY(), 0.0);
    for (int x : {1, 2, 3, 4}) rest.Add({x, -3000});
    EXPECT_EQ(rest.Samples(), 4u);
    EXPECT_DOUBLE_EQ(rest.MeanX(), 2.5);
    // The squared distances from 2.5 add up to 5. Divided by all 4 samples that is 1.25; dividing
    // by 3 would give the sample deviation.
    EXPECT_DOUBLE_EQ(rest.DeviationX(), std::sqrt(1.25));
    EXPECT_DOUBLE_EQ(rest.MeanY(), -3000.0);
    EXPECT_EQ(rest.DeviationY(), 0.0);
    RestStats full;
    // Both ends of travel in equal number: the mean is -0.5 and every x lies 32767.5 from it. The
    // squares of 1000 such values add up to about 10^12, far beyond 32 bits, and the constant y
    // must still give a deviation of exactly 0.
    for (int i = 0; i < 1000; ++i) full.Add({i % 2 ? 32767 : -32768, -32768});
    EXPECT_DOUBLE_EQ(full.MeanX(), -0.5);
    EXPECT_DOUBLE_EQ(full.DeviationX(), 32767.5);
    EXPECT_EQ(full.DeviationY(), 0.0);
}

// A record as BuildUnitRecord leaves it, cut down to what the measures touch.
Json RecordSkeleton(const char* verdict) {
    Json r = Json::object();
    r["verdict"] = verdict;
    r["stages"] = Json::array();
    // The order matters: the checks below look the stages up by position, 0 for LED to 3 for
    // Audio.
    for (const char* s : {"LED", "Button", "Vibration", "Audio"}) r["stages"].push_back(Json{{"stage", s}});
    r["triggers"] = Json{{"LT", Json{{"peak", 0}}}, {"RT", Json{{"peak", 0}}}};
    r["sticks"] = Json{{"L", Json{{"rest", Json{{"samples", 0}}}}}, {"R", Json{{"rest", Json{{"samples", 0}}}}}};
    return r;
}

// Derives the judged positions from the raw ones, as in a poll where the two agree. The poll at
// 2080 below is written out in full because there they differ.
SlotPoll Slot(StickPoint l, StickPoint r = {}, std::uint8_t lt = 0, std::uint8_t rt = 0) {
    return {true, {l, r}, {Judged(l), Judged(r)}, {lt, rt}};
}

TEST(UnitMeasures, AnswerTimesRestPathsAndWhereTheUnitLeft) {
    RecordLimits limits;
    limits.windows = SomeWindows();
    limits.stageSeconds = {50, 30, 5, 5};
    limits.settingsSha256 = Sha256Hex("abc");
    UnitMeasures m;
    // The LED stage's clock starts at 1000. Each StageClosed below gives the start of the next
    // stage, and the recorded times count from there.
    m.Arm(limits, 1000);
    // Fills slot 0 only; the other slots stay as PollMeasures leaves them.
    const auto poll = [&](std::uint64_t ms, std::int32_t stage, std::int32_t answer, SlotPoll s0, bool done = false) {
        PollMeasures p;
        p.ms = ms;
        p.stage = stage;
        p.pads[0] = s0;
        p.answer = answer;
        p.checklistComplete = done;
        m.Poll(p);
    };
    poll(1020, kStageLed, kNoAnswer, Slot({100, -40}));
    poll(1040, kStageLed, kAnswerYes, Slot({300, -40}));   // A
    poll(1060, kStageLed, kAnswerYes, Slot({100, -40}));
    poll(1080, kStageLed, kAnswerNo, Slot({300, -40}));    // then B: the answer that stands
    // From here the button stage counts from 2020, so its first poll at 2040 is recorded as 20.
    m.StageClosed(kStageLed, 2020);
    poll(2040, kStageButtons, kNoAnswer, Slot({100, -40}));
    poll(2060, kStageButtons, kNoAnswer, Slot({-32768, 0}, {}, 255));
    // A slot polled afresh within its judging: the judged position stands for the raw one.
    poll(2080, kStageButtons, kNoAnswer, {true, {StickPoint{9000, 0}, {}}, {StickPoint{0, 32767}, {}}, {0, 255}}, true);
    poll(2100, kStageButtons, kNoAnswer, Slot({0, 32767}), true);
    m.StageClosed(kStageButtons, 3020);
    poll(3040, kStageVibration, kAnswerYes, Slot({}));

    Json r = RecordSkeleton("ABORTED");
    // Adds to the record and leaves what is there: the peaks and sample counts stay at the
    // skeleton's 0, although polls with a full trigger and a resting stick were fed in.
    AddMeasures(r, m);
    EXPECT_EQ(r["stages"][0]["answer_ms"], 80);   // B at 1080, the LED stage began at 1000
    EXPECT_EQ(r["stages"][1]["answer_ms"], 60);   // the checklist completed at 2080
    // The stage began at 3020. It was not closed, yet its answer at 3040 is recorded.
    EXPECT_EQ(r["stages"][2]["answer_ms"], 20);
    // A stage that was not reached gets null, not 0.
    EXPECT_EQ(r["stages"][3]["answer_ms"], nullptr);
    EXPECT_EQ(r["stages"][0]["stage"], "LED");    // what was there stays
    // LT is first at 255 in the poll at 2060, 40 ms into the button stage; RT follows at 2080.
    EXPECT_EQ(r["triggers"]["LT"], Json::parse(R"({"peak":0,"full_ms":40})"));
    EXPECT_EQ(r["triggers"]["RT"]["full_ms"], 60);
    // Taken from the four LED polls: x is 100, 300, 100, 300, so the mean is 200 and the deviation
    // 100. The poll at 2040 also rests at 100 but is not counted; with it the mean would be 180.
    EXPECT_EQ(r["sticks"]["L"]["rest"], Json::parse(R"({"samples":0,"mean_x":200.0,"mean_y":-40.0,"sd_x":100.0,"sd_y":0.0})"));
    // Keyed by slot and encoded in steps: -32768 - 100 = -32868, then 0 + 32768 = 32768. The last
    // sample is the judged position of the poll at 2080, not the raw (9000, 0), and the poll at
    // 2100 adds nothing because the stick has not moved.
    EXPECT_EQ(r["sticks"]["L"]["path"], Json::parse(R"({"0":[20,100,-40, 20,-32868,40, 20,32768,32767]})"));
    EXPECT_EQ(r["sticks"]["R"]["path"], Json::parse(R"({"0":[20,0,0]})"));
    EXPECT_EQ(r["sticks"]["L"]["margins"]["LEFT"], Json::parse(R"({"margin":8768,"at":[-32768,0],"ms":40})"));
    EXPECT_EQ(r["sticks"]["L"]["margins"]["TOP"], Json::parse(R"({"margin":8767,"at":[0,32767],"ms":60})"));
    // The right stick stayed at (0, 0), 24000 short of the window. The miss is recorded as a
    // negative margin, with the time of the first such poll.
    EXPECT_EQ(r["sticks"]["R"]["margins"]["RIGHT"], Json::parse(R"({"margin":-24000,"at":[0,0],"ms":20})"));
    EXPECT_EQ(r["sticks"]["L"]["margins"].size(), 8u);
    EXPECT_EQ(r["limits"]["windows"]["L_LEFT"], Json::parse("[-32768,-24000,-12000,12000]"));
    // Eight directions for each of the two sticks.
    EXPECT_EQ(r["limits"]["windows"].size(), 16u);
    EXPECT_EQ(r["limits"]["stage_seconds"], Json::parse(R"({"LED":50,"Button":30,"Vibration":5,"Audio":5})"));
    EXPECT_EQ(r["limits"]["padset_sha256"], Sha256Hex("abc"));
    // LED and Button were closed, Vibration was not, so the aborted run is placed there.
    EXPECT_EQ(r["aborted_in"], "Vibration");
    // The record's own windows and paths read back.
    const nlohmann::json back = nlohmann::json::parse(r.dump());
    EXPECT_EQ(WindowsFromRecord(back["limits"]), limits.windows);
    EXPECT_EQ(PathsFromRecord(back["sticks"]["L"]), m.PathsOf(kStickLeft));

    Json passed = RecordSkeleton("PASS");
    limits.settingsSha256.reset();
    // Arming again must drop everything of the unit before; the empty path and the null margin
    // below prove it.
    m.Arm(limits, 0);
    AddMeasures(passed, m);
    EXPECT_EQ(passed["aborted_in"], nullptr);
    // Without a digest the field is still written, as null.
    EXPECT_EQ(passed["limits"]["padset_sha256"], nullptr);
    EXPECT_EQ(passed["sticks"]["L"]["path"], Json::object());
    EXPECT_EQ(passed["sticks"]["L"]["margins"]["LEFT"], nullptr);  // no poll in the button stage
}

TEST(UnitMeasures, BadRecordedWindowsOrPathsAreRefusedByName) {
    nlohmann::json limits = {{"windows", nlohmann::json::object()}};
    for (int s = 0; s < 2; ++s) {
        // A valid set of windows for both sticks. Each case below copies it and breaks one thing,
        // so the refusal can come from nothing else.
        for (const char* d : kDirectionNames) limits["windows"][std::string(s ? "R_" : "L_") + d] = {0, 0, 0, 0};
    }
    EXPECT_NO_THROW(WindowsFromRecord(limits));
    // Takes the reading function as a parameter, so windows and paths share one check: it must
    // throw std::invalid_argument with the given words in its message.
    const auto refused = [](auto read, const nlohmann::json& j, const std::string& says) {
        try {
            read(j);
            ADD_FAILURE() << "accepted " << j.dump();
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
        }
    };
    const auto windows = [](const nlohmann::json& j) { WindowsFromRecord(j); };
    const auto paths = [](const nlohmann::json& j) { PathsFromRecord(j); };
    nlohmann::json missing = limits;
    missing["windows"].erase("R_TOP");
    refused(windows, missing, "lack R_TOP");
    nlohmann::json shortWindow = limits;
    shortWindow["windows"]["L_LEFT"] = {1, 2, 3};
    refused(windows, shortWindow, "L_LEFT is not [MIN_X, MAX_X, MIN_Y, MAX_Y]");
    nlohmann::json bigBound = limits;
    // 2^32 does not fit a 32-bit bound; it must be refused, not cut down to 0.
    bigBound["windows"]["L_LEFT"][2] = 4294967296LL;
    refused(windows, bigBound, "L_LEFT holds a bound");
    refused(windows, nlohmann::json::object(), "no \"limits\"");
    refused(paths, nlohmann::json::parse(R"({"path":[1,2,3]})"), "not an object");
    // A fraction is refused too, not rounded to a whole number.
    refused(paths, nlohmann::json::parse(R"({"path":{"1":[0,1.5,0]}})"), "slot 1 holds a non-integer");
    // The message puts the slot's name before the decoder's own text, so a bad path can be found
    // in the record.
    refused(paths, nlohmann::json::parse(R"({"path":{"3":[0,1]}})"), "slot 3: a stick path holds 2 numbers");
    // A record from before paths were kept has none.
    EXPECT_TRUE(PathsFromRecord(nlohmann::json::parse(R"({"rest":{}})")).empty());
}

}  // namespace
}  // namespace station::testing
