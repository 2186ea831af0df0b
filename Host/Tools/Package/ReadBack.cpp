#include "ReadBack.h"

#include "Depex.h"
#include "ExecutableImage.h"
#include "FwVol.h"
#include "Volume.h"

namespace Package {

namespace {

using namespace FirmwareFiles;

// An image that runs in place and carries Expected's numbers (or, for nullopt, no record).
std::string RunnableImageProblem(const ByteVector &Bytes, const std::optional<TokenNumbers> &Expected) {
  Result<ExecutableImage> Image = ReadExecuteInPlaceImage(Bytes);
  if (!Image) return Image.Error.Message;
  Result<std::optional<TokenRecord>> Record = ReadTokenRecord(*Image);
  if (!Record) return Record.Error.Message;
  if (Record->has_value() != Expected.has_value()) {
    return Expected ? "the image carries no store token record" : "the image carries a store token record";
  }
  if (Expected && (*Record)->Numbers != *Expected) {
    const TokenNumbers &Carried = (*Record)->Numbers;
    return "the image carries store token numbers " + Hex(Carried.BoardId, 2) + ", " + Hex(Carried.PcieBase, 2) + ", " +
           Hex(Carried.SegmentTable, 2) + ", not " + Hex(Expected->BoardId, 2) + ", " + Hex(Expected->PcieBase, 2) +
           ", " + Hex(Expected->SegmentTable, 2);
  }
  return "";
}

std::string VolumeProblem(const ByteVector &Bytes, uint64_t Base, const std::vector<ModuleNumbers> &Modules) {
  size_t ModuleCount = Modules.size();
  Result<ParsedVolume> Parsed = Foundation::WalkVolume(Bytes, Base);
  if (!Parsed) return Parsed.Error.Message;
  if (Parsed->SearchEnded) return Parsed->SearchEnded->Label + ": its state ends the Foundation's file search";
  Result<std::vector<Foundation::VolumePeim>> Peims = Foundation::ReadPeims(*Parsed);
  if (!Peims) return Peims.Error.Message;
  if (Peims->size() != ModuleCount) return "holds " + std::to_string(Peims->size()) + " PEIMs, not " + std::to_string(ModuleCount);
  for (size_t I = 0; I < ModuleCount; ++I) {
    const Foundation::VolumePeim &Peim = (*Peims)[I];
    if (std::string Problem = RunnableImageProblem(Peim.Image.Bytes, Modules[I].Numbers); !Problem.empty()) {
      return Peim.File->Label + ": " + Problem;
    }
  }
  return "";
}

// A firmware file alone, read as the one file of a volume, with its image.
std::string FirmwareFileProblem(const ByteVector &File, const std::optional<TokenNumbers> &Expected) {
  if (File.size() > FileStateOffset && File[FileStateOffset] != FileStateValid) {
    return "State " + Hex(File[FileStateOffset], 2) + " is not 0x07, that of a finished file on its own";
  }
  Result<ByteVector> Wrapped = WrapFiles({File}, VolumeOptions{});
  if (!Wrapped) return Wrapped.Error.Message;
  Result<ParsedVolume> Parsed = Foundation::WalkVolume(*Wrapped, DefaultVolumeBase);
  if (!Parsed) return Parsed.Error.Message;
  if (Parsed->Files.empty() || Parsed->Files.back().Type != FileTypePeim) return "is not a PEIM file";
  // Its image is rebased for its place in the volume fwpack built, not for this one.
  for (const ParsedSection &Section : Parsed->Files.back().Sections) {
    if (Section.Type == SectionTe || Section.Type == SectionPe32) return RunnableImageProblem(Section.Body, Expected);
  }
  return "holds no TE or PE32 section";
}

}  // namespace

std::string ReadBackProblem(const std::vector<OutputFile> &Files, uint64_t Base, const std::vector<ModuleNumbers> &Modules) {
  for (const OutputFile &File : Files) {
    std::string Kind = File.Path.extension().string();
    std::string Problem;
    std::optional<TokenNumbers> Expected;
    for (const ModuleNumbers &Module : Modules) {
      if (File.Path.stem() == Module.Name) Expected = Module.Numbers;
    }
    if (Kind == ".depex") {
      if (Result<std::vector<DepexStep>> Steps = ParseDepex(File.Bytes); !Steps) Problem = Steps.Error.Message;
    } else if (Kind == ".te" || Kind == ".efi") {
      Problem = RunnableImageProblem(File.Bytes, Expected);
    } else if (Kind == ".ffs") {
      Problem = FirmwareFileProblem(File.Bytes, Expected);
    } else if (Kind == ".fv") {
      Problem = VolumeProblem(File.Bytes, Base, Modules);
    }
    if (!Problem.empty()) return File.Path.filename().string() + " does not read back: " + Problem;
  }
  return "";
}

}  // namespace Package
