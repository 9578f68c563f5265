/*
 * Judges measurement series against control limits and works out how well a spread fits its
 * specification limits. Limits come first: XLimitsOf or PBarOf derives them from a baseline, and
 * Individuals or PChartOf then applies them to a series. Both charts hand JudgeRules a centre and
 * a sigma per point, so the same rules serve constant and varying limits; without limits they
 * return the series unflagged. CapabilityOf stands apart from the charts but estimates short-term
 * sigma from moving ranges just as XLimitsOf does.
 */
#include "spc.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace results::spc {

// The switch has no default, so compilers that check enum switches can warn when a new Rule lacks
// a case. The "?" answers a value outside the enum.
std::string_view RuleId(Rule r) {
    switch (r) {
        case Rule::Beyond3Sigma: return "WE1";
        case Rule::TwoOfThree2Sigma: return "WE2";
        case Rule::FourOfFive1Sigma: return "WE3";
        case Rule::EightOneSide: return "WE4";
        case Rule::SixTrend: return "trend";
        case Rule::FourteenAlternating: return "alternating";
        case Rule::FifteenWithin1Sigma: return "hugging";
        case Rule::EightOutside1Sigma: return "mixture";
    }
    return "?";
}

// The counts and sigma distances are written out by hand, so a threshold changed in JudgeRules
// must be changed here too.
std::string_view RuleText(Rule r) {
    switch (r) {
        case Rule::Beyond3Sigma: return "a point beyond the control limits (3 sigma)";
        case Rule::TwoOfThree2Sigma: return "2 of 3 points in a row beyond 2 sigma on the same side";
        case Rule::FourOfFive1Sigma: return "4 of 5 points in a row beyond 1 sigma on the same side";
        case Rule::EightOneSide: return "8 points in a row on the same side of the centre line";
        case Rule::SixTrend: return "6 points in a row steadily rising or falling";
        case Rule::FourteenAlternating: return "14 points in a row alternating up and down";
        case Rule::FifteenWithin1Sigma: return "15 points in a row within 1 sigma of the centre line";
        case Rule::EightOutside1Sigma: return "8 points in a row beyond 1 sigma, on either side";
    }
    return "?";
}

