// boardsim: dispatches PEI module images, in the order given, on one simulated board and
// reports every physical access and configuration-store call they make.
#include <CLI/CLI.hpp>

#include "Boardsim.h"
#include "BoardFile.h"
#include "Emulator.h"
#include "ExitCodes.h"
#include "FlashBase.h"
#include "Hex.h"
#include "Simulation.h"
#include "ToolMain.h"

namespace {

// Adjacent literals are joined at compile time, so this is a plain pointer that needs no work at
// start-up. The strings below are built at run time, before main, and depend on their order.
const char *const Description =
    "Runs PEI module images (PE32, IA32) in the order given, as the PEI Foundation dispatches\n"
    "them, on one simulated board: a server-class hub with GPIO pads and a configuration store\n"
    "that keeps its tokens from one image to the next. Each image runs in place at its flash\n"
    "address. The report lists, per image, every physical access in order (decoded to hub\n"
    "group, pad and register, with the bits a write changed), every configuration-store call\n"
    "and its result, the entry's status, the instructions executed and the stack used, and\n"
    "at the end the store's tokens (the board id).\n";

// Holds the address as text for the help, not as a number to calculate with. The constants of one
// source file are initialised from top to bottom, and Footer joins FlashBase and DefaultHub, so
// both must stay above it. Moved below, they would be read before they are constructed.
const std::string FlashBase = Common::Hex(Common::DefaultFlashBase, 8);
// The figures the help names, from where they are defined.
const std::string RunBoundStatus = std::to_string(Tools::ExitStatus(Common::ErrorKind::RunBound));
const std::string DifferStatus = std::to_string(Tools::ExitStatus(Common::ErrorKind::BuildsDiffer));
// This is a factor, not a count of instructions: the whole run may execute this many times the
// limit of one image. With a limit of 1000 and a factor of 4, for example, all dispatches together
// could make 4000.
const std::string LimitsPerRun = std::to_string(Simulation::RunBudget::InstructionsPerLimit);
// Taken from a default-constructed description, so the hub named in the help follows the struct's
// own default when that changes.
const std::string DefaultHub = Common::Hex(BoardFiles::BoardDescription{}.DeviceId, 4);

// Only the flash base and the hub are filled in from the code. The other figures, such as the 4
// KiB step and the board id 0x25, are plain text and must be edited by hand when the behaviour
// they describe changes.
const std::string Footer =
    "\nFlash: each image runs in place at its flash address, rebased there as a flash layout\n"
    "tool would. An address comes from --flash-address (the first option for the first\n"
    "image, and so on), else from the board file's [flash.addresses], else the first image\n"
    "lies at " +
    FlashBase +
    " and each further one at the next 4 KiB boundary after the one before.\n"
    "Flash ignores stores into an image, as real flash does; --writable-data (or [flash]\n"
    "ignores-stores = false) lets them stick, as if the image ran from RAM.\n"
    "\nVolume: a PEI firmware volume (such as build/firmware/PeiModules.fv) given alone in\n"
    "place of images is checked (headers, checksums, alignment, dependency expressions, image\n"
    "bases) and its PEIMs dispatched as the Foundation does: volume order, in passes, a module\n"
    "whose dependency is false on this board (which installs only the configuration-store\n"
    "PPI) left for the next pass and reported as not dispatched. Each TE or PE32 runs in place\n"
    "where it lies, without a rebase. The volume lies where it was built to lie: its images,\n"
    "rebased by the volume's builder, say where (else " +
    FlashBase +
    "). --flash-address, if\n"
    "given, is the address of the volume's first byte and must be that base: a volume is not\n"
    "moved (build it for another base with fwpack --base). A board file's [flash.addresses]\n"
    "places images and is refused for a volume. A board\n"
    "file names a module with or without .efi, so one file serves images and volume.\n"
    "\nBoard file (TOML): [hub] device-id, config-base; [store] board-id, pcie-base,\n"
    "segment-table (\"absent\", \"null\", or a table with bases and length); [straps] levels;\n"
    "[[pad]] group+pad or id, with dw0, dw1, input, owner, host-owned, gpe-enable, nmi-enable,\n"
    "config-lock, output-lock; [[register]] address, or group+register(+pad), and value;\n"
    "[sideband] hidden, busy-before, busy-after, response; [flash] ignores-stores,\n"
    "[flash.addresses].\n"
    "Without --board the built-in board is used (see --print-board): hub " +
    DefaultHub +
    ", no platform\n"
    "segment table, straps giving board id 0x25. The examples in boards/ show every key.\n"
    "\nErrors: bad input gives one line on standard error and nothing on standard output. An\n"
    "image that faults or makes an access the board does not model ends the run: the report\n"
    "of what ran is written, then the error line, and later images are not run.\n";

}  // namespace

