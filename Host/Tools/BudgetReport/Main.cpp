// budget-report: the flash, boot-time and stack figures of PEI module images, and whether
// each image is within its budget.
#include <CLI/CLI.hpp>

#include "BudgetReport.h"
#include "ExitCodes.h"
#include "ToolMain.h"

namespace {

const char *const Description =
    "Reports, for each PE32 image: its file size and the bytes of each section; and per\n"
    "dispatch, on the built-in board and on each board file of --boards, the instructions\n"
    "executed inside the image, the deepest stack it used (bytes below the entry's stack\n"
    "pointer, return addresses of calls into the platform included), its physical accesses\n"
    "(repeats unfolded) and its configuration-store calls. Each image runs alone on a freshly\n"
    "set-up board, once with writable image data and once with its data in flash that drops\n"
    "stores. Every figure is an exact count from the emulator, the same on every run.\n";

// RunTool appends a line feed and the exit-status table to this text, so the closing line feed
// here is what leaves a blank line before that table.
const char *const Footer =
    "\nBudgets (per image): file bytes; instructions per dispatch on the default board, with\n"
    "writable and with flash data; stack bytes on every board, both runs. Images without a\n"
    "budget are measured only. A run that faults or makes an access the board does not\n"
    "model breaks its image's budget. A board file that puts an image where it cannot run in\n"
    "place stops the report, as it stops boardsim.\n";

}  // namespace

namespace Tools {

// Each option is bound by reference to a field of Request, which stays empty of command-line
// values until RunTool parses. RunTool calls the body before it returns, so the references to this
// local stay valid throughout.
int BudgetReportMain(int Argc, char **Argv) {
  Budget::BudgetRequest Request;
  CLI::App App(Description, "budget-report");
  App.footer(Footer);
  // Without an image the parse fails, and RunTool returns the usage status (2) without running the
  // report.
  App.add_option("images", Request.Images, "PE32 images to measure")->type_name("IMAGE")->required();
  App.add_option("--boards", Request.BoardsDirectory, "directory of board files (*.toml) to dispatch on as well")
      ->type_name("DIR");
  App.add_flag("--json", Request.Json, "write the report as one JSON document instead of text");
  // The number is looked up in the shared table, here 10, so the help cannot drift from the status
  // the tool returns.
  App.add_flag("--check", Request.Check,
               "exit with status " + std::to_string(ExitStatus(Common::ErrorKind::OverBudget)) +
                   " when an image is over a budget");
  // The range check turns a limit of 0 into a usage error at parse time. The default shown is read
  // from a freshly constructed SimulationOptions, not repeated as a literal.
  App.add_option("--instruction-limit", Request.InstructionLimit,
                 "instructions after which a dispatch counts as hung (default " +
                     std::to_string(Simulation::SimulationOptions{}.InstructionLimit) +
                     "); all dispatches together may make " +
                     std::to_string(Simulation::RunBudget::InstructionsPerLimit) +
                     " times as many: beyond, the report so far and exit status " +
                     std::to_string(ExitStatus(Common::ErrorKind::RunBound)))
      ->type_name("N")
      ->check(CLI::Range(uint64_t{1}, UINT64_MAX));
  // Json is passed by address because its value is known only after the parse. RunTool reads it
  // when the body ends with an error and no report was written, and then writes this tool's error
  // document. A command line that fails to parse gives only the error line, even with --json.
  return RunTool(
      "budget-report", App, Argc, Argv, [&Request] { return Budget::RunBudgetReport(Request); }, &Request.Json,
      Budget::JsonErrorReport);
}

}  // namespace Tools
