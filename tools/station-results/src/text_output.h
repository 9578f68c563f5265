// The answers of `unit` and `summary` as plain text tables.
#pragma once

#include <string>
#include <vector>

#include "queries.h"

namespace results {

std::string FormatUnit(const std::string& serial, const std::vector<UnitTest>& tests);
std::string FormatSummary(const Summary& s);

// "75.0 %" or "-" without first tests.
std::string Percent(std::optional<double> share);

}  // namespace results
