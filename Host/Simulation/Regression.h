// boardsim's regression mode: every board file of a folder (or the files given) run on
// the same images and judged by its own [expect] table, one line per board.
#pragma once

#include <string>
#include <vector>

#include "BoardRun.h"

namespace Tools {

struct RegressionResult {
  std::string Board;       // the board file
  bool Passed = false;
  std::string Difference;  // the first difference, or why the board could not be judged
};

// Each path that is a file, and every board file of each path that is a directory
// (BoardFilesIn: an entry that cannot be read fails with its reason when it is run).
// Throws ToolError (unreadable) for a path that is neither, or an empty folder.
std::vector<std::string> RegressionBoardFiles(const std::vector<std::string> &Paths);

// Loads and runs one board file. A board refused before it runs passes only when its
// expectations name that exit status; a board without [expect] fails, since it checks
// nothing.
RegressionResult RegressBoard(const std::string &Path, const RunRequest &Request);

// One line per board, then "N passed, M failed".
std::string RegressionText(const std::vector<RegressionResult> &Results);

}  // namespace Tools
