// budget-report: the flash, boot-time and stack figures of PEI module images, and whether
// each image is within its budget.
#include <iostream>

#include <CLI/CLI.hpp>

#include "BudgetReport.h"
#include "ExitCodes.h"
#include "ImageLoader.h"
#include "Measure.h"

namespace {

// Beyond boardsim's statuses for unreadable or invalid input (Tools::ExitCode).
constexpr int ExitOverBudget = 10;

const char *const Description =
    "Reports, for each PE32 image: its file size and the bytes of each section; and per\n"
    "dispatch, on the built-in board and on each board file of --boards, the instructions\n"
    "executed inside the image, the deepest stack it used (bytes below the entry's stack\n"
    "pointer, return addresses of calls into the platform included), its physical accesses\n"
    "(repeats unfolded) and its configuration-store calls. Each image runs alone on a freshly\n"
    "set-up board, once with writable image data and once with its data in flash that drops\n"
    "stores. Every figure is an exact count from the emulator, the same on every run.\n";

const char *const Footer =
    "\nBudgets (per image): file bytes; instructions per dispatch on the default board, with\n"
    "writable and with flash data; stack bytes on every board, both runs. Images without a\n"
    "budget are measured only. A run that faults or makes an access the board does not\n"
    "model breaks its image's budget.\n"
    "\nExit status: 0 report written (with --check: and every image within budget); 10 with\n"
    "--check, an image over a budget; otherwise boardsim's statuses for bad input:\n";

int Main(int Argc, char **Argv) {
  std::vector<std::string> Paths;
  std::string BoardsDirectory;
  bool Json = false;
  bool Check = false;
  CLI::App App(Description, "budget-report");
  App.footer(std::string(Footer) + Tools::ExitCodeTableText());
  App.add_option("images", Paths, "PE32 images to measure")->type_name("IMAGE")->required();
  App.add_option("--boards", BoardsDirectory, "directory of board files (*.toml) to dispatch on as well")
      ->type_name("DIR");
  App.add_flag("--json", Json, "write the report as one JSON document instead of text");
  App.add_flag("--check", Check, "exit with status 10 when an image is over a budget");
  try {
    App.parse(Argc, Argv);
  } catch (const CLI::CallForHelp &) {
    std::cout << App.help();
    return Tools::ExitSuccess;
  } catch (const CLI::ParseError &Error) {
    std::cerr << "budget-report: " << Error.what() << " (see --help)\n";
    return Tools::ExitUsage;
  }

  std::vector<Budget::BoardEntry> Boards = Budget::LoadBoards(BoardsDirectory);
  std::vector<Tools::ImageRequest> Requests;
  for (const std::string &Path : Paths) Requests.push_back({Path, Emulator::DefaultFlashAddress});
  std::vector<Budget::ImageMeasurement> Images;
  bool Within = true;
  for (const Tools::FlashImage &Image : Tools::LoadImages(Requests)) {
    Images.push_back(Budget::MeasureImage(Image, Boards));
    Within = Within && Budget::BudgetProblems(Images.back()).empty();
  }
  std::cout << (Json ? Budget::JsonReport(Boards, Images) : Budget::TextReport(Boards, Images)) << std::flush;
  if (!std::cout) {
    std::cerr << "budget-report: cannot write the report to standard output\n";
    return Tools::ExitInternal;
  }
  return Check && !Within ? ExitOverBudget : Tools::ExitSuccess;
}

}  // namespace

int main(int Argc, char **Argv) {
  try {
    return Main(Argc, Argv);
  } catch (const Tools::ToolError &Error) {
    std::cerr << "budget-report: " << Error.Message << "\n";
    return Error.Code;
  } catch (const std::exception &Error) {
    std::cerr << "budget-report: internal error: " << Error.what() << "\n";
    return Tools::ExitInternal;
  }
}
