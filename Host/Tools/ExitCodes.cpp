/*
 * Lists boardsim's exit statuses with their meanings and renders them for its help text. The
 * renderer reads the table, so the two cannot drift apart.
 */
#include "ExitCodes.h"

namespace Tools {

// Built once on first use and kept for the life of the program, so the returned reference stays
// valid.
const std::vector<ExitCodeRow> &ExitCodeTable() {
  static const std::vector<ExitCodeRow> Table = {
      {ExitSuccess, "every image ran and returned (whatever status its entry returned); with the "
                     "board's [expect] checked: every expectation met"},
      {ExitInternal, "internal error of boardsim"},
      {ExitUsage, "command line: unknown option, bad option value, or no image"},
      {ExitUnreadable, "a file named on the command line is missing or cannot be read"},
      {ExitBadBoardFile, "the board file is not valid (its line and the problem are named)"},
      {ExitNotPe32, "an image is not a PE32 image for IA32"},
      {ExitWrongSubsystem, "an image is not an EFI boot-service driver (subsystem 11)"},
      {ExitCannotRunInPlace, "an image's layout or flash address does not let it run in place"},
      {ExitEmulatorFault, "an image faulted in the emulator (the faulting address is named)"},
      {ExitUnmodelledAccess, "an image made an access the board does not model or that breaks a "
                             "hardware rule, or a store call the board does not serve"},
      {ExitExpectationUnmet, "boardsim: an expectation of the board file's [expect] table is not met, or "
                             "a board of a regression run failed"},
  };
  return Table;
}

// Each line has a fixed two-space indent with no padding by length, so meanings after two-digit
// codes start one column further right.
std::string ExitCodeTableText() {
  std::string Text;
  for (const ExitCodeRow &Row : ExitCodeTable()) {
    Text += "  " + std::to_string(Row.Code) + "  " + Row.Meaning + "\n";
  }
  return Text;
}

}  // namespace Tools
