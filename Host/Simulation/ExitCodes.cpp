/*
 * Holds the host tools' exit statuses with their help texts as one table and renders that table as
 * text. ExitCodeTableText walks the rows that ExitCodeTable returns, so the help shows the rows
 * standing here, in the order they stand.
 */
#include "ExitCodes.h"

namespace Tools {

// The rows are written by hand and nothing ties them to the ExitCode enum, so a new code appears
// in the help only once it has a row here.
const std::vector<ExitCodeRow> &ExitCodeTable() {
  // Built on the first call and kept until the program ends, so a caller may hold on to the
  // reference.
  static const std::vector<ExitCodeRow> Table = {
      {ExitSuccess, "success: boardsim ran every image to its return (whatever status the entry returned), "
                    "or, checking a board's [expect] table, found every expectation met; "
                    "budget-report wrote its report (with --check: every image is within its budget)"},
      {ExitInternal, "internal error of the tool"},
      {ExitUsage, "command line: unknown option, bad option value, or no image"},
      {ExitUnreadable, "a file or directory named on the command line is missing or cannot be read"},
      {ExitBadBoardFile, "a board file is not valid (its line and the problem are named)"},
      {ExitNotPe32, "an image is not a PE32 image for IA32"},
      {ExitWrongSubsystem, "an image is not an EFI boot-service driver (subsystem 11)"},
      {ExitCannotRunInPlace, "an image's layout or flash address does not let it run in place"},
      {ExitEmulatorFault, "boardsim: an image faulted in the emulator (the faulting address is named)"},
      {ExitUnmodelledAccess, "boardsim: an image made an access the board does not model or that breaks a "
                             "hardware rule, or a store call the board does not serve"},
      {ExitOverBudget, "budget-report with --check: an image is over a budget"},
      {ExitBadVolume, "boardsim: a firmware volume is not well formed (the file and the failed check are named), or a "
                      "file's state ends the Foundation's file search (after the modules before it ran)"},
      {ExitExpectationUnmet, "boardsim: an expectation of the board file's [expect] table is not met, or a "
                             "board of a regression run (--regress) failed"},
      {ExitBuildsDiffer, "boardsim --compare: the two builds differ in bus traffic, store calls or an image's "
                         "outcome on the board (or on a board of --regress)"},
      {ExitRunBound, "the run's own bound was reached: the instructions of all dispatches together, or the "
                     "distinct accesses of all images of one report together; the report so far is written"},
  };
  return Table;
}

std::string ExitCodeTableText() {
  std::string Text;
  for (const ExitCodeRow &Row : ExitCodeTable()) {
    std::string Code = std::to_string(Row.Code);
    // Right-aligns the code in four columns: 8 gets three spaces before it, 14 gets two. A code of
    // more than four characters would wrap the unsigned subtraction and make the string
    // constructor throw.
    Text += std::string(4 - Code.size(), ' ') + Code + "  " + Row.Meaning + "\n";
  }
  return Text;
}

}  // namespace Tools
