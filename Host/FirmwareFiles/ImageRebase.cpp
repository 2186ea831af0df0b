// Moving an image to another virtual base, and converting a PE32 into the TE form a
// firmware volume holds.
#include "ExecutableImage.h"
#include "TeHeader.h"

namespace FirmwareFiles {

namespace {

// The PE checksum: 16-bit words summed with end-around carry, the checksum field itself
// counted as 0, plus the file length.
uint32_t PeChecksum(ByteSpan Bytes, uint64_t ChecksumOffset) {
  uint32_t Sum = 0;
  for (uint64_t I = 0; I < Bytes.size(); I += 2) {
    if (I >= ChecksumOffset && I < ChecksumOffset + 4) continue;
    uint32_t Word = Bytes[I] | (I + 1 < Bytes.size() ? Bytes[I + 1] << 8 : 0);
    Sum += Word;
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return Sum + static_cast<uint32_t>(Bytes.size());
}

}  // namespace

Result<ExecutableImage> ConvertToTe(const ExecutableImage &Pe32) {
  if (std::string Problem = PlacementProblem(Pe32); !Problem.empty()) return Error{ErrorKind::CannotPackage, Problem};
  if (Pe32.Sections.size() > 0xFF) return Error{ErrorKind::CannotPackage, "more sections than a TE header can count"};
  if (Pe32.SectionTableOffset > 0xFFFF)
    return Error{ErrorKind::CannotPackage, "the headers are too long for a TE header"};
  ImageDirectory Relocations, Debug;
  if (const ImageDirectory *Found = DirectoryAt(Pe32, DirectoryBaseReloc)) Relocations = *Found;
  if (const ImageDirectory *Found = DirectoryAt(Pe32, DirectoryDebug)) Debug = *Found;
  ByteVector Te(TeHeaderSize, 0);
  PutLittle(Te, 0x00, TeSignature, 2);
  PutLittle(Te, TeMachine, Pe32.Machine, 2);
  Te[TeSectionCount] = static_cast<uint8_t>(Pe32.Sections.size());
  Te[TeSubsystem] = static_cast<uint8_t>(Pe32.Subsystem);
  PutLittle(Te, TeStrippedSize, Pe32.SectionTableOffset, 2);
  PutLittle(Te, TeEntryPoint, Pe32.EntryPointRva, 4);
  PutLittle(Te, TeBaseOfCode, Pe32.BaseOfCode, 4);
  PutLittle(Te, TeImageBase, Pe32.ImageBase, 8);
  PutLittle(Te, TeRelocDirectory, Relocations.Rva, 4);
  PutLittle(Te, TeRelocDirectory + 4, Relocations.Size, 4);
  PutLittle(Te, TeDebugDirectory, Debug.Rva, 4);
  PutLittle(Te, TeDebugDirectory + 4, Debug.Size, 4);
  Te.insert(Te.end(), Pe32.Bytes.begin() + Pe32.SectionTableOffset, Pe32.Bytes.end());
  return ReadImage(Te);
}

Result<ExecutableImage> RebaseImage(const ExecutableImage &Image, uint64_t NewVirtualBase) {
  if (NewVirtualBase > 0xFFFFFFFF)
    return Error{ErrorKind::CannotPackage, "image base " + Hex(NewVirtualBase) + " lies above 4 GiB"};
  if (std::string Problem = RelocationProblem(Image); !Problem.empty()) return Error{ErrorKind::CannotPackage, Problem};
  if (!Fits(Image.Bytes.size(), Image.ImageBaseOffset, Image.ImageBaseWidth)) {
    return Error{ErrorKind::CannotPackage, "the header's image base field lies outside the file"};
  }
  ExecutableImage Rebased = Image;
  uint32_t Delta = static_cast<uint32_t>(NewVirtualBase - Image.ImageBase);  // modulo 2^32, as the CPU adds it
  for (const ImageRelocation &Entry : Image.Relocations) {
    if (Entry.Type != RelocationHighLow) continue;
    uint64_t Patch = FileOffsetOfRva(Image, Entry.Rva);
    PutLittle(Rebased.Bytes, Patch, static_cast<uint32_t>(GetLittle(Rebased.Bytes, Patch, 4) + Delta), 4);
  }
  PutLittle(Rebased.Bytes, Image.ImageBaseOffset, NewVirtualBase, Image.ImageBaseWidth);
  Rebased.ImageBase = NewVirtualBase;
  if (Image.Format == ImageFormat::Pe32 && Image.ChecksumOffset != 0 &&
      Fits(Rebased.Bytes.size(), Image.ChecksumOffset, 4) && GetLittle(Rebased.Bytes, Image.ChecksumOffset, 4) != 0) {
    PutLittle(Rebased.Bytes, Image.ChecksumOffset, PeChecksum(Rebased.Bytes, Image.ChecksumOffset), 4);
  }
  return Rebased;
}

}  // namespace FirmwareFiles
