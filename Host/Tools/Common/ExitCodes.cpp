/*
 * Holds the exit statuses shared by the host tools with their meanings, and renders them as the
 * text that closes each tool's help. ExitCodeTable is the single source: ExitCodeTableText walks
 * it in order, so a row added there shows up in the help without further work.
 */
#include "ExitCodes.h"

namespace Tools {

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. Rows appear in the help in the order written here. A meaning that applies to one tool
// names that tool, because the same text is shown by the others too.
const std::vector<ExitCodeRow> &ExitCodeTable() {
  static const std::vector<ExitCodeRow> Table = {
      {Common::ExitSuccess, "success: boardsim ran every image to its return (whatever status the entry returned), "
                    "or, checking a board's [expect] table, found every expectation met; "
                    "budget-report wrote its report (with --check: every image is within its budget); "
                    "fwpack wrote every file"},
      {Common::ExitInternal, "internal error of the tool"},
      {Common::ExitUsage, "command line: unknown option, bad option value, or no image"},
      {Common::ExitUnreadable, "a file or directory named on the command line is missing or cannot be read"},
      {Common::ExitBadBoardFile, "a board file is not valid (its line and the problem are named)"},
      {Common::ExitNotPe32, "an image is not a PE32 image for IA32"},
      {Common::ExitWrongSubsystem, "an image is not an EFI boot-service driver (subsystem 11)"},
      {Common::ExitCannotRunInPlace, "an image's layout or flash address does not let it run in place"},
      {Common::ExitEmulatorFault, "boardsim: an image faulted in the emulator (the faulting address is named)"},
      {Common::ExitUnmodelledAccess, "boardsim: an image made an access the board does not model or that breaks a "
                             "hardware rule, or a store call the board does not serve"},
      {Common::ExitOverBudget, "budget-report with --check: an image is over a budget"},
      {Common::ExitBadVolume, "boardsim: a firmware volume is not well formed (the file and the failed check are named), or a "
                      "file's state ends the Foundation's file search (after the modules before it ran)"},
      {Common::ExitExpectationUnmet, "boardsim: an expectation of the board file's [expect] table is not met, or a "
                             "board of a regression run (--regress) failed"},
      {Common::ExitBuildsDiffer, "boardsim --compare: the two builds differ in bus traffic, store calls or an image's "
                         "outcome on the board (or on a board of --regress)"},
      {Common::ExitRunBound, "the run's own bound was reached: the instructions of all dispatches together, or the "
                     "distinct accesses of all images of one report together; the report so far is written"},
      {Common::ExitCannotPackage, "fwpack: a module or the volume cannot be built from the images (a name or file GUID "
                          "given twice, a volume that does not fit its size, its base or 4 GiB)"},
      {Common::ExitCannotWrite, "fwpack: an output file cannot be written (none is changed, or the line names what is)"},
  };
  return Table;
}

// Codes are right-aligned in four columns, so 2 gets three spaces before it and 14 gets two, and
// the meanings line up. A code must not be longer than four characters: the subtraction is
// unsigned and would wrap to a huge padding length.
std::string ExitCodeTableText() {
  std::string Text;
  for (const ExitCodeRow &Row : ExitCodeTable()) {
    std::string Code = std::to_string(Row.Code);
    Text += std::string(4 - Code.size(), ' ') + Code + "  " + Row.Meaning + "\n";
  }
  return Text;
}

}  // namespace Tools
