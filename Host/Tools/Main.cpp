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
#include "BoardSetup.h"
#include "ExitCodes.h"
#include "EscapeText.h"
#include "ImageLoader.h"
#include "InputFile.h"
#include "Report.h"
#include "Simulation.h"

namespace {

using namespace Tools;

// The options as typed. The limits and flash addresses stay text so that ParseNumber can accept
// decimal and hexadecimal alike and the error can quote the input. An empty limit means the option
// was not given.
struct CommandLine {
  std::vector<std::string> Images;
  std::string BoardPath;
  bool Json = false;
  bool Quiet = false;
  std::vector<std::string> FlashAddresses;
  bool WritableData = false;
  std::string InstructionLimit;
  std::string AccessLimit;
  bool PrintBoard = false;
};

const char *const Description =
    "Runs PEI module images (PE32, IA32) in the order given, as the PEI Foundation dispatches\n"
    "them, on one simulated board: a server-class hub with GPIO pads and a configuration store\n"
    "that keeps its tokens from one image to the next. Each image runs in place at its flash\n"
    "address. The report lists, per image, every physical access in order (decoded to hub\n"
    "group, pad and register, with the bits a write changed), every configuration-store call\n"
    "and its result, the entry's status, the instructions executed and the stack used, and\n"
    "at the end the store's tokens (the board id).\n";

// Ends with the "Exit status:" heading because Main appends the table of codes directly after it.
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
  // A bare "0x" is too short to count as hexadecimal. It is then read as decimal, stops at the x
  // and is refused.
  bool IsHex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  const char *Digits = Text.c_str() + (IsHex ? 2 : 0);
  // strtoull would accept leading spaces and a sign, and turn "-1" into a huge value. Requiring a
  // digit first rules that out. A decimal "ff" passes here but is refused below, because nothing
  // is converted and End stays at the first f.
  if (!std::isxdigit(static_cast<unsigned char>(*Digits))) return std::nullopt;
  // strtoull reports overflow through errno and does not clear it on success, so an old value
  // would look like a failure.
  errno = 0;
  char *End = nullptr;
  // The base is given explicitly, so a leading zero does not mean octal: "010" is ten.
  unsigned long long Value = std::strtoull(Digits, &End, IsHex ? 16 : 10);
  if (errno != 0 || *End != '\0' || Value > Max) return std::nullopt;
  return Value;
}

std::string ReadBoardText(const std::string &Path) {
  std::string Text, Error;
  if (!Common::ReadInputFile(Path, Common::BoardFileLimit, Text, Error)) {
    throw ToolError{ExitUnreadable, "cannot read board file " + Path + ": " + Error};
  }
  return Text;
}

// Parses the chosen board text and fills in the name and source of Summary. The hub fields are
// left for Simulate, which knows them only after the board is set up.
BoardDescription LoadBoard(const CommandLine &Line, BoardSummary &Summary) {
  bool BuiltIn = Line.BoardPath.empty();
  std::string Source = BuiltIn ? "built in" : Line.BoardPath;
  std::string Text = BuiltIn ? DefaultBoardText() : ReadBoardText(Line.BoardPath);
  BoardDescription Board;
  BoardFileError Error;
  if (!ParseBoardFile(Text, Source, Board, Error)) {
    std::string Where = BuiltIn ? "the built-in board" : "board file " + Line.BoardPath;
    // A line number of 0 means the error belongs to no particular line, so none is named.
    if (Error.Line != 0) Where += ", line " + std::to_string(Error.Line);
    // The user cannot mend the built-in text, so a failure there counts as internal and not as a
    // bad board file.
    throw ToolError{BuiltIn ? ExitInternal : ExitBadBoardFile, Where + ": " + Error.Message};
  }
  // A board file without a name is called after its file: "boards/lab.toml" becomes "lab".
  Summary.Name = Board.Name.empty() ? std::filesystem::path(Line.BoardPath).stem().string() : Board.Name;
  Summary.Source = Source;
  return Board;
}

