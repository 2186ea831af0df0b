// Fuzz target for the image reader (PE32 and TE) against the tests' independent reading
// (Tests/Oracles/PeOracle.h), the execute-in-place checks, the rebase and the emulator
// that runs what they accept. Any bytes at all: the reader must refuse with a reason or
// give an image whose every part lies in the file; it must take exactly what the
// independent reading takes, with the same header facts, and find it able to run in place
// exactly when that reading does. An image the checks accept must rebase to one that
// reads back the same with only its relocated dwords changed, and must run in the
// emulator to some outcome within the instruction limit.
#include <string>
#include <vector>

#include "Check.h"
#include "Emulator.h"
#include "HubModel.h"
#include "ExecutableImage.h"
#include "PeOracle.h"

namespace {

using FirmwareFiles::ExecutableImage;
using Fuzz::Require;

bool Inside(uint64_t Offset, uint64_t Size, size_t FileSize) { return Offset <= FileSize && Size <= FileSize - Offset; }

bool IsTe(const ExecutableImage &Image) { return Image.Format == FirmwareFiles::ImageFormat::Te; }

// A TE keeps the PE32's section headers: their raw data offsets count from the PE32's
// start, which lies StrippedSize - 40 bytes before the TE's.
void CheckWithinFile(const ExecutableImage &Image) {
  size_t FileSize = Image.Bytes.size();
  for (const FirmwareFiles::ImageSection &Section : Image.Sections) {
    int64_t Offset = int64_t{Section.PointerToRawData} - (IsTe(Image) ? int64_t{Image.StrippedSize} - 40 : 0);
    Require(Offset >= 0 && Inside(static_cast<uint64_t>(Offset), Section.SizeOfRawData, FileSize),
            "section " + Section.Name + " raw data leaves the file");
  }
}

// The header facts both readings give, field by field.
void CheckSameFacts(const ExecutableImage &Image, const Oracle::PeFacts &Facts) {
  Require(IsTe(Image) == Facts.Te && Image.StrippedSize == Facts.Stripped, "the readings disagree on the format");
  Require(Image.Machine == Facts.Machine && Image.Subsystem == Facts.Subsystem && Image.EntryPointRva == Facts.Entry &&
              Image.ImageBase == Facts.ImageBase,
          "the readings disagree on the machine, subsystem, entry point or base");
  if (!Facts.Te) {
    Require(Image.Characteristics == Facts.Characteristics && Image.Magic == Facts.Magic &&
                Image.SectionAlignment == Facts.SectionAlignment && Image.FileAlignment == Facts.FileAlignment &&
                Image.SizeOfImage == Facts.SizeOfImage && Image.SizeOfHeaders == Facts.SizeOfHeaders,
            "the readings disagree on a PE32 header field");
  }
  Require(Image.Directories.size() == Facts.Directories.size(), "the readings disagree on the data directories");
  for (size_t I = 0; I < Facts.Directories.size(); ++I) {
    Require(
        Image.Directories[I].Rva == Facts.Directories[I].Rva && Image.Directories[I].Size == Facts.Directories[I].Size,
        "the readings disagree on data directory " + std::to_string(I));
  }
  Require(Image.Sections.size() == Facts.Sections.size(), "the readings disagree on the section count");
  for (size_t I = 0; I < Facts.Sections.size(); ++I) {
    const FirmwareFiles::ImageSection &A = Image.Sections[I];
    const Oracle::PeSection &B = Facts.Sections[I];
    Require(A.Name == B.Name && A.VirtualAddress == B.Rva && A.VirtualSize == B.VirtualSize &&
                A.PointerToRawData == B.RawOffset && A.SizeOfRawData == B.RawSize && A.Characteristics == B.Flags,
            "the readings disagree on section " + std::to_string(I));
  }
  Require(Image.Relocations.size() == Facts.Relocations.size(), "the readings disagree on the relocation count");
  for (size_t I = 0; I < Facts.Relocations.size(); ++I) {
    Require(
        Image.Relocations[I].Rva == Facts.Relocations[I].Rva && Image.Relocations[I].Type == Facts.Relocations[I].Type,
        "the readings disagree on relocation " + std::to_string(I));
  }
}

// The bytes a HIGHLOW relocation patches.
std::vector<bool> PatchedBytes(const ExecutableImage &Image) {
  std::vector<bool> Patched(Image.Bytes.size(), false);
  for (const FirmwareFiles::ImageRelocation &R : Image.Relocations) {
    if (R.Type != 3) continue;
    uint64_t First = FirmwareFiles::FileOffsetOfRva(Image, R.Rva);
    for (uint64_t I = First; I < First + 4 && I < Patched.size(); ++I) Patched[I] = true;
  }
  return Patched;
}

void CheckRebase(const ExecutableImage &Image) {
  constexpr uint32_t NewBase = 0x00400000;
  FirmwareFiles::Result<ExecutableImage> Rebased = FirmwareFiles::RebaseImage(Image, NewBase);
  if (!Rebased) {
    Require(!Rebased.Error.Message.empty(), "a rebase refused without a reason");
    return;
  }
  const std::vector<uint8_t> &Moved = Rebased->Bytes;
  Require(Moved.size() == Image.Bytes.size(), "the rebase changed the file's size");
  FirmwareFiles::Result<ExecutableImage> Again = FirmwareFiles::ReadImage(Moved);
  Require(bool(Again), "the rebased image does not read back: " + Again.Error.Message);
  Require(Again->ImageBase == NewBase, "the rebased header does not hold the new base");
  Require(Again->Sections.size() == Image.Sections.size() && Again->Relocations.size() == Image.Relocations.size(),
          "the rebased image has other sections or relocations");
  // Only the relocated dwords, the header's ImageBase and a PE32's nonzero checksum (which
  // the rebase recomputes) may differ.
  std::vector<bool> Patched = PatchedBytes(Image);
  // The header's fields, stated here apart from the reader: ImageBase at offset 28 of the
  // PE32 optional header (4 bytes), or at offset 16 of the TE header (8 bytes); CheckSum
  // at offset 64 of the PE32 optional header.
  uint32_t BaseField = IsTe(Image) ? 16 : Image.OptionalHeaderOffset + 28;
  uint32_t BaseWidth = IsTe(Image) ? 8 : 4;
  uint64_t Checksum = Image.OptionalHeaderOffset + 64;
  bool Summed = !IsTe(Image) && (Image.Bytes[Checksum] | Image.Bytes[Checksum + 1] | Image.Bytes[Checksum + 2] |
                                 Image.Bytes[Checksum + 3]) != 0;
  for (size_t I = 0; I < Moved.size(); ++I) {
    if (Patched[I] || (I >= BaseField && I < BaseField + BaseWidth)) continue;
    if (Summed && I >= Checksum && I < Checksum + 4) continue;
    Require(Moved[I] == Image.Bytes[I], "the rebase changed byte " + std::to_string(I) + ", which no relocation names");
  }
}

void CheckDispatch(const ExecutableImage &Image) {
  Board::HubModel Hub;
  Board::ConfigStore Store;
  Emulator::DispatchOptions Options;
  Options.InstructionLimit = 20000;
  Emulator::DispatchResult Result = Emulator::Dispatch(Image, Hub, Store, Options);
  Require(Result.TotalInstructions <= Options.InstructionLimit + 1, "the run went past the instruction limit");
  Require(Result.Completed() || !Result.Message.empty(), "a run that did not complete gives no reason");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> Bytes(Data, Data + Size);
  FirmwareFiles::Result<ExecutableImage> Image = FirmwareFiles::ReadImage(Bytes);
  Oracle::PeFacts Facts;
  std::string OracleRefusal = Oracle::ReadPe(Bytes, Facts);
  if (!Image) {
    Require(!Image.Error.Message.empty(), "an image refused without a reason");
    Require(!OracleRefusal.empty(), "the reader refuses what the independent reading takes: " + Image.Error.Message);
    return 0;
  }
  Require(OracleRefusal.empty(), "the reader takes what the independent reading refuses: " + OracleRefusal);
  CheckWithinFile(*Image);
  CheckSameFacts(*Image, Facts);
  std::vector<std::string> Problems = FirmwareFiles::ExecuteInPlaceProblems(*Image);
  std::string OracleProblem = Oracle::RunInPlaceProblem(Bytes, Facts);
  Require(Problems.empty() == OracleProblem.empty(),
          "the readings disagree on running in place: " + (Problems.empty() ? OracleProblem : Problems.front()));
  if (!Problems.empty()) return 0;
  CheckRebase(*Image);
  CheckDispatch(*Image);
  return 0;
}