namespace Tools {

// Declares the options and hands over; nothing is parsed or run in this body. No option excludes
// another here, so a combination such as --regress with --compare is not turned down by these
// declarations, and choosing between modes is left to RunBoardsim.
int BoardsimMain(int Argc, char **Argv) {
  // CLI11 keeps references to these fields and writes them while parsing. Request must therefore
  // outlive App's use, and its fields hold their defaults until RunTool has parsed the arguments.
  BoardsimRequest Request;
  CLI::App App(Description, "boardsim");
  App.footer(Footer);
  // Not marked as required, because some modes work without images: --print-board runs none, and
  // --compare falls back to its own pair of names.
  App.add_option("images", Request.Images, "PE32 images to dispatch, in this order, or one firmware volume")
      ->type_name("IMAGE");
  App.add_option("-b,--board", Request.BoardPath, "board description file (TOML); default: the built-in board")
      ->type_name("FILE");
  App.add_flag("--json", Request.Json, "write the report as one JSON document instead of text");
  App.add_flag("-q,--quiet", Request.Quiet, "only the summary (with --json: no events)");
  // A list option in CLI11 would otherwise take every value that follows it. With extra arguments
  // off, each use takes one value, so in "--flash-address ADDR First.efi" the file name stays an
  // image. To place two images the option is written twice, and the order of use pairs addresses
  // with images.
  App.add_option("--flash-address", Request.FlashAddresses,
                 "flash address of the next image (4 KiB aligned); once per image, in image order; for a "
                 "volume, its first byte, which must be the base it was built for")
      ->type_name("ADDR")
      ->allow_extra_args(false);
  App.add_flag("--writable-data", Request.WritableData,
               "let stores into an image's own range stick (default: flash ignores them)");
  // The default in the help is read from a default-constructed DispatchOptions, not from Request.
  // The field's own initial value must match it, or the help would state a limit that is not in
  // force.
  App.add_option("--instruction-limit", Request.InstructionLimit,
                 "instructions after which an image counts as hung (default " +
                     std::to_string(Emulator::DispatchOptions{}.InstructionLimit) +
                     "); all dispatches of "
                     "the run together may make " +
                     LimitsPerRun + " times as many (exit status " + RunBoundStatus + " beyond)")
      ->type_name("N");
  // Also quotes its default from DispatchOptions. Unlike the instruction limit, which each image
  // gets anew within a larger total, this one figure is shared by the images of a run.
  App.add_option("--access-limit", Request.AccessLimit,
                 "distinct accesses and store calls after which an image is stopped (default " +
                     std::to_string(Emulator::DispatchOptions{}.AccessLimit) +
                     "); identical ones in a row count once; the images of one run share it (exit status " +
                     RunBoundStatus +
                     " "
                     "once a later image reaches it)")
      ->type_name("N");
  App.add_flag("--print-board", Request.PrintBoard,
               "print the built-in board file and exit; with --board, the board that file gives: every key's "
               "value, what came from defaults, the configuration base the firmware resolves and the board id "
               "the straps make");
  // Takes one path for each use, for the same reason as --flash-address: the images to run on may
  // follow directly after it.
  App.add_option("--regress", Request.Regress,
                 "run every board file of this folder (or this board file) on the images and judge it by its "
                 "[expect] table: one line per board, then the counts; may be given more than once")
      ->type_name("PATH")
      ->allow_extra_args(false);
  // No format check is attached to the option, so both spellings get through the declaration and
  // must be told apart by the code that reads the field.
  App.add_option("--pad", Request.Pad,
                 "show only the accesses that reach this pad: GROUP:PAD (6:15) or a pad id "
                 "(0x0106000F); the summary still counts every access")
      ->type_name("PAD");
  App.add_option("--group", Request.Group, "show only the accesses that reach this GPIO group")->type_name("N");
  App.add_flag("--writes", Request.WritesOnly, "show only writes");
  App.add_flag("--hide-detection", Request.HideDetection,
               "hide the segment-table lookups and device-identifier reads that precede every pad operation");
  // Exactly two values belong to one use, and a single one is a usage error. In "--compare BuildA
  // BuildB PadArm.efi" the first two are the builds and the third falls through to the positional
  // images, where it names the file to take from each.
  App.add_option("--compare", Request.Compare,
                 "run the board on two builds A and B and compare them: each a folder of images (the images given "
                 "name its files; none: StrapReader.efi then PadArm.efi), an image or a firmware volume; exit " +
                     DifferStatus +
                     " "
                     "when the traffic differs")
      ->type_name("A B")
      ->expected(2)
      ->allow_extra_args(false);
  App.add_option("--html", Request.Html, "also write the run as one self-contained HTML page to FILE")
      ->type_name("FILE");
  App.add_flag("--ignore-expect", Request.IgnoreExpect, "report the run without checking the board's [expect] table");
  App.add_flag("--suggest-expect", Request.SuggestExpect,
               "run the board with data in flash and with writable data, and print the lines that state each "
               "image's totals (accesses, device-identifier reads, store calls) in the board's [expect]");
  // Json goes in by address because its value is not known until the arguments are parsed; a copy
  // made here would still hold the default. The lambda captures Request by reference for the same
  // reason, which is sound because both live until RunTool returns.
  return RunTool(
      "boardsim", App, Argc, Argv, [&Request] { return RunBoardsim(Request); }, &Request.Json);
}

}  // namespace Tools
