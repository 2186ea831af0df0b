// fwpack: turns the linked PE32 images of the PEI modules into what a platform takes:
// per module a dependency expression, a TE image, a firmware file and an as-built module
// description, and one PEI firmware volume holding them all, rebased to where they lie.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

#include <CLI/CLI.hpp>

#include "Depex.h"
#include "Fwpack.h"
#include "InputChecks.h"
#include "ModuleInf.h"
#include "ParseNumber.h"
#include "ReadFile.h"
#include "Modules.h"
#include "OutputFiles.h"
#include "ReadBack.h"
#include "ToolMain.h"
#include "Volume.h"

namespace {

using namespace FirmwareFiles;
namespace fs = std::filesystem;

using Fatal = Common::Error;
using Kind = Common::ErrorKind;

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

// NAME=VALUE options, by name; a name given twice is refused.
Result<std::map<std::string, Guid>> GuidOptions(const std::vector<std::string> &Options, const std::string &Flag) {
  std::map<std::string, Guid> ByName;
  for (const std::string &Option : Options) {
    size_t Equals = Option.find('=');
    std::optional<Guid> Value = Equals == std::string::npos ? std::nullopt : ParseGuid(Option.substr(Equals + 1));
    if (!Value) return Fatal{Kind::Usage, Flag + " " + Option + ": expected NAME=GUID (8-4-4-4-12 hex digits)"};
    if (!ByName.emplace(Option.substr(0, Equals), *Value).second) {
      return Fatal{Kind::Usage, Flag + " names module " + Option.substr(0, Equals) + " twice"};
    }
  }
  return ByName;
}

// --token NAME=N options: each name once, each number a valid token number (1 to
// 0xFFFFFFFF; 0 is no token).
Result<TokenPatch> TokenOptions(const std::vector<std::string> &Options) {
  TokenPatch Patch;
  for (const std::string &Option : Options) {
    size_t Equals = Option.find('=');
    std::string Name = Option.substr(0, Equals);
    if (Equals == std::string::npos) return Fatal{Kind::Usage, "--token " + Option + ": expected NAME=N"};
    const Package::TokenPcd *Pcd = nullptr;
    for (const Package::TokenPcd &Known : Package::TokenPcds) {
      if (Name == Known.Option) Pcd = &Known;
    }
    if (Pcd == nullptr) {
      return Fatal{Kind::Usage, "--token " + Option + ": unknown token " + Name + " (board-id, pcie-base or segment-table)"};
    }
    std::optional<uint32_t> &Slot = Pcd->Token == Package::StoreToken::BoardId    ? Patch.BoardId
                                    : Pcd->Token == Package::StoreToken::PcieBase ? Patch.PcieBase
                                                                                  : Patch.SegmentTable;
    if (Slot) return Fatal{Kind::Usage, "--token names " + Name + " twice"};
    std::string Text = Option.substr(Equals + 1);
    std::optional<uint64_t> Number = Common::ParseNumber(Text, UINT64_MAX);
    bool Digits = !Text.empty() && Text.find_first_not_of("0123456789") == std::string::npos;
    bool HexDigits = Text.size() > 2 && (Text.compare(0, 2, "0x") == 0 || Text.compare(0, 2, "0X") == 0) &&
                     Text.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos;
    if (!Number && !Digits && !HexDigits) {
      return Fatal{Kind::Usage, "--token " + Option + ": " + Text + " is not a number (decimal or 0x hexadecimal)"};
    }
    if (!Number || *Number > 0xFFFFFFFF) {
      return Fatal{Kind::Usage, "--token " + Option + ": a token number is at most 0xFFFFFFFF"};
    }
    if (*Number == 0) return Fatal{Kind::Usage, "--token " + Option + ": 0 is no token number"};
    Slot = static_cast<uint32_t>(*Number);
  }
  return Patch;
}

// The numbers of Patch that a module using Tokens takes: a platform build patches only the
// numbers a description lists, and fwpack's images must be the ones it makes.
TokenPatch PatchFor(const TokenPatch &Patch, std::span<const Package::TokenUse> Tokens) {
  TokenPatch Taken;
  for (const Package::TokenUse &Use : Tokens) {
    switch (Use.Token) {
      case Package::StoreToken::BoardId: Taken.BoardId = Patch.BoardId; break;
      case Package::StoreToken::PcieBase: Taken.PcieBase = Patch.PcieBase; break;
      case Package::StoreToken::SegmentTable: Taken.SegmentTable = Patch.SegmentTable; break;
    }
  }
  return Taken;
}

// The tokens a module's description lists: its own, or all three for a module this
// project does not describe whose image carries a record.
std::span<const Package::TokenUse> ListedTokens(const Package::ModuleDescription *Known, bool CarriesRecord) {
  if (Known) return Known->Tokens;
  return CarriesRecord ? std::span<const Package::TokenUse>(Package::AllTokens) : std::span<const Package::TokenUse>{};
}

Result<ByteVector> ReadImageFile(const fs::path &Path) {
  Result<ByteVector> Bytes = Common::ReadFile(Path.string(), Common::ImageFileLimit);
  if (!Bytes) return Fatal{Kind::Unreadable, "cannot read " + Path.string() + ": " + Bytes.Error.Message};
  return Bytes;
}

struct CommandLine {
  std::vector<std::string> Images;
  std::string OutputDir;
  std::string Base = Hex(DefaultVolumeBase, 8);
  std::string Size;
  bool Pe32 = false;
  std::vector<std::string> FileGuids;
  std::vector<std::string> DepexPpis;
  std::vector<std::string> Tokens;
};

Common::Status Run(const CommandLine &Line) {
  std::optional<uint64_t> Base = Common::ParseNumber(Line.Base, 0xFFFFFFFF);
  if (!Base) return Fatal{Kind::Usage, "--base " + Line.Base + ": not an address below 4 GiB"};
  VolumeOptions Options{*Base, std::nullopt};
  if (!Line.Size.empty()) {
    // No larger than the simulator and the packaging readers take.
    Options.Length = Common::ParseNumber(Line.Size, Common::ImageFileLimit);
    if (!Options.Length) {
      return Fatal{Kind::Usage, "--size " + Line.Size + ": not a length of at most " + Hex(Common::ImageFileLimit)};
    }
  }
  Result<std::map<std::string, Guid>> FileGuidOptions = GuidOptions(Line.FileGuids, "--file-guid");
  if (!FileGuidOptions) return FileGuidOptions.Error;
  Result<std::map<std::string, Guid>> DepexPpiOptions = GuidOptions(Line.DepexPpis, "--depex-ppi");
  if (!DepexPpiOptions) return DepexPpiOptions.Error;
  const std::map<std::string, Guid> &FileGuids = *FileGuidOptions, &DepexPpis = *DepexPpiOptions;
  Result<TokenPatch> Patch = TokenOptions(Line.Tokens);
  if (!Patch) return Patch.Error;

  std::vector<PeimModule> Modules;
  std::vector<fs::path> Sources;
  std::vector<std::optional<TokenRecord>> Records;  // each module's, in its delivered PE32
  for (const std::string &Argument : Line.Images) {
    size_t Equals = Argument.find('=');
    fs::path Path = Equals == std::string::npos ? Argument : Argument.substr(Equals + 1);
    std::string Name = Equals == std::string::npos ? Path.stem().string() : Argument.substr(0, Equals);
    if (std::string Problem = Package::ModuleNameProblem(Name); !Problem.empty()) {
      return Fatal{Kind::Usage, "module name \"" + Name + "\" " + Problem + " (give NAME=PATH)"};
    }
    PeimModule Module;
    Module.Name = Name;
    const Package::ModuleDescription *Known = Package::FindModule(Name);
    if (auto Given = FileGuids.find(Name); Given != FileGuids.end()) {
      Module.FileGuid = Given->second;
    } else if (Known) {
      Module.FileGuid = Known->FileGuid;
    } else {
      return Fatal{Kind::Usage, "module " + Name + " has no file GUID of its own: give --file-guid " + Name + "=GUID"};
    }
    auto Ppi = DepexPpis.find(Name);
    Module.Depex = BuildPushDepex(Ppi != DepexPpis.end() ? Ppi->second : StorePpiGuid);
    Module.Form = Line.Pe32 ? ImageFormat::Pe32 : ImageFormat::Te;
    Result<ByteVector> Pe32 = ReadImageFile(Path);
    if (!Pe32) return Pe32.Error;
    Module.Pe32 = std::move(*Pe32);
    if (Common::Status Problem = Package::ImageProblem(Module.Pe32); !Problem) {
      return Fatal{Problem.Error.Kind, Path.string() + " cannot be packaged: " + Problem.Error.Message};
    }
    // The numbers go into the PE32 first: every file is made from the patched image.
    Result<ExecutableImage> Patched = ReadImage(Module.Pe32);
    Result<std::optional<TokenRecord>> Record =
        Patched ? ReadTokenRecord(*Patched) : Result<std::optional<TokenRecord>>(Patched.Error);
    // Only the numbers the module uses, as a platform build patches the ones its
    // description lists; an image without a record cannot take any.
    TokenPatch ModulePatch = Record && *Record ? PatchFor(*Patch, ListedTokens(Known, true)) : *Patch;
    if (Record) Patched = PatchTokenNumbers(*Patched, ModulePatch);
    if (!Record || !Patched) {
      return Fatal{Kind::CannotPackage,
                   Path.string() + " cannot be packaged: " + (Record ? Patched.Error.Message : Record.Error.Message)};
    }
    Module.Pe32 = Patched->Bytes;
    // What every file made from it must carry: the numbers asked for, the others as given.
    if (*Record) {
      TokenNumbers &Numbers = (*Record)->Numbers;
      Numbers = {ModulePatch.BoardId.value_or(Numbers.BoardId), ModulePatch.PcieBase.value_or(Numbers.PcieBase),
                 ModulePatch.SegmentTable.value_or(Numbers.SegmentTable)};
    }
    Records.push_back(*Record);
    Modules.push_back(std::move(Module));
    Sources.push_back(Path);
  }
  for (const auto &[Flag, Named] : {std::pair{"--file-guid", &FileGuids}, std::pair{"--depex-ppi", &DepexPpis}}) {
    for (const auto &Option : *Named) {
      const std::string &Name = Option.first;
      auto IsImage = [&Name](const PeimModule &Module) { return Module.Name == Name; };
      if (std::none_of(Modules.begin(), Modules.end(), IsImage)) {
        return Fatal{Kind::Usage, std::string(Flag) + " names " + Name + ", which is not among the images"};
      }
    }
  }

  Result<BuiltVolume> Volume = BuildVolume(Modules, Options);
  if (!Volume) return Fatal{Kind::CannotPackage, Volume.Error.Message};
  if (Volume->Bytes.size() > Common::ImageFileLimit) {
    return Fatal{Kind::CannotPackage, "the volume of " + Hex(Volume->Bytes.size()) + " bytes is larger than the " +
                                  Hex(Common::ImageFileLimit) + " bytes the simulator reads"};
  }

  fs::path Out = Line.OutputDir;
  std::vector<Package::OutputFile> Files;
  auto Text = [](const std::string &S) { return ByteVector(S.begin(), S.end()); };
  for (size_t I = 0; I < Modules.size(); ++I) {
    const PeimModule &Module = Modules[I];
    const Package::ModuleDescription *Known = Package::FindModule(Module.Name);
    // The TE file is the conversion at the link base; the platform's tools place it.
    Result<PreparedPeim> Prepared = PreparePeim(Module);
    if (!Prepared) return Fatal{Kind::Internal, Prepared.Error.Message};  // BuildVolume took it: the fault is ours
    Result<ExecutableImage> Te =
        Module.Form == ImageFormat::Te ? Result<ExecutableImage>(Prepared->Image) : ConvertToTe(Prepared->Image);
    if (!Te) return Fatal{Kind::CannotPackage, "module " + Module.Name + ": " + Te.Error.Message};
    Files.push_back({Out / (Module.Name + ".depex"), Module.Depex});
    Files.push_back({Out / (Module.Name + ".te"), Te->Bytes});
    Files.push_back({Out / (Module.Name + ".ffs"), Volume->Files[I].File});
    std::string Summary = Known ? Known->Summary : "a PEI module";
    std::span<const Package::TokenUse> Tokens = ListedTokens(Known, Records[I].has_value());
    Files.push_back({Out / (Module.Name + ".inf"), Text(Package::BuildModuleInf(Module, Summary, Tokens, Records[I]))});
    // The description names the PE32 image, which is delivered beside it: a patched one
    // replaces even the image it was made from.
    std::error_code Code;
    fs::path Copy = Out / (Module.Name + ".efi");
    if (!Patch->Empty() || !fs::equivalent(Sources[I], Copy, Code)) Files.push_back({Copy, Module.Pe32});
  }
  Files.push_back({Out / "PeiModules.fv", Volume->Bytes});
  Files.push_back({Out / (std::string(Package::TokenPackageName) + ".dec"), Text(Package::BuildTokenPackageDec())});

  // What the tool made is read back before anything is replaced: a fault here is its own.
  std::vector<Package::ModuleNumbers> Expected;
  for (size_t I = 0; I < Modules.size(); ++I) {
    Expected.push_back({Modules[I].Name, Records[I] ? std::optional<TokenNumbers>(Records[I]->Numbers) : std::nullopt});
  }
  if (std::string Problem = Package::ReadBackProblem(Files, *Base, Expected); !Problem.empty()) {
    return Fatal{Kind::Internal, Problem};
  }
  std::error_code Code;
  if (!fs::is_directory(Out, Code)) return Fatal{Kind::Unreadable, "output directory " + Out.string() + " does not exist"};
  if (Common::Status Written = Package::WriteFiles(Files); !Written) return Written.Error;

  Common::TextLines Summary = {(Out / "PeiModules.fv").string() + ": " + Hex(Volume->Bytes.size()) + " bytes at " + Hex(*Base)};
  for (size_t I = 0; I < Modules.size(); ++I) {
    const PlacedPeim &Placed = Volume->Files[I];
    Summary.push_back("  " + Modules[I].Name + " " + FormatGuid(Modules[I].FileGuid) + ": file at " + Hex(Placed.FileAddress) +
                      ", " + (Line.Pe32 ? "PE32" : "TE") + " image at " + Hex(Placed.ImageAddress) + " (" +
                      std::to_string(Placed.Image.size()) + " bytes, file " + std::to_string(Placed.File.size()) + " bytes)" +
                      (Records[I] ? ", store tokens board id " + Hex(Records[I]->Numbers.BoardId, 2) + ", PCIe base " +
                                        Hex(Records[I]->Numbers.PcieBase, 2) + ", segment table " +
                                        Hex(Records[I]->Numbers.SegmentTable, 2)
                                  : std::string()));
  }
  return Tools::WriteReport(Summary);
}

}  // namespace

