#include "Faults.h"

#include <algorithm>

#include "Ffs.h"
#include "FwVol.h"
#include "Volume.h"

namespace PackagingTests {

namespace {

using namespace FirmwareFiles;

// The first PEIM and its sections, located by the library (it only finds the bytes to
// break; what breaks is checked by the readers).
ParsedFile FirstPeim(const ByteVector &Volume, uint64_t Base) {
  Result<ParsedVolume> Parsed = Foundation::WalkVolume(Volume, Base);
  for (const ParsedFile &File : Parsed->Files) {
    if (File.Type == FileTypePeim) return File;
  }
  std::abort();
}

const ParsedSection &SectionOf(const ParsedFile &File, uint8_t Type) {
  for (const ParsedSection &Section : File.Sections) {
    if (Section.Type == Type || (Type == SectionTe && Section.Type == SectionPe32)) return Section;
  }
  std::abort();
}

void Reseal(ByteVector &Volume, const ParsedFile &File) {
  std::span<uint8_t> Bytes = std::span<uint8_t>(Volume).subspan(File.Offset, File.Size);
  SealFile(Bytes);
  Bytes[FileStateOffset] = VolumeState(Bytes[FileStateOffset], 0xFF);
}

// Moves the image section's image to a virtual base Delta bytes away from the one that
// matches where it lies.
void RebaseInPlace(ByteVector &Volume, const ParsedFile &File, int64_t Delta) {
  const ParsedSection &Section = SectionOf(File, SectionTe);
  ExecutableImage Image = *ReadImage(Section.Body);
  ExecutableImage Moved = *RebaseImage(Image, Image.ImageBase + Delta);
  std::copy(Moved.Bytes.begin(), Moved.Bytes.end(), Volume.begin() + Section.Offset + Section.HeaderSize);
}

void BreakVolumeChecksum(ByteVector &Volume, uint64_t) { Volume[0x32] ^= 0x01; }

void BreakFileHeaderChecksum(ByteVector &Volume, uint64_t Base) {
  Volume[FirstPeim(Volume, Base).Offset + FileHeaderChecksumOffset] ^= 0x01;
}

void BreakFileDataChecksum(ByteVector &Volume, uint64_t Base) {
  const ParsedFile File = FirstPeim(Volume, Base);
  Volume[SectionOf(File, SectionRaw).Offset + 4] ^= 0x01;  // padding: only the checksum sees it
}

void NotRebased(ByteVector &Volume, uint64_t Base) {
  const ParsedFile File = FirstPeim(Volume, Base);
  RebaseInPlace(Volume, File, 0x1000);
  Reseal(Volume, File);
}

// The first PEIM 8 bytes further on, behind a pad file 8 bytes longer, its image rebased
// to the new place; everything after it erased. Its data is then off the 128-byte
// alignment its attributes declare, and its image off its 32-byte section alignment.
void Misaligned(ByteVector &Volume, uint64_t Base) {
  const ParsedFile File = FirstPeim(Volume, Base);
  ByteVector Moved(Volume.begin() + File.Offset, Volume.begin() + File.Offset + File.Size);
  std::fill(Volume.begin() + VolumeHeaderLength, Volume.end(), 0xFF);
  uint64_t PadSize = File.Offset + 8 - VolumeHeaderLength;
  PutFile(Volume, VolumeHeaderLength, BuildPadFile(static_cast<uint32_t>(PadSize)), 0xFF);
  std::copy(Moved.begin(), Moved.end(), Volume.begin() + File.Offset + 8);
  ParsedFile Shifted = File;
  Shifted.Offset += 8;
  for (ParsedSection &Section : Shifted.Sections) Section.Offset += 8;
  RebaseInPlace(Volume, Shifted, 8);
  Reseal(Volume, Shifted);
}

void DependencyOnAnotherPpi(ByteVector &Volume, uint64_t Base) {
  const ParsedFile File = FirstPeim(Volume, Base);
  Volume[SectionOf(File, SectionPeiDepex).Offset + 4 + 1] ^= 0x01;  // the GUID's first byte
  Reseal(Volume, File);
}

void DependencyWithoutEnd(ByteVector &Volume, uint64_t Base) {
  const ParsedFile File = FirstPeim(Volume, Base);
  Volume[SectionOf(File, SectionPeiDepex).Offset + 4 + 17] = 0x09;  // END becomes SOR
  Reseal(Volume, File);
}

}  // namespace

const std::vector<VolumeFault> VolumeFaults = {
    {"volume header checksum", BreakVolumeChecksum, "volume header checksum", "volume: header checksum"},
    {"file header checksum", BreakFileHeaderChecksum, "Header checksum", "header checksum"},
    {"file data checksum", BreakFileDataChecksum, "Data checksum", "data checksum"},
    {"file off its alignment", Misaligned, "alignment", "-byte alignment"},
    {"image not rebased to where it lies", NotRebased, "where it lies", "it was rebased for a volume at"},
    {"dependency on another PPI", DependencyOnAnotherPpi, "dependency", nullptr},
    {"dependency expression without END", DependencyWithoutEnd, "dependency", "dependency expression"},
};

}  // namespace PackagingTests
