// boardsim: dispatches PEI module images, in the order given, on one simulated board and
// reports every physical access and configuration-store call they make.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include <CLI/CLI.hpp>

#include "BoardFile.h"
#include "BoardLoader.h"
#include "BoardRun.h"
#include "BoardSetup.h"
#include "EffectiveBoard.h"
#include "ExitCodes.h"
#include "ImageLoader.h"
#include "Regression.h"
#include "Report.h"

namespace {

using namespace Tools;

struct CommandLine {
  std::vector<std::string> Images;
  std::string BoardPath;
  bool Json = false;
  bool Quiet = false;
  std::vector<std::string> FlashAddresses;
  bool WritableData = false;
  std::string InstructionLimit;
  bool PrintBoard = false;
  std::vector<std::string> Regress;
  bool IgnoreExpect = false;
};

const char *const Description =
    "Runs PEI module images (PE32, IA32) in the order given, as the PEI Foundation dispatches\n"
    "them, on one simulated board: a server-class hub with GPIO pads and a configuration store\n"
    "that keeps its tokens from one image to the next. Each image runs in place at its flash\n"
    "address. The report lists, per image, every physical access in order (decoded to hub\n"
    "group, pad and register, with the bits a write changed), every configuration-store call\n"
    "and its result, the entry's status, the instructions executed and the stack used, and\n"
    "at the end the store's tokens (the board id).\n";

const char *const Footer =
    "\nFlash: each image runs in place at its flash address, rebased there as a flash layout\n"
    "tool would. An address comes from --flash-address (the first option for the first\n"
    "image, and so on), else from the board file's [flash.addresses], else the first image\n"
    "lies at 0xFFF00000 and each further one at the next 4 KiB boundary after the one before.\n"
    "Flash ignores stores into an image, as real flash does; --writable-data (or [flash]\n"
    "ignores-stores = false) lets them stick, as if the image ran from RAM.\n"
    "\nBoard file (TOML): [hub] device-id, config-base; [store] board-id, pcie-base,\n"
    "segment-table (\"absent\", \"null\", or a table with bases and length); [straps] levels;\n"
    "[[pad]] group+pad or id, with dw0, dw1, input, owner, host-owned, gpe-enable, nmi-enable,\n"
    "config-lock, output-lock; [[register]] address, or group+register(+pad), and value;\n"
    "[sideband] hidden, busy-before, busy-after, response; [flash] ignores-stores,\n"
    "[flash.addresses].\n"
    "Without --board the built-in board is used (see --print-board): hub 0xA1C1, no platform\n"
    "segment table, straps giving board id 0x25. The examples in boards/ show every key.\n"
    "\nErrors: bad input gives one line on standard error and nothing on standard output. An\n"
    "image that faults or makes an access the board does not model ends the run: the report\n"
    "of what ran is written, then the error line, and later images are not run.\n"
    "\nExit status:\n";

// A number as people write it: decimal or 0x-prefixed hexadecimal.
std::optional<uint64_t> ParseNumber(const std::string &Text, uint64_t Max) {
  if (Text.empty()) return std::nullopt;
  bool IsHex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  const char *Digits = Text.c_str() + (IsHex ? 2 : 0);
  if (!std::isxdigit(static_cast<unsigned char>(*Digits))) return std::nullopt;
  errno = 0;
  char *End = nullptr;
  unsigned long long Value = std::strtoull(Digits, &End, IsHex ? 16 : 10);
  if (errno != 0 || *End != '\0' || Value > Max) return std::nullopt;
  return Value;
}

RunRequest Request(const CommandLine &Line) {
  RunRequest Request;
  Request.Images = Line.Images;
  if (Line.Images.empty()) throw ToolError{ExitUsage, "no image given (see --help)"};
  if (Line.FlashAddresses.size() > Line.Images.size()) {
    throw ToolError{ExitUsage, std::to_string(Line.FlashAddresses.size()) + " --flash-address options for " +
                                   std::to_string(Line.Images.size()) + " images"};
  }
  for (const std::string &Text : Line.FlashAddresses) {
    std::optional<uint64_t> Address = ParseNumber(Text, 0xFFFFFFFF);
    if (!Address) {
      throw ToolError{ExitUsage, "--flash-address " + Text + " is not an address below 4 GiB (decimal or 0x hexadecimal)"};
    }
    Request.FlashAddresses.push_back(static_cast<uint32_t>(*Address));
  }
  if (!Line.InstructionLimit.empty()) {
    std::optional<uint64_t> Limit = ParseNumber(Line.InstructionLimit, UINT64_MAX);
    if (!Limit || *Limit == 0) {
      throw ToolError{ExitUsage, "--instruction-limit " + Line.InstructionLimit + " is not a positive number"};
    }
    Request.InstructionLimit = *Limit;
  }
  Request.WritableData = Line.WritableData;
  return Request;
}

int Regress(const CommandLine &Line) {
  RunRequest Run = Request(Line);
  std::vector<RegressionResult> Results;
  for (const std::string &File : RegressionBoardFiles(Line.Regress)) Results.push_back(RegressBoard(File, Run));
  std::cout << RegressionText(Results) << std::flush;
  if (!std::cout) throw ToolError{ExitInternal, "cannot write the report to standard output"};
  for (const RegressionResult &Result : Results) {
    if (!Result.Passed) return ExitExpectationUnmet;
  }
  return ExitSuccess;
}

int Simulate(const CommandLine &Line) {
  RunRequest Run = Request(Line);
  LoadedBoard Loaded = LoadBoard(Line.BoardPath);
  BoardSummary Summary;
  Summary.Name = Loaded.Name;
  Summary.Source = Loaded.Source;
  Summary.Description = Loaded.Description.Description;
  BoardRun Result;
  RunBoard(Loaded.Description, Summary, Run, Result);

  // The built-in board's expectations are those of boards/server.toml's regression run;
  // a run checks them when it is given the board file.
  bool Check = Loaded.Description.Expect.Present && !Loaded.IsDefault && !Line.IgnoreExpect;
  const std::vector<ExpectationResult> *Expectations = Check ? &Result.Expectations : nullptr;
  std::string Output = Line.Json ? JsonReport(Result.Summary, Result.Record, Line.Quiet, Expectations)
                                 : TextReport(Result.Summary, Result.Record, Line.Quiet, Expectations);
  std::cout << Output << std::flush;
  if (!std::cout) throw ToolError{ExitInternal, "cannot write the report to standard output"};
  if (Result.Record.Error) std::cerr << "boardsim: " << Result.Record.Error->Message << "\n";
  if (Check) {
    if (AllMet(Result.Expectations)) return ExitSuccess;
    for (const ExpectationResult &Expectation : Result.Expectations) {
      if (!Expectation.Met) {
        std::cerr << "boardsim: expectation not met: " << ExpectationLine(Expectation) << "\n";
        break;
      }
    }
    return ExitExpectationUnmet;
  }
  return Result.ExitStatus;
}

// Without --board the built-in board file as it is; with one, the board the run would use.
int PrintBoard(const CommandLine &Line) {
  if (Line.BoardPath.empty()) {
    std::cout << DefaultBoardText();
    return ExitSuccess;
  }
  LoadedBoard Loaded = LoadBoard(Line.BoardPath);
  Board::HubModel Hub;
  Board::ConfigStore Store;
  if (std::string Problem = SetUpBoard(Loaded.Description, Hub, Store); !Problem.empty()) {
    throw ToolError{ExitBadBoardFile, "board " + Loaded.Source + ": " + Problem};
  }
  std::cout << EffectiveBoardText(Loaded) << std::flush;
  return ExitSuccess;
}

int Main(int Argc, char **Argv) {
  CommandLine Line;
  CLI::App App(Description, "boardsim");
  App.footer(std::string(Footer) + ExitCodeTableText());
  App.add_option("images", Line.Images, "PE32 images to dispatch, in this order")
      ->type_name("IMAGE");
  App.add_option("-b,--board", Line.BoardPath, "board description file (TOML); default: the built-in board")
      ->type_name("FILE");
  App.add_flag("--json", Line.Json, "write the report as one JSON document instead of text");
  App.add_flag("-q,--quiet", Line.Quiet, "only the summary (with --json: no events)");
  App.add_option("--flash-address", Line.FlashAddresses,
                 "flash address of the next image (4 KiB aligned); once per image, in image order")
      ->type_name("ADDR")
      ->allow_extra_args(false);
  App.add_flag("--writable-data", Line.WritableData,
               "let stores into an image's own range stick (default: flash ignores them)");
  App.add_option("--instruction-limit", Line.InstructionLimit,
                 "instructions after which an image counts as hung (default 10000000)")
      ->type_name("N");
  App.add_flag("--print-board", Line.PrintBoard, "print the built-in board file and exit; with --board, the board that file gives: every key's value, "
               "what came from defaults, the configuration base the firmware resolves and the board id the straps make");
  App.add_option("--regress", Line.Regress,
                 "run every board file of this folder (or this board file) on the images and judge it by its "
                 "[expect] table: one line per board, then the counts; may be given more than once")
      ->type_name("PATH")
      ->allow_extra_args(false);
  App.add_flag("--ignore-expect", Line.IgnoreExpect, "report the run without checking the board's [expect] table");
  try {
    App.parse(Argc, Argv);
  } catch (const CLI::CallForHelp &) {
    std::cout << App.help();
    return ExitSuccess;
  } catch (const CLI::ParseError &Error) {
    std::cerr << "boardsim: " << Error.what() << " (see --help)\n";
    return ExitUsage;
  }
  if (Line.PrintBoard) return PrintBoard(Line);
  if (!Line.Regress.empty()) return Regress(Line);
  return Simulate(Line);
}

}  // namespace

int main(int Argc, char **Argv) {
  try {
    return Main(Argc, Argv);
  } catch (const ToolError &Error) {
    std::cerr << "boardsim: " << Error.Message << "\n";
    return Error.Code;
  } catch (const std::exception &Error) {
    std::cerr << "boardsim: internal error: " << Error.what() << "\n";
    return ExitInternal;
  }
}
