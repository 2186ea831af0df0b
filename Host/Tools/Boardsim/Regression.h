// boardsim's regression mode: every board file of a folder (or the files given) run on
// the same images and judged by its own [expect] table, one line per board.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "BoardRun.h"
#include "Result.h"
#include "TextLines.h"

namespace Tools {

struct RegressionResult {
  std::string Board;  // the board file
  bool Passed = false;
  std::string Difference;  // the first difference, or why the board could not be judged
  int ExitStatus = 0;      // the run's own, or the status it was refused with
  bool Refused = false;    // refused before any image ran
  std::optional<Simulation::ExpectationResult> FirstUnmet;  // the first expectation not met
};

// Each path that is a file, and every board file of each path that is a directory
// (BoardFilesIn: an entry that cannot be read fails with its reason when it is run).
// An error (unreadable) for a path that is neither, or an empty folder.
Common::Result<std::vector<std::string>> RegressionBoardFiles(const std::vector<std::string> &Paths);

// Loads and runs one board file. A board is judged by its [expect] table, so a file the
// reader refuses (its [expect] never read) fails; a board read whole but refused before
// any image runs passes exactly when its exit-status names that refusal's status; a board
// without [expect] fails, since it checks nothing.
RegressionResult RegressBoard(const std::string &Path, const Simulation::RunRequest &Request);

// One line per board, then "N passed, M failed".
Common::TextLines RegressionText(const std::vector<RegressionResult> &Results);

// The same as one JSON document: every board's verdict and its first unmet expectation.
// Stopped: why the run stopped at its bound (the document's error, exit status 14), or empty.
std::string RegressionJson(const std::vector<RegressionResult> &Results, const std::string &Stopped = {});

}  // namespace Tools
