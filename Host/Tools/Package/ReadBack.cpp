#include "ReadBack.h"

#include "Depex.h"
#include "ExecutableImage.h"
#include "FwVol.h"
#include "Volume.h"

namespace Package {

namespace {

using namespace FirmwareFiles;

std::string RunnableImageProblem(const ByteVector &Bytes) {
  Result<ExecutableImage> Image = ReadExecuteInPlaceImage(Bytes);
  return Image ? "" : Image.Error.Message;
}

std::string VolumeProblem(const ByteVector &Bytes, uint64_t Base, size_t ModuleCount) {
  Result<ParsedVolume> Parsed = Foundation::WalkVolume(Bytes, Base);
  if (!Parsed) return Parsed.Error.Message;
  if (Parsed->SearchEnded) return Parsed->SearchEnded->Label + ": its state ends the Foundation's file search";
  Result<std::vector<Foundation::VolumePeim>> Peims = Foundation::ReadPeims(*Parsed);
  if (!Peims) return Peims.Error.Message;
  if (Peims->size() != ModuleCount) return "holds " + std::to_string(Peims->size()) + " PEIMs, not " + std::to_string(ModuleCount);
  for (const Foundation::VolumePeim &Peim : *Peims) {
    if (std::string Problem = RunnableImageProblem(Peim.Image.Bytes); !Problem.empty()) return Peim.File->Label + ": " + Problem;
  }
  return "";
}

// A firmware file alone, read as the one file of a volume.
std::string FirmwareFileProblem(const ByteVector &File) {
  if (File.size() > FileStateOffset && File[FileStateOffset] != FileStateValid) {
    return "State " + Hex(File[FileStateOffset], 2) + " is not 0x07, that of a finished file on its own";
  }
  Result<ByteVector> Wrapped = WrapFiles({File}, VolumeOptions{});
  if (!Wrapped) return Wrapped.Error.Message;
  Result<ParsedVolume> Parsed = Foundation::WalkVolume(*Wrapped, DefaultVolumeBase);
  if (!Parsed) return Parsed.Error.Message;
  if (Parsed->Files.empty() || Parsed->Files.back().Type != FileTypePeim) return "is not a PEIM file";
  return "";
}

}  // namespace

std::string ReadBackProblem(const std::vector<OutputFile> &Files, uint64_t Base, size_t ModuleCount) {
  for (const OutputFile &File : Files) {
    std::string Kind = File.Path.extension().string();
    std::string Problem;
    if (Kind == ".depex") {
      if (Result<std::vector<DepexStep>> Steps = ParseDepex(File.Bytes); !Steps) Problem = Steps.Error.Message;
    } else if (Kind == ".te" || Kind == ".efi") {
      Problem = RunnableImageProblem(File.Bytes);
    } else if (Kind == ".ffs") {
      Problem = FirmwareFileProblem(File.Bytes);
    } else if (Kind == ".fv") {
      Problem = VolumeProblem(File.Bytes, Base, ModuleCount);
    }
    if (!Problem.empty()) return File.Path.filename().string() + " does not read back: " + Problem;
  }
  return "";
}

}  // namespace Package
