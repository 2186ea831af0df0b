#include "Fwpack.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "Depex.h"
#include "InputChecks.h"
#include "Modules.h"
#include "OutputFiles.h"
#include "OutputForms.h"
#include "ParseNumber.h"
#include "ReadBack.h"
#include "ReadFile.h"
#include "ToolMain.h"

namespace Tools {

namespace {

using namespace FirmwareFiles;
namespace fs = std::filesystem;

using Fatal = Common::Error;
using Kind = Common::ErrorKind;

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
      return Fatal{Kind::Usage,
                   "--token " + Option + ": unknown token " + Name + " (board-id, pcie-base or segment-table)"};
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

Result<ByteVector> ReadImageFile(const fs::path &Path) {
  Result<ByteVector> Bytes = Common::ReadFile(Path.string(), Common::ImageFileLimit);
  if (!Bytes) return Fatal{Kind::Unreadable, "cannot read " + Path.string() + ": " + Bytes.Error.Message};
  return Bytes;
}

// The command line's options, checked.
struct RunOptions {
  uint64_t Base;
  VolumeOptions Volume;
  std::map<std::string, Guid> FileGuids, DepexPpis;
  TokenPatch Patch;
};

Result<RunOptions> ReadOptions(const FwpackRequest &Request) {
  std::optional<uint64_t> Base = Common::ParseNumber(Request.Base, 0xFFFFFFFF);
  if (!Base) return Fatal{Kind::Usage, "--base " + Request.Base + ": not an address below 4 GiB"};
  VolumeOptions Options{*Base, std::nullopt};
  if (!Request.Size.empty()) {
    // No larger than the simulator and the packaging readers take.
    Options.Length = Common::ParseNumber(Request.Size, Common::ImageFileLimit);
    if (!Options.Length) {
      return Fatal{Kind::Usage, "--size " + Request.Size + ": not a length of at most " + Hex(Common::ImageFileLimit)};
    }
  }
  Result<std::map<std::string, Guid>> FileGuids = GuidOptions(Request.FileGuids, "--file-guid");
  if (!FileGuids) return FileGuids.Error;
  Result<std::map<std::string, Guid>> DepexPpis = GuidOptions(Request.DepexPpis, "--depex-ppi");
  if (!DepexPpis) return DepexPpis.Error;
  Result<TokenPatch> Patch = TokenOptions(Request.Tokens);
  if (!Patch) return Patch.Error;
  return RunOptions{*Base, Options, *FileGuids, *DepexPpis, *Patch};
}

// The module of one image argument (NAME.efi or NAME=PATH): its file GUID and dependency,
// and its PE32 checked as the simulator checks it and patched with the numbers it uses.
Result<Package::PackagedModule> ReadModule(const std::string &Argument, const RunOptions &Options, bool Pe32Sections) {
  size_t Equals = Argument.find('=');
  fs::path Path = Equals == std::string::npos ? Argument : Argument.substr(Equals + 1);
  std::string Name = Equals == std::string::npos ? Path.stem().string() : Argument.substr(0, Equals);
  if (std::string Problem = Package::ModuleNameProblem(Name); !Problem.empty()) {
    return Fatal{Kind::Usage, "module name \"" + Name + "\" " + Problem + " (give NAME=PATH)"};
  }
  PeimModule Module;
  Module.Name = Name;
  const Package::ModuleDescription *Known = Package::FindModule(Name);
  if (auto Given = Options.FileGuids.find(Name); Given != Options.FileGuids.end()) {
    Module.FileGuid = Given->second;
  } else if (Known) {
    Module.FileGuid = Known->FileGuid;
  } else {
    return Fatal{Kind::Usage, "module " + Name + " has no file GUID of its own: give --file-guid " + Name + "=GUID"};
  }
  auto Ppi = Options.DepexPpis.find(Name);
  Module.Depex = BuildPushDepex(Ppi != Options.DepexPpis.end() ? Ppi->second : StorePpiGuid);
  Module.Form = Pe32Sections ? ImageFormat::Pe32 : ImageFormat::Te;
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
  TokenPatch ModulePatch =
      Record && *Record ? PatchFor(Options.Patch, Package::ListedTokens(Known, true)) : Options.Patch;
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
  return Package::PackagedModule{std::move(Module), Path, *Record};
}

// Every module --file-guid and --depex-ppi name is among the images.
Common::Status CheckNamedModules(const RunOptions &Options, const std::vector<Package::PackagedModule> &Modules) {
  for (const auto &[Flag, Named] :
       {std::pair{"--file-guid", &Options.FileGuids}, std::pair{"--depex-ppi", &Options.DepexPpis}}) {
    for (const auto &Option : *Named) {
      const std::string &Name = Option.first;
      auto IsImage = [&Name](const Package::PackagedModule &Packed) { return Packed.Module.Name == Name; };
      if (std::none_of(Modules.begin(), Modules.end(), IsImage)) {
        return Fatal{Kind::Usage, std::string(Flag) + " names " + Name + ", which is not among the images"};
      }
    }
  }
  return {};
}

Result<BuiltVolume> BuildModulesVolume(const std::vector<Package::PackagedModule> &Packed,
                                       const VolumeOptions &Options) {
  std::vector<PeimModule> Modules;
  for (const Package::PackagedModule &Module : Packed) Modules.push_back(Module.Module);
  Result<BuiltVolume> Volume = BuildVolume(Modules, Options);
  if (!Volume) return Fatal{Kind::CannotPackage, Volume.Error.Message};
  if (Volume->Bytes.size() > Common::ImageFileLimit) {
    return Fatal{Kind::CannotPackage, "the volume of " + Hex(Volume->Bytes.size()) + " bytes is larger than the " +
                                          Hex(Common::ImageFileLimit) + " bytes the simulator reads"};
  }
  return Volume;
}

// The numbers each module's images must carry when read back.
std::vector<Package::ModuleNumbers> ExpectedNumbers(const Package::Packaging &Packaged) {
  std::vector<Package::ModuleNumbers> Expected;
  for (const Package::PackagedModule &Packed : Packaged.Modules) {
    Expected.push_back(
        {Packed.Module.Name, Packed.Record ? std::optional<TokenNumbers>(Packed.Record->Numbers) : std::nullopt});
  }
  return Expected;
}

// The report: the volume, and where each module's file and image lie in it.
Common::TextLines SummaryLines(const Package::Packaging &Packaged, const fs::path &VolumePath, uint64_t Base) {
  Common::TextLines Summary = {VolumePath.string() + ": " + Hex(Packaged.Volume.Bytes.size()) + " bytes at " +
                               Hex(Base)};
  for (size_t I = 0; I < Packaged.Modules.size(); ++I) {
    const PeimModule &Module = Packaged.Modules[I].Module;
    const std::optional<TokenRecord> &Record = Packaged.Modules[I].Record;
    const PlacedPeim &Placed = Packaged.Volume.Files[I];
    Summary.push_back(
        "  " + Module.Name + " " + FormatGuid(Module.FileGuid) + ": file at " + Hex(Placed.FileAddress) + ", " +
        (Module.Form == ImageFormat::Pe32 ? "PE32" : "TE") + " image at " + Hex(Placed.ImageAddress) + " (" +
        std::to_string(Placed.Image.size()) + " bytes, file " + std::to_string(Placed.File.size()) + " bytes)" +
        (Record ? ", store tokens board id " + Hex(Record->Numbers.BoardId, 2) + ", PCIe base " +
                      Hex(Record->Numbers.PcieBase, 2) + ", segment table " + Hex(Record->Numbers.SegmentTable, 2)
                : std::string()));
  }
  return Summary;
}

// Options checked, modules read and patched, the volume built, every file made and read
// back, then all of them written at once, and the report.
}  // namespace

Common::Status RunFwpack(const FwpackRequest &Request) {
  Result<RunOptions> Options = ReadOptions(Request);
  if (!Options) return Options.Error;
  Package::Packaging Packaged;
  Packaged.Patched = !Options->Patch.Empty();
  for (const std::string &Argument : Request.Images) {
    Result<Package::PackagedModule> Module = ReadModule(Argument, *Options, Request.Pe32);
    if (!Module) return Module.Error;
    Packaged.Modules.push_back(std::move(*Module));
  }
  if (Common::Status Named = CheckNamedModules(*Options, Packaged.Modules); !Named) return Named.Error;
  Result<BuiltVolume> Volume = BuildModulesVolume(Packaged.Modules, Options->Volume);
  if (!Volume) return Volume.Error;
  Packaged.Volume = std::move(*Volume);

  fs::path Out = Request.OutputDir;
  Result<std::vector<Package::OutputFile>> Files = Package::BuildOutputFiles(Packaged, Out);
  if (!Files) return Files.Error;
  // What the tool made is read back before anything is replaced: a fault here is its own.
  if (std::string Problem = Package::ReadBackProblem(*Files, Options->Base, ExpectedNumbers(Packaged));
      !Problem.empty()) {
    return Fatal{Kind::Internal, Problem};
  }
  std::error_code Code;
  if (!fs::is_directory(Out, Code))
    return Fatal{Kind::Unreadable, "output directory " + Out.string() + " does not exist"};
  std::vector<fs::path> Sources;  // the run's inputs, which no output may replace
  for (const Package::PackagedModule &Packed : Packaged.Modules) Sources.push_back(Packed.Source);
  if (Common::Status Written = Tools::WriteFiles(*Files, Sources); !Written) return Written.Error;
  return Tools::WriteReport(SummaryLines(Packaged, Out / Package::VolumeFileName, Options->Base));
}

}  // namespace Tools
