// Control charts and capability figures: pure functions over series of
// numbers, apart from where the numbers come from and how they are drawn.
//
// Limits always come from a baseline (a chosen part of the series) and stay
// where the baseline put them: later points are judged against them and
// never move them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace results::spc {

// Control chart constants for subgroups of two (moving ranges of
// consecutive points): sigma = MR-bar / d2, UCL(MR) = D4 * MR-bar.
inline constexpr double kD2 = 1.128;
inline constexpr double kD4 = 3.267;

// The rules a point can break. Each flagged point names every rule it
// breaks; the point flagged is the one that completes the pattern.
enum class Rule {
    Beyond3Sigma,       // one point beyond 3 sigma (Western Electric 1)
    TwoOfThree2Sigma,   // 2 of 3 points beyond 2 sigma, same side (WE 2)
    FourOfFive1Sigma,   // 4 of 5 points beyond 1 sigma, same side (WE 3)
    EightOneSide,       // 8 points in a row on one side of the centre (WE 4)
    SixTrend,           // 6 points in a row rising or falling
    FourteenAlternating,// 14 points in a row alternating up and down
    FifteenWithin1Sigma,// 15 points in a row within 1 sigma (both sides)
    EightOutside1Sigma, // 8 points in a row beyond 1 sigma, either side
};
inline constexpr Rule kAllRules[] = {Rule::Beyond3Sigma,      Rule::TwoOfThree2Sigma,    Rule::FourOfFive1Sigma,
                                     Rule::EightOneSide,      Rule::SixTrend,            Rule::FourteenAlternating,
                                     Rule::FifteenWithin1Sigma, Rule::EightOutside1Sigma};
// Short name as in --json and the text ("WE1".."WE4", "trend", ...).
std::string_view RuleId(Rule r);
// What it means, in a line engineer's words.
std::string_view RuleText(Rule r);

struct Flag {
    std::size_t index = 0;  // the point, in the series' order
    std::vector<Rule> rules;
};

// The rules over a series given as values with each point's centre and
// sigma (sigma may differ per point, as on a p-chart). Points with a sigma
// of 0 or less are judged only by the rules that need no sigma (side of the
// centre, trend, alternation). Flags in index order.
std::vector<Flag> JudgeRules(const std::vector<double>& values, const std::vector<double>& centre,
                             const std::vector<double>& sigma);

// Limits of an individuals chart, from its baseline values: the centre is
// their mean, sigma their mean moving range / d2.
struct XLimits {
    std::size_t points = 0;  // baseline values
    double centre = 0, sigma = 0, mrCentre = 0;
    double Ucl() const { return centre + 3 * sigma; }
    double Lcl() const { return centre - 3 * sigma; }
    double MrUcl() const { return kD4 * mrCentre; }
};
// Fewest baseline points that give limits.
inline constexpr std::size_t kMinBaselinePoints = 5;
// None with fewer than kMinBaselinePoints values.
std::optional<XLimits> XLimitsOf(const std::vector<double>& baseline);

// Individuals (X) and moving-range (mR) chart of a series judged against
// limits (none: the chart is drawn without limits and nothing is flagged).
struct IndividualsChart {
    std::vector<double> values;
    std::vector<std::optional<double>> movingRanges;  // none for the first point
    std::optional<XLimits> limits;
    std::vector<Flag> flags;           // on the X chart
    std::vector<std::size_t> mrFlags;  // moving ranges above their UCL (index of the later point)
};
IndividualsChart Individuals(std::vector<double> values, std::optional<XLimits> limits);

// p-chart: the share of failed units per sample (an hour or a day), with
// limits that follow each sample's size.
struct PSample {
    std::string label;     // the hour or day
    long long units = 0;   // units judged in the sample
    long long failed = 0;  // of them failed
};
// p-bar of the baseline samples; none when they hold no units.
std::optional<double> PBarOf(const std::vector<PSample>& baseline);
struct PChart {
    std::vector<PSample> samples;
    std::optional<double> centre;     // p-bar of the baseline
    std::vector<double> p, ucl, lcl;  // per sample (limits only with a centre)
    std::vector<Flag> flags;
};
PChart PChartOf(std::vector<PSample> samples, std::optional<double> centre);

// Capability of a characteristic against its tolerance limits (one
// may be missing: a margin has only a lower limit, 0).
enum class CapabilityClass { Green, Amber, Red };  // >= 1.33, 1.0 to 1.33, < 1.0
std::string_view ClassName(CapabilityClass c);
CapabilityClass ClassOf(double index);

struct Capability {
    std::size_t n = 0;
    double mean = 0;
    double sigmaWithin = 0;   // MR-bar / d2 over consecutive values
    double sigmaOverall = 0;  // sample standard deviation (n - 1)
    std::optional<double> cp, cpk, pp, ppk;  // cp and pp need both limits
    std::optional<CapabilityClass> cpkClass, ppkClass;
};
// Needs at least two values; an index whose sigma is 0 is left out.
Capability CapabilityOf(const std::vector<double>& values, std::optional<double> lsl, std::optional<double> usl);

// Mean and sample standard deviation.
double Mean(const std::vector<double>& v);
double StdDev(const std::vector<double>& v);

}  // namespace results::spc
