// The budget report for a person (text tables) or a script (one JSON document). Both hold
// the same figures and the same list of budget problems.
#pragma once

#include <string>
#include <vector>

#include "Measure.h"
#include "Result.h"
#include "Simulation.h"
#include "TextLines.h"

namespace Budget {

// Stopped: why the measurement stopped early (the run's bound), or empty.
Common::TextLines TextReport(const std::vector<BoardEntry> &Boards, const std::vector<ImageMeasurement> &Images,
                             const std::string &Stopped = {});
std::string JsonReport(const std::vector<BoardEntry> &Boards, const std::vector<ImageMeasurement> &Images,
                       const std::string &Stopped = {});

// The document --json writes for input refused before anything was measured: no boards and
// no images, and the error with its status.
std::string JsonErrorReport(const Common::Error &Error, int ExitStatus);

}  // namespace Budget

namespace Budget {

struct BudgetRequest {
  std::vector<std::string> Images;
  std::string BoardsDirectory;  // empty: the built-in board only
  bool Json = false;
  bool Check = false;  // end with an over-budget error when an image is over a budget
  uint64_t InstructionLimit = Simulation::SimulationOptions{}.InstructionLimit;  // per dispatch
};

// Loads the boards and images, measures every image on every board, and writes the
// report to standard output. The error that ends the run: input that stops the
// measurement, the run's bound, an unreadable board file, or (Check) an over budget.
Common::Status RunBudgetReport(const BudgetRequest &Request);

}  // namespace Budget
