// budget-report: the flash, boot-time and stack figures of PEI module images, and whether
// each image is within its budget.
#include <iostream>

#include <CLI/CLI.hpp>

#include "BudgetReport.h"
#include "EscapeText.h"
#include "ExitCodes.h"
#include "ImageLoader.h"
#include "Measure.h"

namespace {

// Unreadable or invalid input exits with boardsim's statuses (Tools::ExitCode).
constexpr int ExitOverBudget = 10;

const char *const Description =
    "Reports, for each PE32 image: its file size and the bytes of each section; and per\n"
    "dispatch, on the built-in board and on each board file of --boards, the instructions\n"
    "executed inside the image, the deepest stack it used (bytes below the entry's stack\n"
    "pointer, return addresses of calls into the platform included), its physical accesses\n"
    "(repeats unfolded) and its configuration-store calls. Each image runs alone on a freshly\n"
    "set-up board, once with writable image data and once with its data in flash that drops\n"
    "stores. Every figure is an exact count from the emulator, the same on every run.\n";

// The statuses are literal text: the 10 has to match ExitOverBudget and the others the codes
// returned or thrown for those cases.
const char *const Footer =
    "\nBudgets (per image): file bytes; instructions per dispatch on the default board, with\n"
    "writable and with flash data; stack bytes on every board, both runs. Images without a\n"
    "budget are measured only. A run that faults or makes an access the board does not\n"
    "model breaks its image's budget.\n"
    "\nExit status:\n"
    "   0  report written (with --check: every image is within its budget)\n"
    "   1  internal error of budget-report\n"
    "   2  command line: unknown option, bad option value, or no image\n"
    "   3  the board directory, a board file or an image cannot be read\n"
    "   4  a board file is not valid (its line and the problem are named)\n"
    "   5  an image is not a PE32 image for IA32\n"
    "   6  an image is not an EFI boot-service driver (subsystem 11)\n"
    "   7  an image's layout does not let it run in place\n"
    "  10  with --check: an image is over a budget\n";

// Errors in boards and images leave this function as exceptions, which main turns into an exit
// status. Only command-line and output errors are handled here.
int Main(int Argc, char **Argv) {
  std::vector<std::string> Paths;
  std::string BoardsDirectory;
  bool Json = false;
  bool Check = false;
  CLI::App App(Description, "budget-report");
  App.footer(Footer);
  // Being required, a missing image is a parse error and so ends with the usage status before any
  // board is read.
  App.add_option("images", Paths, "PE32 images to measure")->type_name("IMAGE")->required();
  App.add_option("--boards", BoardsDirectory, "directory of board files (*.toml) to dispatch on as well")
      ->type_name("DIR");
  App.add_flag("--json", Json, "write the report as one JSON document instead of text");
  App.add_flag("--check", Check, "exit with status 10 when an image is over a budget");
  try {
    App.parse(Argc, Argv);
  } catch (const CLI::CallForHelp &) {
    // The help exception derives from ParseError, so its handler must come first; in the other
    // order --help would be reported as a usage error.
    std::cout << App.help();
    return Tools::ExitSuccess;
  } catch (const CLI::ParseError &Error) {
    std::cerr << "budget-report: " << Common::EscapeText(Error.what()) << " (see --help)\n";
    return Tools::ExitUsage;
  }

  // Boards are loaded before the images, so a bad board file ends the run before anything is
  // measured. With no --boards the string is empty and only the built-in board is returned.
  std::vector<Budget::BoardEntry> Boards = Budget::LoadBoards(BoardsDirectory);
  std::vector<Tools::ImageRequest> Requests;
  // All images ask for the same address. They do not collide, because each one is simulated alone;
  // a board file's flash addresses can still move an image for that board.
  for (const std::string &Path : Paths) Requests.push_back({Path, Emulator::DefaultFlashAddress});
  std::vector<Budget::ImageMeasurement> Images;
  bool Within = true;
  for (const Tools::FlashImage &Image : Tools::LoadImages(Requests)) {
    Images.push_back(Budget::MeasureImage(Image, Boards));
    // Once false this stays false, and the remaining images are still measured so that the report
    // is full. The check reads back(), so the measurement has to be appended first.
    Within = Within && Budget::BudgetProblems(Images.back()).empty();
  }
  // The report is built only after every measurement has succeeded, so an exception before this
  // point leaves standard output empty. The flush forces buffered text out, so that a failed
  // write, for instance to a full disk, shows in the stream state tested next.
  std::cout << (Json ? Budget::JsonReport(Boards, Images) : Budget::TextReport(Boards, Images)) << std::flush;
  if (!std::cout) {
    std::cerr << "budget-report: cannot write the report to standard output\n";
    return Tools::ExitInternal;
  }
  // An exceeded budget changes the status only with --check. A failed write has already returned,
  // so it takes precedence over the budget result.
  return Check && !Within ? ExitOverBudget : Tools::ExitSuccess;
}

}  // namespace

// Keeps the tool's two kinds of failure apart: a ToolError brings its own exit status, while any
// other standard exception counts as an internal error.
int main(int Argc, char **Argv) {
  try {
    return Main(Argc, Argv);
  } catch (const Tools::ToolError &Error) {
    std::cerr << "budget-report: " << Common::EscapeText(Error.Message) << "\n";
    return Error.Code;
  } catch (const std::exception &Error) {
    std::cerr << "budget-report: internal error: " << Common::EscapeText(Error.what()) << "\n";
    return Tools::ExitInternal;
  }
}
