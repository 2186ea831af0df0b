/*
 * Maps error kinds to process exit statuses and renders the same mapping as help text. A single
 * table feeds both the lookup and the rendering, so a new row changes the two together. Lookups
 * scan the rows in order, and a kind that no row holds falls back to status 1.
 */
#include "ExitCodes.h"

namespace Tools {

using Kind = Common::ErrorKind;

const std::vector<ExitCodeRow> &ExitCodeTable() {
  // Built on the first call and kept until the program ends, so callers may hold the returned
  // reference. Row order is the order in the help. The first row with a matching kind wins, so a
  // second row for the same kind would be printed but not returned by ExitStatus.
  static const std::vector<ExitCodeRow> Table = {
      {0, std::nullopt,
       "success: boardsim ran every image to its return (whatever status the entry returned), "
       "or, checking a board's [expect] table, found every expectation met; "
       "budget-report wrote its report (with --check: every image is within its budget); "
       "fwpack wrote every file"},
      {1, Kind::Internal, "internal error of the tool"},
      {2, Kind::Usage, "command line: unknown option, bad option value, or no image"},
      {3, Kind::Unreadable, "a file or directory named on the command line is missing or cannot be read"},
      {4, Kind::BadBoardFile, "a board file is not valid (its line and the problem are named)"},
      {5, Kind::NotPe32, "an image is not a PE32 image for IA32"},
      {6, Kind::WrongSubsystem, "an image is not an EFI boot-service driver (subsystem 11)"},
      {7, Kind::CannotRunInPlace, "an image's layout or flash address does not let it run in place"},
      {8, Kind::EmulatorFault, "boardsim: an image faulted in the emulator (the faulting address is named)"},
      {9, Kind::UnmodelledAccess,
       "boardsim: an image made an access the board does not model or that breaks a "
       "hardware rule, or a store call the board does not serve"},
      {10, Kind::OverBudget, "budget-report with --check: an image is over a budget"},
      {11, Kind::BadVolume,
       "boardsim: a firmware volume is not well formed (the file and the failed check are named), or a "
       "file's state ends the Foundation's file search (after the modules before it ran)"},
      {12, Kind::ExpectationUnmet,
       "boardsim: an expectation of the board file's [expect] table is not met, or a "
       "board of a regression run (--regress) failed"},
      {13, Kind::BuildsDiffer,
       "boardsim --compare: the two builds differ in bus traffic, store calls or an image's "
       "outcome on the board (or on a board of --regress)"},
      {14, Kind::RunBound,
       "the run's own bound was reached: the instructions of all dispatches together, or the "
       "distinct accesses of all images of one report together; the report so far is written"},
      {15, Kind::CannotPackage,
       "fwpack: a module or the volume cannot be built from the images (a name or file GUID "
       "given twice, a volume that does not fit its size, its base or 4 GiB, store token numbers for an image "
       "without exactly one token record)"},
      {16, Kind::CannotWrite,
       "an output file cannot be written: fwpack's files, boardsim's --html page (none is "
       "changed, or the line names what is)"},
  };
  return Table;
}

// Right-aligns each status in four columns: "0" gets three spaces before it, "14" gets two. A
// status must fit in four characters, since the padding length is an unsigned subtraction that
// would wrap.
std::string ExitCodeTableText() {
  std::string Text;
  for (const ExitCodeRow &Row : ExitCodeTable()) {
    std::string Code = std::to_string(Row.Status);
    Text += std::string(4 - Code.size(), ' ') + Code + "  " + Row.Meaning + "\n";
  }
  return Text;
}

// The parameter hides the file's Kind alias inside this function.
int ExitStatus(Common::ErrorKind Kind) {
  for (const ExitCodeRow &Row : ExitCodeTable()) {
    // The success row's empty kind equals no ErrorKind, so an error never gets status 0 from it.
    if (Row.Kind == Kind) return Row.Status;
  }
  return 1;  // a kind without a row is the tool's own fault (the table test keeps every kind in it)
}

// An empty optional gives 0; one holding OverBudget gives 10.
int RunExitStatus(const std::optional<Common::ErrorKind> &Ended) { return Ended ? ExitStatus(*Ended) : ExitSuccess; }

}  // namespace Tools
