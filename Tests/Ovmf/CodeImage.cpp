#include "CodeImage.h"

#include <algorithm>

#include "FwVol.h"
#include "Lzma.h"

namespace Ovmf {

using namespace FirmwareFiles;

namespace {

constexpr uint64_t VolumeLengthOffset = 0x20;
// GUID-defined section body: GUID, UINT16 data offset (from the section start), UINT16
// attributes.
constexpr uint64_t GuidDefinedDataOffset = 16;
constexpr uint64_t GuidDefinedHeaderBody = 20;

// The size alone gives the address of the first byte: 0x380000 bytes start at 0xFFC80000. A size
// above 4 GiB would wrap, which UnpackCode rules out before it calls this.
uint64_t MainBase(ByteSpan Code) { return FourGiB - Code.size(); }

}  // namespace

Result<UnpackedCode> UnpackCode(ByteSpan Code) {
  if (Code.size() < VolumeHeaderLength || Code.size() > FourGiB)
    return Error{ErrorKind::BadVolume, "code image: not a firmware image"};
  UnpackedCode Unpacked;
  Unpacked.Code.assign(Code.begin(), Code.end());
  Unpacked.MainLength = GetLittle(Code, VolumeLengthOffset, 8);
  if (!Fits(Code.size(), 0, Unpacked.MainLength))
    return Error{ErrorKind::BadVolume, "code image: main volume longer than the image"};
  Result<ParsedVolume> Main = Foundation::WalkVolume(Code.first(Unpacked.MainLength), MainBase(Code));
  if (!Main) return Error{ErrorKind::BadVolume, "main volume: " + Main.Error.Message};

  const ParsedSection *Compressed = nullptr;
  for (size_t I = 0; I < Main->Files.size() && Compressed == nullptr; ++I) {
    const ParsedFile &File = Main->Files[I];
    if (File.Type != FileTypeVolumeImage || File.Sections.size() != 1) continue;
    const ParsedSection &Section = File.Sections[0];
    if (Section.Type != SectionGuidDefined || Section.Body.size() < GuidDefinedHeaderBody ||
        !std::equal(LzmaSectionGuid.Bytes.begin(), LzmaSectionGuid.Bytes.end(), Section.Body.begin())) {
      continue;
    }
    if (File.HeaderSize != FileHeaderSize)
      return Error{ErrorKind::BadVolume, "main volume: the LZMA file has a large-file header"};
    Compressed = &Section;
    Unpacked.FileOffset = File.Offset;
    // A file that changes size must be the last: free space cannot lie between files.
    if (I + 1 != Main->Files.size())
      return Error{ErrorKind::BadVolume, "main volume: the LZMA file is not its last file"};
    Unpacked.FileRoom = Main->Length - File.Offset;
  }
  if (Compressed == nullptr)
    return Error{ErrorKind::BadVolume, "main volume: no volume-image file with an LZMA section"};
  uint64_t DataOffset = GetLittle(Compressed->Body, GuidDefinedDataOffset, 2);
  if (DataOffset < Compressed->HeaderSize + GuidDefinedHeaderBody ||
      DataOffset - Compressed->HeaderSize > Compressed->Body.size()) {
    return Error{ErrorKind::BadVolume, "LZMA section: data offset " + Hex(DataOffset) + " outside the section"};
  }
  // The data offset counts from the section's first byte, so it includes the header,
  // 4 or 8 bytes.
  Unpacked.GuidHeader.assign(Compressed->Body.begin(),
                             Compressed->Body.begin() + (DataOffset - Compressed->HeaderSize));
  Unpacked.Stream.assign(Compressed->Body.begin() + (DataOffset - Compressed->HeaderSize), Compressed->Body.end());
  Result<ByteVector> Sections = DecompressLzma(Unpacked.Stream);
  if (!Sections) return Sections.Error;
  Unpacked.Sections = std::move(*Sections);

  Result<std::vector<ParsedSection>> Inner = ParseSections(Unpacked.Sections, 0, 0, Unpacked.Sections.size());
  if (!Inner) return Error{ErrorKind::BadVolume, "decompressed sections: " + Inner.Error.Message};
  auto Pei = std::find_if(Inner->begin(), Inner->end(),
                          [](const ParsedSection &Section) { return Section.Type == SectionVolumeImage; });
  if (Pei == Inner->end()) return Error{ErrorKind::BadVolume, "decompressed sections: no volume image"};
  Unpacked.PeiOffset = Pei->Offset + Pei->HeaderSize;
  Unpacked.PeiLength = Pei->Body.size();
  Result<ParsedVolume> PeiVolume = Foundation::WalkVolume(Pei->Body, PeiVolumeBase);
  if (!PeiVolume) return Error{ErrorKind::BadVolume, "PEI volume: " + PeiVolume.Error.Message};
  return Unpacked;
}

Result<ByteVector> RepackCode(const UnpackedCode &Unpacked, ByteSpan PeiVolume) {
  if (PeiVolume.size() != Unpacked.PeiLength)
    return Error{ErrorKind::BadVolume, "PEI volume: its length must not change"};
  ByteVector Sections = Unpacked.Sections;
  std::copy(PeiVolume.begin(), PeiVolume.end(), Sections.begin() + Unpacked.PeiOffset);
  Result<ByteVector> Stream = CompressLzmaLike(Sections, Unpacked.Stream);
  if (!Stream) return Stream.Error;

  ByteSpan OldFile = ByteSpan(Unpacked.Code).subspan(Unpacked.FileOffset);
  // The section header's GUID and attributes as they were, then the data; the new section
  // has the 4-byte header, and its data offset says so.
  ByteVector Body = Unpacked.GuidHeader;
  PutLittle(Body, GuidDefinedDataOffset, SectionHeaderSize + Unpacked.GuidHeader.size(), 2);
  Body.insert(Body.end(), Stream->begin(), Stream->end());
  if (Body.size() + SectionHeaderSize + FileHeaderSize > FileMaxSize)
    return Error{ErrorKind::CannotPackage, "LZMA section: too large"};
  ByteVector Section = BuildSection(SectionGuidDefined, Body);
  Guid Name;
  std::copy_n(OldFile.begin(), 16, Name.Bytes.begin());
  ByteVector File = BuildFile(Name, OldFile[FileTypeOffset], OldFile[FileAttributesOffset], Section);
  if (File.size() > Unpacked.FileRoom) {
    return Error{ErrorKind::CannotPackage,
                 "main volume: the new file needs " + Hex(File.size()) + " bytes, there are " + Hex(Unpacked.FileRoom)};
  }

  ByteVector Image = Unpacked.Code;
  std::fill_n(Image.begin() + Unpacked.FileOffset, Unpacked.FileRoom, 0xFF);
  PutFile(Image, Unpacked.FileOffset, File, 0xFF);
  Result<ParsedVolume> Main = Foundation::WalkVolume(ByteSpan(Image).first(Unpacked.MainLength), MainBase(Image));
  if (!Main) return Error{ErrorKind::CannotPackage, "main volume after repacking: " + Main.Error.Message};
  return Image;
}

}  // namespace Ovmf
