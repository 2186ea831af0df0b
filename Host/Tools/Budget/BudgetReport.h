// The budget report for a person (text tables) or a script (one JSON document). Both hold
// the same figures and the same list of budget problems.
#pragma once

#include <string>
#include <vector>

#include "Measure.h"

namespace Budget {

std::string TextReport(const std::vector<BoardEntry> &Boards, const std::vector<ImageMeasurement> &Images);
std::string JsonReport(const std::vector<BoardEntry> &Boards, const std::vector<ImageMeasurement> &Images);

}  // namespace Budget
