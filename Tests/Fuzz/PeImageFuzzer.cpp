// Fuzz target for the emulator's image reader (PE32 and TE), the execute-in-place checks,
// the rebase and the emulator that runs what they accept. Any bytes at all: the reader must refuse with a
// reason or give an image whose every part lies in the file; an image the checks accept
// must rebase to one that reads back the same with only its relocated dwords changed,
// and must run in the emulator to some outcome within the instruction limit.
#include <string>
#include <vector>

#include "Check.h"
#include "Emulator.h"
#include "HubModel.h"
#include "ExecutableImage.h"

namespace {

using Fuzz::Require;

bool Inside(uint64_t Offset, uint64_t Size, size_t FileSize) { return Offset <= FileSize && Size <= FileSize - Offset; }

// A TE keeps the PE32's section headers: their raw data offsets count from the PE32's
// start, which lies StrippedSize - 40 bytes before the TE's.
void CheckWithinFile(const FirmwareFiles::PeImage &Image) {
  size_t FileSize = Image.Bytes.size();
  for (const FirmwareFiles::PeSection &Section : Image.Sections) {
    int64_t Offset = int64_t{Section.PointerToRawData} - (Image.IsTe ? int64_t{Image.StrippedSize} - 40 : 0);
    Require(Offset >= 0 && Inside(static_cast<uint64_t>(Offset), Section.SizeOfRawData, FileSize),
            "section " + Section.Name + " raw data leaves the file");
  }
}

// The bytes a HIGHLOW relocation patches.
std::vector<bool> PatchedBytes(const FirmwareFiles::PeImage &Image) {
  std::vector<bool> Patched(Image.Bytes.size(), false);
  for (const FirmwareFiles::PeRelocation &R : Image.Relocations) {
    if (R.Type != 3) continue;
    uint64_t First = Image.FileOffset(R.Rva);
    for (uint64_t I = First; I < First + 4 && I < Patched.size(); ++I) Patched[I] = true;
  }
  return Patched;
}

void CheckRebase(const FirmwareFiles::PeImage &Image) {
  constexpr uint32_t NewBase = 0x00400000;
  std::vector<uint8_t> Moved;
  std::string Error;
  if (!FirmwareFiles::RebasePeImage(Image, NewBase, Moved, Error)) {
    Require(!Error.empty(), "a rebase refused without a reason");
    return;
  }
  Require(Moved.size() == Image.Bytes.size(), "the rebase changed the file's size");
  FirmwareFiles::PeImage Again;
  Require(FirmwareFiles::ReadPeImage(Moved, Again, Error), "the rebased image does not read back: " + Error);
  Require(Again.ImageBase == NewBase, "the rebased header does not hold the new base");
  Require(Again.Sections.size() == Image.Sections.size() && Again.Relocations.size() == Image.Relocations.size(),
          "the rebased image has other sections or relocations");
  // Only the relocated dwords and the header's ImageBase may differ.
  std::vector<bool> Patched = PatchedBytes(Image);
  // The header's base field, stated here apart from the reader: ImageBase at offset 28 of
  // the PE32 optional header (4 bytes), or at offset 16 of the TE header (8 bytes).
  uint32_t BaseField = Image.IsTe ? 16 : Image.OptionalHeaderOffset + 28;
  uint32_t BaseWidth = Image.IsTe ? 8 : 4;
  for (size_t I = 0; I < Moved.size(); ++I) {
    if (Patched[I] || (I >= BaseField && I < BaseField + BaseWidth)) continue;
    Require(Moved[I] == Image.Bytes[I], "the rebase changed byte " + std::to_string(I) + ", which no relocation names");
  }
}

void CheckDispatch(const FirmwareFiles::PeImage &Image) {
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
  FirmwareFiles::PeImage Image;
  std::string Error;
  if (!FirmwareFiles::ReadPeImage(std::vector<uint8_t>(Data, Data + Size), Image, Error)) {
    Require(!Error.empty(), "an image refused without a reason");
    return 0;
  }
  CheckWithinFile(Image);
  if (!FirmwareFiles::ExecuteInPlaceProblems(Image).empty()) return 0;
  CheckRebase(Image);
  CheckDispatch(Image);
  return 0;
}