// Pairs each image with its flash address: the option at the same position first, then the board
// file's entry for that file name. If neither exists the address stays empty and LoadImages picks
// the next free one. Fewer options than images is therefore fine, while more is a usage error.
std::vector<ImageRequest> ImageRequests(const CommandLine &Line, const BoardDescription &Board) {
  if (Line.FlashAddresses.size() > Line.Images.size()) {
    throw ToolError{ExitUsage, std::to_string(Line.FlashAddresses.size()) + " --flash-address options for " +
                                   std::to_string(Line.Images.size()) + " images"};
  }
  std::vector<ImageRequest> Requests;
  for (size_t I = 0; I < Line.Images.size(); ++I) {
    ImageRequest Request{Line.Images[I], std::nullopt};
    if (I < Line.FlashAddresses.size()) {
      // The maximum passed here is what makes the cast to 32 bits below lossless.
      std::optional<uint64_t> Address = ParseNumber(Line.FlashAddresses[I], 0xFFFFFFFF);
      if (!Address) {
        throw ToolError{ExitUsage, "--flash-address " + Line.FlashAddresses[I] +
                                       " is not an address below 4 GiB (decimal or 0x hexadecimal)"};
      }
      Request.FlashAddress = static_cast<uint32_t>(*Address);
    } else {
      for (const auto &[Name, Address] : Board.Flash.Addresses) {
        // Compares the bare file name, so the directory an image is given from does not matter.
        // The loop runs on after a match, so the last matching entry wins.
        if (Name == FileName(Line.Images[I])) Request.FlashAddress = Address;
      }
    }
    Requests.push_back(Request);
  }
  return Requests;
}

// Checks the options, loads board and images, sets up the hub and store, runs the images and
// writes the report. Input errors throw before anything is written to standard output. An error
// during the run is carried in the record instead, so that the report can still come out.
int Simulate(const CommandLine &Line) {
  if (Line.Images.empty()) throw ToolError{ExitUsage, "no image given (see --help)"};
  SimulationOptions Options;
  if (!Line.InstructionLimit.empty()) {
    std::optional<uint64_t> Limit = ParseNumber(Line.InstructionLimit, UINT64_MAX);
    if (!Limit || *Limit == 0) {
      throw ToolError{ExitUsage, "--instruction-limit " + Line.InstructionLimit + " is not a positive number"};
    }
    Options.InstructionLimit = *Limit;
  }
  if (!Line.AccessLimit.empty()) {
    std::optional<uint64_t> Limit = ParseNumber(Line.AccessLimit, UINT64_MAX);
    if (!Limit || *Limit == 0) {
      throw ToolError{ExitUsage, "--access-limit " + Line.AccessLimit + " is not a positive number"};
    }
    Options.AccessLimit = *Limit;
  }

  BoardSummary Summary;
  // The board comes before the images because its file may give their flash addresses.
  BoardDescription Board = LoadBoard(Line, Summary);
  std::vector<FlashImage> Images = LoadImages(ImageRequests(Line, Board));

  // The local variable Board does not hide the namespace here, as a name before :: is looked up
  // only among namespaces and types.
  Board::HubModel Hub;
  Board::ConfigStore Store;
  if (std::string Problem = SetUpBoard(Board, Hub, Store); !Problem.empty()) {
    throw ToolError{ExitBadBoardFile, "board " + Summary.Source + ": " + Problem};
  }
  for (const FlashImage &Image : Images) {
    // Needs the hub's base, so it runs after SetUpBoard and not with the address checks in
    // LoadImages. Both ranges are treated as half-open, with 1 added because HubRegistersLast is
    // itself part of the range. A base of 0 skips the test.
    uint64_t First = Image.FlashAddress, End = First + Image.Image.Bytes.size();
    uint64_t Registers = uint64_t{Hub.EcamBase} + HubRegistersFirst;
    if (Hub.EcamBase != 0 && First < Registers + (HubRegistersLast - HubRegistersFirst + 1) && Registers < End) {
      throw ToolError{ExitCannotRunInPlace, Image.Path + " cannot run in place: its flash range overlaps the hub's "
                                                         "configuration registers"};
    }
  }
  // Either side can turn the dropping of stores off, but --writable-data cannot turn it on for a
  // board that allows them.
  Options.FlashIgnoresStores = Board.Flash.IgnoresStores && !Line.WritableData;
  Summary.DeviceId = Hub.DeviceId;
  Summary.ConfigBase = Hub.EcamBase;
  Summary.FlashIgnoresStores = Options.FlashIgnoresStores;

  // Qualified to name the library function that runs the images, not the function we are in.
  SimulationRecord Record = Tools::Simulate(Images, Hub, Store, Options);
  std::string Output = Line.Json ? JsonReport(Summary, Record, Line.Quiet) : TextReport(Summary, Record, Line.Quiet);
  std::cout << Output << std::flush;
  if (!std::cout) throw ToolError{ExitInternal, "cannot write the report to standard output"};
  // The report is flushed first, so what ran is shown before the error line and the status that
  // belongs to it.
  if (Record.Error) {
    std::cerr << "boardsim: " << Common::EscapeText(Record.Error->Message) << "\n";
    return Record.Error->Code;
  }
  return ExitSuccess;
}