int FwpackMain(int argc, char **argv) {
  CommandLine Line;
  CLI::App App{Description, "fwpack"};
  App.footer(Footer);
  App.add_option("images", Line.Images, "PE32 images, NAME.efi or NAME=PATH, in volume order")->required();
  App.add_option("-o,--output-dir", Line.OutputDir, "where the files go (an existing directory)")->required();
  App.add_option("--base", Line.Base, "flash address of the volume's first byte (" + Hex(DefaultVolumeBase, 8) + ")");
  App.add_option("--size", Line.Size, "volume length, a multiple of 0x1000 (the files, rounded up)");
  App.add_flag("--pe32", Line.Pe32, "PE32 sections in the firmware files instead of TE");
  App.add_option("--file-guid", Line.FileGuids, "NAME=GUID: the file GUID of that module (needed for one the tool does not know)");
  App.add_option("--depex-ppi", Line.DepexPpis, "NAME=GUID: make the module depend on that PPI instead of the store");
  App.add_option("--token", Line.Tokens,
                 "NAME=N: the store token number board-id, pcie-base or segment-table to patch into each image that uses it")
      ->allow_extra_args(false);  // one NAME=N per --token: the images follow
  return Tools::RunTool("fwpack", App, argc, argv, [&Line] { return Run(Line); });
}