// Walks the series once and returns flags in index order, each with all the rules broken at that
// point. centre needs an entry for every value, since side reads it unchecked; sigma may be
// shorter. A run keeps flagging while it lasts: a ninth point on one side is flagged like the
// eighth.
std::vector<Flag> JudgeRules(const std::vector<double>& values, const std::vector<double>& centre,
                             const std::vector<double>& sigma) {
    const std::size_t n = values.size();
    // z of each point, none where the point has no spread to measure by.
    std::vector<std::optional<double>> z(n);
    for (std::size_t i = 0; i < n; ++i) {
        // A zero sigma leaves z unset, which avoids dividing by zero and keeps the point out of
        // the sigma rules. The side, trend and alternation rules compare raw values and still
        // apply.
        if (i < sigma.size() && sigma[i] > 0) z[i] = (values[i] - centre[i]) / sigma[i];
    }
    const auto side = [&](std::size_t i) { return values[i] > centre[i] ? 1 : values[i] < centre[i] ? -1 : 0; };
    // Count of points in [i + 1 - window, i] with z beyond `limit` on side s
    // (at the start of the series, the points there are).
    const auto beyond = [&](std::size_t i, std::size_t window, double limit, int s) {
        std::size_t count = 0;
        // Clamping the window to i + 1 keeps the unsigned start from wrapping below zero: at i = 1
        // with window 3 it starts at 0, at i = 10 it starts at 8.
        for (std::size_t j = i + 1 - std::min(window, i + 1); j <= i; ++j) {
            if (z[j] && *z[j] * s > limit) ++count;
        }
        return count;
    };

    std::vector<Flag> flags;
    std::size_t sameSide = 0, rising = 0, falling = 0, alternating = 0, within = 0, outside = 0;
    int lastSide = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<Rule> broken;
        if (z[i] && std::fabs(*z[i]) > 3) broken.push_back(Rule::Beyond3Sigma);
        for (const int s : {1, -1}) {
            // The point itself must lie beyond the limit, so a point back near the centre is not
            // flagged for its two predecessors.
            if (z[i] && *z[i] * s > 2 && beyond(i, 3, 2, s) >= 2) {
                broken.push_back(Rule::TwoOfThree2Sigma);
            }
        }
        for (const int s : {1, -1}) {
            if (z[i] && *z[i] * s > 1 && beyond(i, 5, 1, s) >= 4) {
                broken.push_back(Rule::FourOfFive1Sigma);
            }
        }
        const int sd = side(i);
        // A point exactly on the centre line ends the run, and the next one off it starts again at
        // 1.
        sameSide = sd == 0 ? 0 : sd == lastSide ? sameSide + 1 : 1;
        lastSide = sd;
        if (sameSide >= 8) broken.push_back(Rule::EightOneSide);

        if (i > 0) {
            const double d = values[i] - values[i - 1];
            rising = d > 0 ? rising + 1 : 0;
            falling = d < 0 ? falling + 1 : 0;
            // Counts steps, not points, so 13 steps make 14 points. A flat step clears the count;
            // a step in the same direction as the one before restarts it at 1, being itself the
            // first step of a new run.
            if (d == 0) {
                alternating = 0;
            } else if (i > 1 && (values[i - 1] - values[i - 2]) * d < 0) {
                ++alternating;
            } else {
                alternating = 1;
            }
        }
        if (rising >= 5 || falling >= 5) broken.push_back(Rule::SixTrend);  // 5 steps: 6 points
        if (alternating >= 13) broken.push_back(Rule::FourteenAlternating);

        // A point at exactly 1 sigma, or one without z, resets both counts.
        within = z[i] && std::fabs(*z[i]) < 1 ? within + 1 : 0;
        outside = z[i] && std::fabs(*z[i]) > 1 ? outside + 1 : 0;
        if (within >= 15) broken.push_back(Rule::FifteenWithin1Sigma);
        if (outside >= 8) broken.push_back(Rule::EightOutside1Sigma);

        if (!broken.empty()) flags.push_back({i, std::move(broken)});
    }
    return flags;
}

double Mean(const std::vector<double>& v) {
    if (v.empty()) return 0;
    // Summed as offsets from the first value: a measure that does not vary
    // (a test time in whole steps, a margin at its limit) has exactly that
    // value as its mean, not one a rounding away from it, which would put
    // every point on one side of the centre line.
    double offsets = 0;
    for (const double x : v) offsets += x - v.front();
    return v.front() + offsets / static_cast<double>(v.size());
}

double StdDev(const std::vector<double>& v) {
    if (v.size() < 2) return 0;
    const double m = Mean(v);
    double sum = 0;
    for (const double x : v) sum += (x - m) * (x - m);
    // Divides by n - 1, the sample estimate, which is why fewer than two values return early.
    return std::sqrt(sum / static_cast<double>(v.size() - 1));
}

namespace {

// Mean moving range of consecutive values.
double MeanMovingRange(const std::vector<double>& v) {
    if (v.size() < 2) return 0;
    double sum = 0;
    for (std::size_t i = 1; i < v.size(); ++i) sum += std::fabs(v[i] - v[i - 1]);
    return sum / static_cast<double>(v.size() - 1);
}

}  // namespace

std::optional<XLimits> XLimitsOf(const std::vector<double>& baseline) {
    if (baseline.size() < kMinBaselinePoints) return std::nullopt;
    XLimits l;
    l.points = baseline.size();
    l.centre = Mean(baseline);
    l.mrCentre = MeanMovingRange(baseline);
    // Sigma comes from point-to-point changes rather than overall scatter, so a slow drift in the
    // baseline widens the limits little.
    l.sigma = l.mrCentre / kD2;
    return l;
}