int Main(int Argc, char **Argv) {
  CommandLine Line;
  CLI::App App(Description, "boardsim");
  App.footer(std::string(Footer) + ExitCodeTableText());
  // Not marked as required, so that --print-board works without an image. Simulate makes the check
  // instead.
  App.add_option("images", Line.Images, "PE32 images to dispatch, in this order")
      ->type_name("IMAGE");
  App.add_option("-b,--board", Line.BoardPath, "board description file (TOML); default: the built-in board")
      ->type_name("FILE");
  App.add_flag("--json", Line.Json, "write the report as one JSON document instead of text");
  App.add_flag("-q,--quiet", Line.Quiet, "only the summary (with --json: no events)");
  // Without allow_extra_args(false) a vector option would take the arguments after its first value
  // too, and image names following an address would be swallowed.
  App.add_option("--flash-address", Line.FlashAddresses,
                 "flash address of the next image (4 KiB aligned); once per image, in image order")
      ->type_name("ADDR")
      ->allow_extra_args(false);
  App.add_flag("--writable-data", Line.WritableData,
               "let stores into an image's own range stick (default: flash ignores them)");
  App.add_option("--instruction-limit", Line.InstructionLimit,
                 "instructions after which an image counts as hung (default 10000000)")
      ->type_name("N");
  App.add_option("--access-limit", Line.AccessLimit,
                 "distinct accesses and store calls after which an image is stopped (default " +
                     std::to_string(Emulator::DispatchOptions{}.AccessLimit) + "); identical ones in a row count once")
      ->type_name("N");
  App.add_flag("--print-board", Line.PrintBoard, "print the built-in board file and exit");
  try {
    App.parse(Argc, Argv);
  } catch (const CLI::CallForHelp &) {
    std::cout << App.help();
    return ExitSuccess;
  } catch (const CLI::ParseError &Error) {
    std::cerr << "boardsim: " << Common::EscapeText(Error.what()) << " (see --help)\n";
    return ExitUsage;
  }
  if (Line.PrintBoard) {
    std::cout << DefaultBoardText();
    return ExitSuccess;
  }
  return Simulate(Line);
}

}  // namespace

// The last stop for exceptions: a ToolError carries its own exit status, and other standard
// exceptions end as an internal error. Parse errors do not get this far, as Main handles them
// itself.
int main(int Argc, char **Argv) {
  try {
    return Main(Argc, Argv);
  } catch (const ToolError &Error) {
    std::cerr << "boardsim: " << Common::EscapeText(Error.Message) << "\n";
    return Error.Code;
  } catch (const std::exception &Error) {
    std::cerr << "boardsim: internal error: " << Common::EscapeText(Error.what()) << "\n";
    return ExitInternal;
  }
}
