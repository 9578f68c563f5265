// The chart and capability statistics against values worked out by hand,
// and how the report groups them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "spc.h"
#include "spc_report.h"

namespace results::spc {
namespace {

// "index:RULE" for each rule of each flag, in order.
std::vector<std::string> Named(const std::vector<Flag>& flags) {
    std::vector<std::string> out;
    for (const auto& f : flags) {
        for (const Rule r : f.rules) out.push_back(std::to_string(f.index) + ":" + std::string(RuleId(r)));
    }
    return out;
}

std::vector<std::string> Judge(const std::vector<double>& values) {
    return Named(JudgeRules(values, std::vector<double>(values.size(), 0.0), std::vector<double>(values.size(), 1.0)));
}

std::vector<double> Repeat(std::vector<double> pattern, std::size_t n) {
    std::vector<double> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(pattern[i % pattern.size()]);
    return out;
}

TEST(ChartRules, EachPatternFlagsThePointThatCompletesItAndNamesTheRule) {
    using V = std::vector<std::string>;
    const struct {
        const char* what;
        std::vector<double> values;  // centre 0, sigma 1
        V expected;
    } cases[] = {
        {"beyond 3 sigma, either side; on the limit is inside", {0, 3.1, -3.5, 0, 3.0}, {"1:WE1", "2:WE1"}},
        {"2 of 3 beyond 2 sigma, the other one anywhere", {2.5, -2.5, 2.1}, {"2:WE2"}},
        {"2 of 3 beyond 2 sigma must be on one side", {2.5, 0, -2.1}, {}},
        {"the point completing 2 of 3 must itself be out", {2.5, 2.2, 0.5}, {"1:WE2"}},
        {"4 of 5 beyond 1 sigma, same side", {1.5, 1.2, 0, 1.1, 1.3}, {"4:WE3"}},
        {"3 of 5 beyond 1 sigma is not enough", {1.5, 1.2, 0, 0.5, 1.3}, {}},
        {"8 in a row above the centre, and each one after",
         Repeat({0.5}, 9),
         {"7:WE4", "8:WE4"}},
        {"a point on the centre line breaks the run", {0.5, 0.5, 0.5, 0.5, 0, 0.5, 0.5, 0.5, 0.5}, {}},
        {"6 rising", {-0.5, -0.3, -0.1, 0.1, 0.3, 0.5}, {"5:trend"}},
        {"6 falling, an equal pair breaks it", {0.5, 0.4, 0.4, 0.3, 0.2, 0.1, 0.0}, {}},
        {"14 alternating up and down", Repeat({0.5, -0.5}, 14), {"13:alternating"}},
        {"15 within 1 sigma", Repeat({0.2, 0.2, -0.2, -0.2}, 15), {"14:hugging"}},
        {"8 beyond 1 sigma on either side", Repeat({1.5, -1.5}, 8), {"7:mixture"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Judge(c.values), c.expected) << c.what;
}

TEST(ChartRules, APointCanBreakSeveralRules) {
    // Rising into a shift: the sixth point is the 6th rising, beyond 3 sigma
    // and the second of three beyond 2 sigma.
    EXPECT_EQ(Judge({-1.5, -1, -0.5, 0.5, 2.5, 3.5}),
              (std::vector<std::string>{"5:WE1", "5:WE2", "5:trend"}));
}

TEST(ChartRules, PointsWithoutSpreadAreJudgedOnlyByTheRulesThatNeedNone) {
    // Sigma 0: no zone rules; 8 on one side and the trend still count.
    const std::vector<double> v = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(Named(JudgeRules(v, std::vector<double>(8, 0.0), std::vector<double>(8, 0.0))),
              (std::vector<std::string>{"5:trend", "6:trend", "7:WE4", "7:trend"}));
}

TEST(IndividualsChart, AMeasureThatDoesNotVaryIsNeverOnOneSide) {
    // 7.02 added up 20 times and divided is not 7.02 in doubles; the centre
    // must be the value itself, or every point lies "below" it.
    const std::vector<double> steady(40, 7.02);
    const auto limits = XLimitsOf(std::vector<double>(steady.begin(), steady.begin() + 20));
    ASSERT_TRUE(limits);
    EXPECT_EQ(limits->centre, 7.02);
    EXPECT_TRUE(Individuals(steady, limits).flags.empty());
}

TEST(IndividualsChart, LimitsComeFromTheBaselineOnly) {
    // Baseline 10 12 11 13 14: mean 12, moving ranges 2 1 2 1, MR-bar 1.5,
    // sigma 1.5 / 1.128 = 1.32979, limits 12 +- 3.98936, mR UCL 3.267 * 1.5.
    const auto limits = XLimitsOf({10, 12, 11, 13, 14});
    ASSERT_TRUE(limits);
    EXPECT_EQ(limits->points, 5u);
    EXPECT_DOUBLE_EQ(limits->centre, 12);
    EXPECT_DOUBLE_EQ(limits->mrCentre, 1.5);
    EXPECT_NEAR(limits->sigma, 1.329787, 1e-6);
    EXPECT_NEAR(limits->Ucl(), 15.989362, 1e-6);
    EXPECT_NEAR(limits->Lcl(), 8.010638, 1e-6);
    EXPECT_NEAR(limits->MrUcl(), 4.9005, 1e-9);

    // Judged later points do not move the limits: 16.0 is out, 15.9 is in
    // (but the second of three beyond 2 sigma); the jump 12 -> 16 (4) is
    // within mR's 4.9005, 16 -> 10.5 (5.5) is not.
    const auto chart = Individuals({12, 16.0, 10.5, 15.9}, limits);
    EXPECT_DOUBLE_EQ(chart.limits->centre, 12);
    EXPECT_EQ(Named(chart.flags), (std::vector<std::string>{"1:WE1", "3:WE2"}));
    EXPECT_EQ(chart.mrFlags, (std::vector<std::size_t>{2, 3}));
    EXPECT_FALSE(chart.movingRanges[0]);
    EXPECT_DOUBLE_EQ(*chart.movingRanges[2], 5.5);

    EXPECT_FALSE(XLimitsOf({1, 2, 3, 4}));  // too few for limits
    const auto bare = Individuals({1, 50, 1}, std::nullopt);
    EXPECT_TRUE(bare.flags.empty());
    EXPECT_TRUE(bare.mrFlags.empty());
}

TEST(PChart, LimitsFollowEachSamplesSize) {
    // Baseline 2/20, 1/30, 2/50: p-bar 5/100 = 0.05.
    const auto pbar = PBarOf({{"h1", 20, 2}, {"h2", 30, 1}, {"h3", 50, 2}});
    ASSERT_TRUE(pbar);
    EXPECT_DOUBLE_EQ(*pbar, 0.05);
    // The same 15 % failed: within limits over 20 units (UCL 0.05 + 3 *
    // sqrt(0.05 * 0.95 / 20) = 0.196202), beyond them over 100 (0.115383).
    const auto chart = PChartOf({{"a", 20, 3}, {"b", 100, 15}, {"c", 0, 0}}, pbar);
    EXPECT_NEAR(chart.ucl[0], 0.196202, 1e-6);
    EXPECT_NEAR(chart.ucl[1], 0.115383, 1e-6);
    EXPECT_DOUBLE_EQ(chart.lcl[0], 0);
    EXPECT_DOUBLE_EQ(chart.p[0], 0.15);
    EXPECT_DOUBLE_EQ(chart.p[2], 0);
    // Sample a is within its limits but beyond 2 sigma, so b is also the
    // second of three beyond 2 sigma.
    EXPECT_EQ(Named(chart.flags), (std::vector<std::string>{"1:WE1", "1:WE2"}));

    EXPECT_FALSE(PBarOf({{"empty", 0, 0}}));
    EXPECT_TRUE(PChartOf({{"a", 10, 10}}, std::nullopt).flags.empty());
}

TEST(Capability, IndicesAgainstOneOrTwoLimits) {
    // 2 4 6 4: mean 4; moving ranges 2 2 2: sigma within 2 / 1.128 =
    // 1.773050; overall sqrt(8 / 3) = 1.632993.
    const auto both = CapabilityOf({2, 4, 6, 4}, 0.0, 10.0);
    EXPECT_EQ(both.n, 4u);
    EXPECT_DOUBLE_EQ(both.mean, 4);
    EXPECT_NEAR(both.sigmaWithin, 1.773050, 1e-6);
    EXPECT_NEAR(both.sigmaOverall, 1.632993, 1e-6);
    EXPECT_NEAR(*both.cp, 10 / (6 * 1.773050), 1e-6);    // 0.94
    EXPECT_NEAR(*both.cpk, 4 / (3 * 1.773050), 1e-6);    // 0.752, the lower side
    EXPECT_NEAR(*both.pp, 10 / (6 * 1.632993), 1e-6);    // 1.0206
    EXPECT_NEAR(*both.ppk, 4 / (3 * 1.632993), 1e-6);    // 0.8165
    EXPECT_EQ(*both.cpkClass, CapabilityClass::Red);

    // A margin: only the lower limit, 0; Cp and Pp need both.
    const auto lower = CapabilityOf({2, 4, 6, 4}, 0.0, std::nullopt);
    EXPECT_FALSE(lower.cp);
    EXPECT_FALSE(lower.pp);
    EXPECT_NEAR(*lower.cpk, 0.752, 1e-3);
    // A rest offset: only the upper limit.
    const auto upper = CapabilityOf({2, 4, 6, 4}, std::nullopt, 16.0);
    EXPECT_NEAR(*upper.cpk, 12 / (3 * 1.773050), 1e-6);  // 2.256
    EXPECT_EQ(*upper.cpkClass, CapabilityClass::Green);

    EXPECT_FALSE(CapabilityOf({5}, 0.0, 10.0).cpk);       // one value
    EXPECT_FALSE(CapabilityOf({5, 5, 5}, 0.0, 10.0).cpk);  // no spread
}

TEST(Capability, ColourClassesAsEngineersReadThem) {
    const std::map<double, std::string> cases = {
        {2.0, "green"}, {1.33, "green"}, {1.329, "amber"}, {1.0, "amber"}, {0.999, "red"}, {-0.5, "red"}};
    for (const auto& [index, colour] : cases) EXPECT_EQ(ClassName(ClassOf(index)), colour) << index;
}

}  // namespace
}  // namespace results::spc

namespace results {
namespace {

// A test of `station` under windows `settings` with these numbers.
MeasuredTest Made(const std::string& station, const std::string& settings, int n, double margin) {
    MeasuredTest t;
    t.station = station;
    t.settings = settings;
    t.serial = "U" + std::to_string(n);
    t.verdict = margin >= 0 ? "PASS" : "FAIL";
    t.testedAt = "2026-12-16 08:" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ":00.000";
    t.values = {{"margin_L_LEFT", margin}, {"test_time", 7.0 + n % 3}};
    return t;
}

TEST(SpcReport, ASettingsChangeSplitsTheCapabilityFiguresNotTheCharts) {
    // Margins 3000 3200 3100 3300 under one set of windows, 900 1100 1000
    // 1200 under a narrower one: each group's own figures.
    std::vector<MeasuredTest> tests;
    const double before[] = {3000, 3200, 3100, 3300}, after[] = {900, 1100, 1000, 1200};
    for (int i = 0; i < 4; ++i) tests.push_back(Made("ST1", "aaaa0001", i, before[i]));
    for (int i = 0; i < 4; ++i) tests.push_back(Made("ST1", "bbbb0002", 4 + i, after[i]));
    const SpcReport r = BuildSpcFrom(tests, {}, {});

    ASSERT_EQ(r.capability.size(), 2u);  // the test time has no limits: no capability
    EXPECT_EQ(r.capability[0].settings, "aaaa0001");
    EXPECT_EQ(r.capability[1].settings, "bbbb0002");
    for (const auto& c : r.capability) {
        EXPECT_EQ(c.measure->id, "margin_L_LEFT");
        EXPECT_EQ(c.figures.n, 4u);
    }
    // Moving ranges 200 100 200: sigma within 166.67 / 1.128 = 147.754.
    EXPECT_NEAR(*r.capability[0].figures.cpk, 3150 / (3 * 147.754), 1e-3);  // 7.107
    EXPECT_NEAR(*r.capability[1].figures.cpk, 1050 / (3 * 147.754), 1e-3);  // 2.369

    // One chart of the margin over both (the change shows on it), trial
    // limits from the 8 points there are.
    int margins = 0;
    for (const auto& c : r.charts) {
        if (c.measure->id != "margin_L_LEFT") continue;
        ++margins;
        EXPECT_EQ(c.points.size(), 8u);
        EXPECT_TRUE(c.baseline.trial);
        EXPECT_EQ(c.baseline.points, 8u);
    }
    EXPECT_EQ(margins, 1);
    ASSERT_EQ(r.pCharts.size(), 1u);
    EXPECT_EQ(r.pCharts[0].chart.samples.size(), 1u);  // one hour
    EXPECT_EQ(r.pCharts[0].chart.samples[0].units, 8);
}

}  // namespace
}  // namespace results
