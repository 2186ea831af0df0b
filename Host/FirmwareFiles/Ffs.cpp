#include "Ffs.h"

#include <algorithm>

#include "Depex.h"

namespace FirmwareFiles {

uint32_t FileDataAlignment(uint8_t Attributes) {
  uint32_t Code = (Attributes & FileAttributeAlignmentMask) >> 3;
  // With data-alignment-2 the same bits count on from 128 KiB.
  return (Attributes & FileAttributeDataAlignment2) != 0 ? 0x20000u << Code : FileDataAlignments[Code];
}

std::optional<uint8_t> DataAlignmentAttribute(uint32_t Bytes) {
  for (uint8_t Code = 0; Code < 8; ++Code) {
    if (FileDataAlignments[Code] >= Bytes) return static_cast<uint8_t>(Code << 3);
  }
  return std::nullopt;
}

ByteVector BuildSection(uint8_t Type, ByteSpan Body) {
  ByteVector Section;
  AppendLittle(Section, 3, SectionHeaderSize + Body.size());
  Section.push_back(Type);
  Section.insert(Section.end(), Body.begin(), Body.end());
  return Section;
}

ByteVector Utf16Text(const std::string &Ascii) {
  ByteVector Text;
  for (char C : Ascii) AppendLittle(Text, 2, static_cast<uint8_t>(C));
  AppendLittle(Text, 2, 0);
  return Text;
}

std::string AsciiOfUtf16(ByteSpan Text) {
  std::string Ascii;
  for (size_t I = 0; I + 1 < Text.size(); I += 2) {
    uint16_t Unit = static_cast<uint16_t>(GetLittle(Text, I, 2));
    if (Unit == 0) break;
    Ascii += Unit >= 0x20 && Unit < 0x7F ? static_cast<char>(Unit) : '?';
  }
  return Ascii;
}

void SealFile(std::span<uint8_t> File) {
  ByteSpan Data = ByteSpan(File).subspan(FileHeaderSize);
  File[FileHeaderChecksumOffset] = 0;
  File[FileStateOffset] = 0;
  File[FileDataChecksumOffset] =
      (File[FileAttributesOffset] & FileAttributeChecksum) != 0 ? static_cast<uint8_t>(-Sum8(Data)) : FileChecksumNone;
  // State and the data checksum count as 0 in the header checksum.
  File[FileHeaderChecksumOffset] =
      static_cast<uint8_t>(-(Sum8(ByteSpan(File).first(FileHeaderSize)) - File[FileDataChecksumOffset]));
  File[FileStateOffset] = FileStateValid;
}

void PutFile(std::span<uint8_t> Volume, uint64_t Offset, ByteSpan File, uint8_t EraseValue) {
  std::copy(File.begin(), File.end(), Volume.begin() + Offset);
  Volume[Offset + FileStateOffset] = VolumeState(File[FileStateOffset], EraseValue);
}

ByteVector BuildFile(const Guid &Name, uint8_t Type, uint8_t Attributes, ByteSpan Data) {
  ByteVector File(Name.Bytes.begin(), Name.Bytes.end());
  File.push_back(0);  // header checksum
  File.push_back(0);  // data checksum
  File.push_back(Type);
  File.push_back(Attributes);
  AppendLittle(File, 3, FileHeaderSize + Data.size());
  File.push_back(0);  // State
  File.insert(File.end(), Data.begin(), Data.end());
  SealFile(File);
  return File;
}

ByteVector BuildPadFile(uint32_t Size) {
  ByteVector Data(Size - FileHeaderSize, 0xFF);
  return BuildFile(Guid{}, FileTypePad, 0, Data);
}

uint64_t AlignedFileOffset(uint64_t FreeOffset, uint32_t DataAlignment) {
  // Erased bytes fill up to the file placement; a gap beyond that needs a pad file.
  uint64_t Free = AlignUp(FreeOffset, FilePlacement);
  uint64_t Offset = Free;
  while ((Offset + FileHeaderSize) % DataAlignment != 0 || (Offset != Free && Offset - Free < FileHeaderSize)) {
    Offset += FilePlacement;
  }
  return Offset;
}

Result<PreparedPeim> PreparePeim(const PeimModule &Module) {
  if (Module.Name.empty()) return Error{ErrorKind::CannotPackage, "a module has no name"};
  for (char C : Module.Name) {
    if (C < 0x21 || C > 0x7E)
      return Error{ErrorKind::CannotPackage, "module name \"" + Module.Name + "\" is not printable ASCII"};
  }
  std::string Label = "module " + Module.Name + ": ";
  for (char C : Module.Version) {
    if (C < 0x20 || C > 0x7E)
      return Error{ErrorKind::CannotPackage, Label + "version \"" + Module.Version + "\" is not printable ASCII"};
  }
  if (!Module.Depex.empty()) {
    if (Result<std::vector<DepexStep>> Steps = ParseDepex(Module.Depex); !Steps) {
      return Error{ErrorKind::CannotPackage, Label + "dependency expression: " + Steps.Error.Message};
    }
  }
  Result<ExecutableImage> Pe32 = ReadImage(Module.Pe32);
  if (!Pe32) return Error{ErrorKind::CannotPackage, Label + Pe32.Error.Message};
  if (std::string Problem = PlacementProblem(*Pe32); !Problem.empty())
    return Error{ErrorKind::CannotPackage, Label + Problem};
  PreparedPeim Prepared{&Module, *Pe32, Pe32->SectionAlignment, 0};
  if (Module.Form == ImageFormat::Te) {
    Result<ExecutableImage> Te = ConvertToTe(*Pe32);
    if (!Te) return Error{ErrorKind::CannotPackage, Label + Te.Error.Message};
    Prepared.Image = std::move(*Te);
  }
  std::optional<uint8_t> Attribute = DataAlignmentAttribute(Prepared.ImageAlignment);
  if (!Attribute)
    return Error{ErrorKind::CannotPackage,
                 Label + "section alignment " + Hex(Prepared.ImageAlignment) + " is too large"};
  Prepared.DataAlignment = FileDataAlignment(*Attribute);
  return Prepared;
}

namespace {

void PadTo(ByteVector &Bytes, uint64_t Alignment) { Bytes.resize(AlignUp(Bytes.size(), Alignment), 0); }

void AppendSection(ByteVector &Data, uint8_t Type, ByteSpan Body) {
  PadTo(Data, SectionPlacement);
  ByteVector Section = BuildSection(Type, Body);
  Data.insert(Data.end(), Section.begin(), Section.end());
}

}  // namespace

Result<PlacedPeim> BuildPeimFile(const PreparedPeim &Peim, uint64_t VolumeBase, uint64_t FileAddress) {
  const PeimModule &Module = *Peim.Module;
  std::string Label = "module " + Module.Name + ": ";
  if (FileAddress < VolumeBase || (FileAddress - VolumeBase) % FilePlacement != 0 ||
      (FileAddress - VolumeBase + FileHeaderSize) % Peim.DataAlignment != 0) {
    return Error{ErrorKind::CannotPackage, Label + "a file at " + Hex(FileAddress) + " in a volume at " +
                                               Hex(VolumeBase) + " does not start on 8 bytes with its data on " +
                                               std::to_string(Peim.DataAlignment) + " bytes"};
  }
  ByteVector Data;
  if (!Module.Depex.empty()) AppendSection(Data, SectionPeiDepex, Module.Depex);
  PadTo(Data, SectionPlacement);

  // The image section goes where the image's virtual base meets its alignment; a RAW
  // section (4 bytes at least) fills any gap before it.
  uint64_t Free = Data.size();
  uint64_t Section = Free;
  auto ImageAddressAt = [&](uint64_t Offset) { return FileAddress + FileHeaderSize + Offset + SectionHeaderSize; };
  while (VirtualBaseAt(Peim.Image, ImageAddressAt(Section)) % Peim.ImageAlignment != 0 ||
         (Section != Free && Section - Free < SectionHeaderSize)) {
    Section += SectionPlacement;
  }
  if (Section != Free) AppendSection(Data, SectionRaw, ByteVector(Section - Free - SectionHeaderSize, 0));

  PlacedPeim Placed;
  Placed.FileAddress = FileAddress;
  Placed.ImageAddress = ImageAddressAt(Section);
  if (Placed.ImageAddress + Peim.Image.Bytes.size() > 0x100000000ull) {
    return Error{ErrorKind::CannotPackage, Label + "the image at " + Hex(Placed.ImageAddress) + " would cross 4 GiB"};
  }
  Placed.ImageBase = VirtualBaseAt(Peim.Image, Placed.ImageAddress);
  // A TE's virtual base lies below its first byte by the stripped headers; near address 0
  // it would wrap, and no 32-bit loader can place that.
  if (Placed.ImageBase > 0xFFFFFFFF) {
    return Error{ErrorKind::CannotPackage,
                 Label + "the image at " + Hex(Placed.ImageAddress) + " would have its virtual base below 0"};
  }
  Result<ExecutableImage> Rebased = RebaseImage(Peim.Image, Placed.ImageBase);
  if (!Rebased) return Error{ErrorKind::CannotPackage, Label + Rebased.Error.Message};
  Placed.Image = Rebased->Bytes;
  AppendSection(Data, Module.Form == ImageFormat::Te ? SectionTe : SectionPe32, Placed.Image);
  AppendSection(Data, SectionUserInterface, Utf16Text(Module.Name));
  ByteVector Version;
  AppendLittle(Version, 2, Module.BuildNumber);
  ByteVector VersionText = Utf16Text(Module.Version);
  Version.insert(Version.end(), VersionText.begin(), VersionText.end());
  AppendSection(Data, SectionVersion, Version);

  if (FileHeaderSize + Data.size() > FileMaxSize)
    return Error{ErrorKind::CannotPackage, Label + "the file is larger than 16 MiB"};
  std::optional<uint8_t> Alignment = DataAlignmentAttribute(Peim.DataAlignment);
  Placed.File =
      BuildFile(Module.FileGuid, FileTypePeim, static_cast<uint8_t>(*Alignment | FileAttributeChecksum), Data);
  Placed.Depex = Module.Depex;
  return Placed;
}

}  // namespace FirmwareFiles
