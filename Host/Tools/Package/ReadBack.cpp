#include "ReadBack.h"

#include "Depex.h"
#include "ExecutableImage.h"
#include "FwVol.h"
#include "OutputForms.h"
#include "Volume.h"

namespace Package {

using namespace FirmwareFiles;

namespace {

// An image that runs in place and carries Expected's numbers (or, for nullopt, no record).
std::string ImageProblem(const ByteVector &Bytes, const std::optional<TokenNumbers> &Expected) {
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

}  // namespace

std::string ExpressionProblem(const ByteVector &Bytes, const ReadBackContext &) {
  Result<std::vector<DepexStep>> Steps = ParseDepex(Bytes);
  return Steps ? std::string() : Steps.Error.Message;
}

std::string RunnableImageProblem(const ByteVector &Bytes, const ReadBackContext &Context) {
  return ImageProblem(Bytes, Context.Expected);
}

std::string VolumeProblem(const ByteVector &Bytes, const ReadBackContext &Context) {
  const std::vector<ModuleNumbers> &Modules = Context.Modules;
  size_t ModuleCount = Modules.size();
  Result<ParsedVolume> Parsed = Foundation::WalkVolume(Bytes, Context.Base);
  if (!Parsed) return Parsed.Error.Message;
  if (Parsed->SearchEnded) return Parsed->SearchEnded->Label + ": its state ends the Foundation's file search";
  Result<std::vector<Foundation::VolumePeim>> Peims = Foundation::ReadPeims(*Parsed);
  if (!Peims) return Peims.Error.Message;
  if (Peims->size() != ModuleCount)
    return "holds " + std::to_string(Peims->size()) + " PEIMs, not " + std::to_string(ModuleCount);
  for (size_t I = 0; I < ModuleCount; ++I) {
    const Foundation::VolumePeim &Peim = (*Peims)[I];
    if (std::string Problem = ImageProblem(Peim.Image.Bytes, Modules[I].Numbers); !Problem.empty()) {
      return Peim.File->Label + ": " + Problem;
    }
  }
  return "";
}

std::string FirmwareFileProblem(const ByteVector &File, const ReadBackContext &Context) {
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
    if (Section.Type == SectionTe || Section.Type == SectionPe32) return ImageProblem(Section.Body, Context.Expected);
  }
  return "holds no TE or PE32 section";
}

std::string TextProblem(const ByteVector &Bytes, const ReadBackContext &) {
  for (size_t I = 0; I < Bytes.size(); ++I) {
    if (Bytes[I] != '\n' && (Bytes[I] < 0x20 || Bytes[I] > 0x7E)) {
      return "byte " + Hex(Bytes[I], 2) + " at offset " + Hex(I) + " is not printable ASCII";
    }
  }
  if (Bytes.empty() || Bytes.back() != '\n') return "its last line is not ended by a line feed";
  return "";
}

std::string ReadBackProblem(const std::vector<OutputFile> &Files, uint64_t Base,
                            const std::vector<ModuleNumbers> &Modules) {
  for (const OutputFile &File : Files) {
    std::string Name = File.Path.filename().string();
    std::optional<NamedForm> Named = FindForm(Name, Modules);
    if (!Named) return Name + " does not read back: fwpack writes no file of that name";
    ReadBackContext Context{Base, Modules, Named->Module ? Modules[*Named->Module].Numbers : std::nullopt};
    if (std::string Problem = Named->Form->ReadBack(File.Bytes, Context); !Problem.empty()) {
      return Name + " does not read back: " + Problem;
    }
  }
  return "";
}

}  // namespace Package
