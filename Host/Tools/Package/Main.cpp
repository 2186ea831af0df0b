// fwpack: turns the linked PE32 images of the PEI modules into what a platform takes:
// per module a dependency expression, a TE image, a firmware file and an as-built module
// description, and one PEI firmware volume holding them all, rebased to where they lie.
#include <CLI/CLI.hpp>

#include "Fwpack.h"
#include "Hex.h"
#include "ToolMain.h"
#include "Volume.h"

namespace {

using Common::Hex;
using FirmwareFiles::DefaultVolumeBase;

const char *const Description =
    "Packages PEI module images (PE32, IA32, linked at any base with their relocations) for a\n"
    "platform build. For each image NAME.efi (or NAME=PATH) it writes into the output\n"
    "directory NAME.depex, NAME.te, NAME.ffs, NAME.inf and NAME.efi (a copy, unless the image\n"
    "is already there), and PeiModules.fv, a PEI firmware volume holding every module in the\n"
    "order given, each image rebased to where it lies, and BoardStrapPkg.dec, the package that\n"
    "declares the store token numbers the images carry.\n";

const char *const Footer =
    "\nFiles: NAME.depex is the dependency expression (PUSH the configuration-store PPI, END);\n"
    "NAME.te the TE image converted from the PE32, not rebased; NAME.ffs the PEIM firmware\n"
    "file (PEI_DEPEX, TE or PE32, USER_INTERFACE, VERSION) as a file on its own, State 0x07,\n"
    "its image rebased for where it lies in the volume, which stores State inverted (0xF8);\n"
    "NAME.inf the as-built module description, naming PE32|NAME.efi and PEI_DEPEX|NAME.depex,\n"
    "with a [PatchPcd.IA32] line per store token number the module uses (its value and its\n"
    "offset in NAME.efi). With --pe32 the files hold PE32 sections instead of TE.\n"
    "\n--token board-id=N, pcie-base=N, segment-table=N (N decimal or 0x hexadecimal, 1 to\n"
    "0xFFFFFFFF) patch that store token number into every image whose module uses it, before\n"
    "anything is made from the image, as a platform build patches a binary module's PE32\n"
    "file; the others keep the numbers the image carries.\n"
    "\nNAME is a letter, then letters, digits and underscores (at most 64). Only images the\n"
    "simulator would run are taken, and every file is read back before any is replaced.\n"
    "\nBad input gives one line on standard error and writes nothing.\n";

}  // namespace

namespace Tools {

int FwpackMain(int Argc, char **Argv) {
  FwpackRequest Request;
  CLI::App App{Description, "fwpack"};
  App.footer(Footer);
  App.add_option("images", Request.Images, "PE32 images, NAME.efi or NAME=PATH, in volume order")->required();
  App.add_option("-o,--output-dir", Request.OutputDir, "where the files go (an existing directory)")->required();
  App.add_option("--base", Request.Base,
                 "flash address of the volume's first byte (" + Hex(DefaultVolumeBase, 8) + ")");
  App.add_option("--size", Request.Size, "volume length, a multiple of 0x1000 (the files, rounded up)");
  App.add_flag("--pe32", Request.Pe32, "PE32 sections in the firmware files instead of TE");
  App.add_option("--file-guid", Request.FileGuids,
                 "NAME=GUID: the file GUID of that module (needed for one the tool does not know)");
  App.add_option("--depex-ppi", Request.DepexPpis,
                 "NAME=GUID: make the module depend on that PPI instead of the store");
  App.add_option(
         "--token", Request.Tokens,
         "NAME=N: the store token number board-id, pcie-base or segment-table to patch into each image that uses it")
      ->allow_extra_args(false);  // one NAME=N per --token: the images follow
  return RunTool("fwpack", App, Argc, Argv, [&Request] { return RunFwpack(Request); });
}

}  // namespace Tools