IndividualsChart Individuals(std::vector<double> values, std::optional<XLimits> limits) {
    IndividualsChart c;
    c.values = std::move(values);
    c.limits = limits;
    const std::size_t n = c.values.size();
    c.movingRanges.resize(n);
    // The first point has no predecessor, so its range stays unset and the loops start at 1.
    for (std::size_t i = 1; i < n; ++i) c.movingRanges[i] = std::fabs(c.values[i] - c.values[i - 1]);
    if (!limits) return c;
    c.flags = JudgeRules(c.values, std::vector<double>(n, limits->centre), std::vector<double>(n, limits->sigma));
    if (limits->mrCentre > 0) {
        for (std::size_t i = 1; i < n; ++i) {
            if (*c.movingRanges[i] > limits->MrUcl()) c.mrFlags.push_back(i);
        }
    }
    return c;
}

// Pools the counts so that large samples weigh more: 1 failed of 10 and 0 of 90 give 0.01, not the
// 0.05 that averaging the two proportions would give.
std::optional<double> PBarOf(const std::vector<PSample>& baseline) {
    long long units = 0, failed = 0;
    for (const auto& s : baseline) {
        units += s.units;
        failed += s.failed;
    }
    if (units == 0) return std::nullopt;
    return static_cast<double>(failed) / static_cast<double>(units);
}

PChart PChartOf(std::vector<PSample> samples, std::optional<double> centre) {
    PChart c;
    c.samples = std::move(samples);
    c.centre = centre;
    const std::size_t n = c.samples.size();
    c.p.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& s = c.samples[i];
        c.p[i] = s.units > 0 ? static_cast<double>(s.failed) / static_cast<double>(s.units) : 0;
    }
    if (!centre) return c;
    const double pbar = *centre;
    c.ucl.resize(n);
    c.lcl.resize(n);
    std::vector<double> sigma(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (c.samples[i].units > 0) sigma[i] = std::sqrt(pbar * (1 - pbar) / static_cast<double>(c.samples[i].units));
        // Limits vary with sample size and are clipped to a possible proportion. With pbar 0.1,
        // 100 units give sigma 0.03 and limits 0.01 to 0.19; 25 units give 0.06 and 0 to 0.28.
        // Clipping does not affect the flags, which are judged from sigma.
        c.ucl[i] = std::min(1.0, pbar + 3 * sigma[i]);
        c.lcl[i] = std::max(0.0, pbar - 3 * sigma[i]);
    }
    c.flags = JudgeRules(c.p, std::vector<double>(n, pbar), sigma);
    return c;
}

std::string_view ClassName(CapabilityClass c) {
    switch (c) {
        case CapabilityClass::Green: return "green";
        case CapabilityClass::Amber: return "amber";
        case CapabilityClass::Red: return "red";
    }
    return "?";
}

CapabilityClass ClassOf(double index) {
    // Bounds are inclusive and tested from the highest down: 1.33 is green, 1.32 and 1.0 are
    // amber.
    if (index >= 1.33) return CapabilityClass::Green;
    if (index >= 1.0) return CapabilityClass::Amber;
    return CapabilityClass::Red;
}

Capability CapabilityOf(const std::vector<double>& values, std::optional<double> lsl, std::optional<double> usl) {
    Capability c;
    c.n = values.size();
    if (c.n < 2) return c;
    c.mean = Mean(values);
    c.sigmaWithin = MeanMovingRange(values) / kD2;
    c.sigmaOverall = StdDev(values);
    const auto indices = [&](double sigma, std::optional<double>& p, std::optional<double>& pk) {
        // Constant values have no spread to divide by, so the indices and their class stay unset.
        if (sigma <= 0) return;
        if (lsl && usl) p = (*usl - *lsl) / (6 * sigma);
        std::optional<double> k;
        if (usl) k = (*usl - c.mean) / (3 * sigma);
        if (lsl) {
            const double lower = (c.mean - *lsl) / (3 * sigma);
            // The nearer limit decides. With limits 4 and 16, mean 13 and sigma 1, p is 2 but pk
            // is min(1, 3) = 1. A single limit yields pk without p, and a mean outside the limits
            // makes pk negative.
            k = k ? std::min(*k, lower) : lower;
        }
        pk = k;
    };
    indices(c.sigmaWithin, c.cp, c.cpk);
    indices(c.sigmaOverall, c.pp, c.ppk);
    if (c.cpk) c.cpkClass = ClassOf(*c.cpk);
    if (c.ppk) c.ppkClass = ClassOf(*c.ppk);
    return c;
}

}  // namespace results::spc
