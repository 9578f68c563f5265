// The answers of `limits` as text and JSON.
#include <cstdio>
#include <sstream>

#include <nlohmann/json.hpp>

#include "analysis_data.h"
#include "what_if.h"

namespace results {

namespace {

using nlohmann::json;

// Text as wide as the column or wider still gets one space, so neighbouring columns never run
// together; it is not cut.
std::string Pad(const std::string& s, std::size_t width) {
    return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}

// Shows a dash when there is nothing to divide by. 45 of 60 gives "75.0 %".
std::string Percent(std::int64_t part, std::int64_t whole) {
    if (whole == 0) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return buf;
}

}  // namespace

std::string FormatWhatIf(const WhatIf& w) {
    std::ostringstream out;
    out << "Finished tests: " << w.tests << ", judged again: " << w.judged;
    // The two groups left out are named only when they are not zero; together with the judged
    // tests they make up the finished ones.
    if (w.notJudged) out << "; " << w.notJudged << " without stick paths or windows in force";
    if (w.mismatched) out << "; " << w.mismatched << " whose paths do not bear out their record (left out)";
    // Both percentages share the same denominator, so their difference comes from changed outcomes
    // alone.
    out << "\nFirst-pass yield: " << Percent(w.firstPassBefore, w.firstTests) << " -> "
        << Percent(w.firstPassAfter, w.firstTests) << " (" << w.firstTests << " units)\n";
    out << "Units that flip: " << w.flipped.size() << "\n\n";
    out << "  " << Pad("direction", 18) << Pad("pass->fail", 12) << "fail->pass\n";
    for (std::size_t d = 0; d < kDirectionCount; ++d) {
        out << "  " << Pad(DirectionName(d), 18) << Pad(std::to_string(w.directions[d].passToFail), 12)
            << w.directions[d].failToPass << "\n";
    }
    if (!w.flipped.empty()) {
        out << "\n  " << Pad("serial", 12) << Pad("station", 16) << Pad("start", 31) << "verdict\n";
        for (const auto& f : w.flipped) {
            out << "  " << Pad(f.serial.empty() ? "-" : f.serial, 12) << Pad(f.station, 16) << Pad(f.start, 31)
                << f.from << " -> " << f.to;
            // The list is empty when no stick item changed, as when a shorter LED time alone
            // turned the verdict.
            if (!f.directions.empty()) {
                out << " (";
                for (std::size_t i = 0; i < f.directions.size(); ++i) out << (i ? ", " : "") << f.directions[i];
                out << ")";
            }
            out << "\n";
        }
    }
    return out.str();
}

json WhatIfJson(const WhatIf& w) {
    json j;
    // A filter that was not set is written as null instead of being left out, so the three keys
    // are present in any case.
    j["period"] = {{"since", w.period.since ? json(*w.period.since) : json(nullptr)},
                   {"until", w.period.until ? json(*w.period.until) : json(nullptr)},
                   {"station", w.period.station ? json(*w.period.station) : json(nullptr)}};
    j["tests"] = w.tests;
    j["judged"] = w.judged;
    j["not_judged"] = w.notJudged;
    j["mismatched"] = w.mismatched;
    j["first_tests"] = w.firstTests;
    j["first_pass_before"] = w.firstPassBefore;
    j["first_pass_after"] = w.firstPassAfter;
    j["directions"] = WhatIfTable(w, "directions").Json();
    j["flipped"] = WhatIfTable(w, "flipped").Json();
    return j;
}

std::string FormatSuggestion(const Suggestion& s, double keep, double k) {
    std::ostringstream out;
    // `keep` is a fraction, so 0.99 is shown as 99 %.
    out << "Suggested windows: each inner edge keeps " << keep * 100 << " % of the good units passing and lies at\n"
        << "least " << k << " standard deviations short of their mean reach.\n\n";
    out << "  " << Pad("direction", 18) << Pad("units", 8) << Pad("mean reach", 12) << Pad("sigma", 10) << "edge\n";
    for (std::size_t d = 0; d < kDirectionCount; ++d) {
        char mean[32], sigma[32];
        std::snprintf(mean, sizeof mean, "%.0f", s.mean[d]);
        // Mean and sigma are 0 for a direction without a suggestion. The row below prints dashes
        // for them then, as a 0 would look like a measured value.
        std::snprintf(sigma, sizeof sigma, "%.0f", s.sigma[d]);
        out << "  " << Pad(DirectionName(d), 18) << Pad(std::to_string(s.units[d]), 8)
            << Pad(s.edge[d] ? mean : "-", 12) << Pad(s.edge[d] ? sigma : "-", 10)
            << (s.edge[d] ? std::to_string(*s.edge[d]) : "- (too few good units: kept)") << "\n";
    }
    out << "\n" << SettingsSection(s.windows);
    return out.str();
}

json SuggestionJson(const Suggestion& s, double keep, double k) {
    json j;
    j["keep"] = keep;
    j["k"] = k;
    j["directions"] = SuggestionTable(s).Json();
    // The same text as at the end of FormatSuggestion, its CRLF line ends included, carried as one
    // string.
    j["section"] = SettingsSection(s.windows);
    return j;
}

}  // namespace results
