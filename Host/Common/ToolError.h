// The failure that ends a tool's run, as the libraries under the tools raise it: its kind,
// whose value is the tool's exit status (the table with each meaning is Host/Tools/Common's
// ExitCodes.h), and one line for standard error.
#pragma once

#include <string>

namespace Common {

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
  ExitCannotPackage = 15,     // fwpack: a module or the volume cannot be built from the images
  ExitCannotWrite = 16,       // fwpack: an output file cannot be written
};

// A failure that ends the run: one line for stderr and the exit status.
struct ToolError {
  ExitCode Code;
  std::string Message;
};

}  // namespace Common
