// The exit statuses of the host tools: one table for boardsim and budget-report, one code
// per kind of failure, so that scripts can tell them apart. Both tools' --help render it.
#pragma once

#include <string>
#include <vector>

namespace Tools {

enum ExitCode : int {
  ExitSuccess = 0,            // the tool did what was asked
  ExitInternal = 1,           // a fault of the tool itself
  ExitUsage = 2,              // unknown option, bad option value, no image
  ExitUnreadable = 3,         // a named file or directory is missing or cannot be read
  ExitBadBoardFile = 4,       // a board file is not valid
  ExitNotPe32 = 5,            // an image is not a PE32 image for IA32
  ExitWrongSubsystem = 6,     // an image is not an EFI boot-service driver
  ExitCannotRunInPlace = 7,   // an image cannot run in place at its flash address
  ExitEmulatorFault = 8,      // boardsim: an image faulted in the emulator
  ExitUnmodelledAccess = 9,   // boardsim: an access the board does not model or that breaks a rule
  ExitOverBudget = 10,        // budget-report --check: an image is over a budget
  ExitBadVolume = 11,         // boardsim: a firmware volume or one of its files is not well formed, or its file search ends early
  ExitExpectationUnmet = 12,  // boardsim: the board's [expect] not met, or a regression board failed
  ExitBuildsDiffer = 13,      // boardsim --compare: the two builds' traffic or outcomes differ
  ExitRunBound = 14,          // the whole run's instruction or access budget spent (RunBudget)
};

struct ExitCodeRow {
  ExitCode Code;
  const char *Meaning;
};

// Every code, in order, with what it means.
const std::vector<ExitCodeRow> &ExitCodeTable();
std::string ExitCodeTableText();  // one line per code, for --help

// A failure that ends the run: one line for stderr and the exit status.
struct ToolError {
  ExitCode Code;
  std::string Message;
};

}  // namespace Tools
