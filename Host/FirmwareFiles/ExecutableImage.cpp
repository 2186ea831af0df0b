#include "ExecutableImage.h"

namespace FirmwareFiles {

namespace {

constexpr uint16_t MagicPe32 = 0x010B;
constexpr uint16_t FileRelocsStripped = 0x0001;
constexpr uint8_t RelocAbsolute = 0;
constexpr uint8_t RelocHighLow = 3;
constexpr unsigned DirectoryBaseReloc = 5;
constexpr unsigned DirectoryDebug = 6;
constexpr uint32_t SectionRowSize = 40;

// TE header field offsets.
constexpr uint32_t TeMachine = 0x02;
constexpr uint32_t TeSectionCount = 0x04;
constexpr uint32_t TeSubsystem = 0x05;
constexpr uint32_t TeStrippedSize = 0x06;
constexpr uint32_t TeEntryPoint = 0x08;
constexpr uint32_t TeBaseOfCode = 0x0C;
constexpr uint32_t TeImageBase = 0x10;
constexpr uint32_t TeRelocDirectory = 0x18;
constexpr uint32_t TeDebugDirectory = 0x20;

Result<std::vector<ImageSection>> ReadSectionTable(const ExecutableImage &Image, uint64_t Count) {
  ByteSpan B = Image.Bytes;
  if (!Fits(B.size(), Image.SectionTableOffset, SectionRowSize * Count)) {
    return Failure{"section table of " + std::to_string(Count) + " entries runs past the end of the file"};
  }
  std::vector<ImageSection> Sections;
  for (uint64_t I = 0; I < Count; ++I) {
    uint64_t Row = Image.SectionTableOffset + SectionRowSize * I;
    ImageSection Section;
    for (int C = 0; C < 8 && B[Row + C] != 0; ++C) Section.Name += static_cast<char>(B[Row + C]);
    Section.VirtualSize = static_cast<uint32_t>(GetLittle(B, Row + 8, 4));
    Section.VirtualAddress = static_cast<uint32_t>(GetLittle(B, Row + 12, 4));
    Section.SizeOfRawData = static_cast<uint32_t>(GetLittle(B, Row + 16, 4));
    Section.PointerToRawData = static_cast<uint32_t>(GetLittle(B, Row + 20, 4));
    uint64_t Raw = FileOffsetOfRva(Image, Section.PointerToRawData);
    if (Section.SizeOfRawData != 0 &&
        (Section.PointerToRawData < Image.StrippedSize || !Fits(B.size(), Raw, Section.SizeOfRawData))) {
      return Failure{"section " + Section.Name + " raw data " + Hex(Section.PointerToRawData) + "+" +
                     Hex(Section.SizeOfRawData) + " lies outside the file"};
    }
    Sections.push_back(Section);
  }
  return Sections;
}

// The HIGHLOW entries of the base relocation directory; each must patch four bytes
// inside the file, after any header a TE conversion removed.
Result<std::vector<uint32_t>> ReadRelocations(const ExecutableImage &Image) {
  std::vector<uint32_t> Rvas;
  const ImageDirectory &Directory = Image.BaseRelocations;
  if (Directory.Size == 0) return Rvas;
  ByteSpan B = Image.Bytes;
  uint64_t Start = FileOffsetOfRva(Image, Directory.Rva);
  if (Directory.Rva < Image.StrippedSize || !Fits(B.size(), Start, Directory.Size)) {
    return Failure{"base relocation directory " + Hex(Directory.Rva) + "+" + Hex(Directory.Size) +
                   " lies outside the file"};
  }
  uint64_t End = Start + Directory.Size;
  for (uint64_t Block = Start; Block < End;) {
    if (End - Block < 8) return Failure{"truncated base relocation block at file offset " + Hex(Block)};
    uint32_t PageRva = static_cast<uint32_t>(GetLittle(B, Block, 4));
    uint32_t BlockSize = static_cast<uint32_t>(GetLittle(B, Block + 4, 4));
    if (BlockSize < 8 || BlockSize % 2 != 0 || BlockSize > End - Block) {
      return Failure{"base relocation block at file offset " + Hex(Block) + " has bad size " + Hex(BlockSize)};
    }
    for (uint64_t Entry = Block + 8; Entry < Block + BlockSize; Entry += 2) {
      uint32_t Word = static_cast<uint32_t>(GetLittle(B, Entry, 2));
      uint32_t Rva = PageRva + (Word & 0x0FFF);
      uint8_t Type = static_cast<uint8_t>(Word >> 12);
      if (Type == RelocAbsolute) continue;
      if (Type != RelocHighLow) {
        return Failure{"relocation at RVA " + Hex(Rva) + " has type " + std::to_string(Type) + ", not HIGHLOW"};
      }
      uint64_t Patch = FileOffsetOfRva(Image, Rva);
      uint64_t FirstBody = Image.Format == ImageFormat::Te ? TeHeaderSize : 0;
      if (Rva + uint64_t{TeHeaderSize} < Image.StrippedSize || Patch < FirstBody || !Fits(B.size(), Patch, 4)) {
        return Failure{"relocation at RVA " + Hex(Rva) + " patches bytes outside the image body"};
      }
      Rvas.push_back(Rva);
    }
    Block += BlockSize;
  }
  return Rvas;
}

Result<ExecutableImage> Finish(ExecutableImage Image, uint64_t SectionCount) {
  Result<std::vector<ImageSection>> Sections = ReadSectionTable(Image, SectionCount);
  if (!Sections) return Failure{Sections.Error};
  Image.Sections = std::move(*Sections);
  Result<std::vector<uint32_t>> Relocations = ReadRelocations(Image);
  if (!Relocations) return Failure{Relocations.Error};
  Image.HighLowRvas = std::move(*Relocations);
  return Image;
}

Result<ExecutableImage> ReadPe32(ExecutableImage Image) {
  ByteSpan B = Image.Bytes;
  uint64_t PeOffset = GetLittle(B, 0x3C, 4);
  if (!Fits(B.size(), PeOffset, 24) || GetLittle(B, PeOffset, 4) != 0x00004550) {
    return Failure{"not a PE image: no PE signature at " + Hex(PeOffset)};
  }
  uint64_t FileHeader = PeOffset + 4;
  Image.Machine = static_cast<uint16_t>(GetLittle(B, FileHeader, 2));
  uint64_t SectionCount = GetLittle(B, FileHeader + 2, 2);
  uint64_t OptionalSize = GetLittle(B, FileHeader + 16, 2);
  Image.Characteristics = static_cast<uint16_t>(GetLittle(B, FileHeader + 18, 2));
  uint64_t Optional = FileHeader + 20;
  if (!Fits(B.size(), Optional, OptionalSize) || OptionalSize < 96) {
    return Failure{"PE32 optional header truncated"};
  }
  if (uint64_t Magic = GetLittle(B, Optional, 2); Magic != MagicPe32) {
    return Failure{"optional header magic " + Hex(Magic) + " is not PE32 (0x10B)"};
  }
  Image.OptionalHeaderOffset = static_cast<uint32_t>(Optional);
  Image.EntryPointRva = static_cast<uint32_t>(GetLittle(B, Optional + 16, 4));
  Image.BaseOfCode = static_cast<uint32_t>(GetLittle(B, Optional + 20, 4));
  Image.ImageBaseOffset = static_cast<uint32_t>(Optional + 28);
  Image.ImageBaseWidth = 4;
  Image.ImageBase = GetLittle(B, Optional + 28, 4);
  Image.SectionAlignment = static_cast<uint32_t>(GetLittle(B, Optional + 32, 4));
  Image.FileAlignment = static_cast<uint32_t>(GetLittle(B, Optional + 36, 4));
  Image.ChecksumOffset = static_cast<uint32_t>(Optional + 64);
  Image.Subsystem = static_cast<uint16_t>(GetLittle(B, Optional + 68, 2));
  uint64_t DirectoryCount = GetLittle(B, Optional + 92, 4);
  if (DirectoryCount > 16 || 96 + 8 * DirectoryCount > OptionalSize) {
    return Failure{"optional header declares " + std::to_string(DirectoryCount) +
                   " data directories, more than it holds"};
  }
  auto Directory = [&](unsigned Index) {
    if (Index >= DirectoryCount) return ImageDirectory{};
    return ImageDirectory{static_cast<uint32_t>(GetLittle(B, Optional + 96 + 8 * Index, 4)),
                          static_cast<uint32_t>(GetLittle(B, Optional + 100 + 8 * Index, 4))};
  };
  Image.BaseRelocations = Directory(DirectoryBaseReloc);
  Image.Debug = Directory(DirectoryDebug);
  Image.SectionTableOffset = static_cast<uint32_t>(Optional + OptionalSize);
  return Finish(std::move(Image), SectionCount);
}

Result<ExecutableImage> ReadTe(ExecutableImage Image) {
  ByteSpan B = Image.Bytes;
  if (B.size() < TeHeaderSize) return Failure{"TE header truncated"};
  Image.Format = ImageFormat::Te;
  Image.Machine = static_cast<uint16_t>(GetLittle(B, TeMachine, 2));
  Image.Subsystem = B[TeSubsystem];
  Image.StrippedSize = static_cast<uint32_t>(GetLittle(B, TeStrippedSize, 2));
  if (Image.StrippedSize < TeHeaderSize) {
    return Failure{"TE stripped size " + Hex(Image.StrippedSize) + " is smaller than the TE header"};
  }
  Image.EntryPointRva = static_cast<uint32_t>(GetLittle(B, TeEntryPoint, 4));
  Image.BaseOfCode = static_cast<uint32_t>(GetLittle(B, TeBaseOfCode, 4));
  Image.ImageBaseOffset = TeImageBase;
  Image.ImageBaseWidth = 8;
  Image.ImageBase = GetLittle(B, TeImageBase, 8);
  Image.BaseRelocations = {static_cast<uint32_t>(GetLittle(B, TeRelocDirectory, 4)),
                           static_cast<uint32_t>(GetLittle(B, TeRelocDirectory + 4, 4))};
  Image.Debug = {static_cast<uint32_t>(GetLittle(B, TeDebugDirectory, 4)),
                 static_cast<uint32_t>(GetLittle(B, TeDebugDirectory + 4, 4))};
  Image.SectionTableOffset = TeHeaderSize;
  return Finish(std::move(Image), B[TeSectionCount]);
}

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

uint64_t FileOffsetOfRva(const ExecutableImage &Image, uint64_t Rva) {
  return Image.Format == ImageFormat::Te ? Rva + TeHeaderSize - Image.StrippedSize : Rva;
}

uint64_t VirtualBaseAt(const ExecutableImage &Image, uint64_t Address) {
  return Image.Format == ImageFormat::Te ? Address + TeHeaderSize - Image.StrippedSize : Address;
}

Result<ExecutableImage> ReadImage(ByteSpan Bytes) {
  ExecutableImage Image;
  Image.Bytes.assign(Bytes.begin(), Bytes.end());
  if (Bytes.size() >= 2 && GetLittle(Bytes, 0, 2) == TeSignature) return ReadTe(std::move(Image));
  if (Bytes.size() < 0x40 || Bytes[0] != 'M' || Bytes[1] != 'Z') {
    return Failure{"not a PE32 or TE image: no MZ or VZ signature"};
  }
  return ReadPe32(std::move(Image));
}

std::string PlacementProblem(const ExecutableImage &Pe32) {
  if (Pe32.Format != ImageFormat::Pe32) return "the image is not a PE32";
  if (Pe32.Machine != MachineIa32) return "machine " + Hex(Pe32.Machine) + " is not IA32 (0x14C)";
  if (Pe32.Subsystem != SubsystemBootServiceDriver) {
    return "subsystem " + std::to_string(Pe32.Subsystem) + " is not an EFI boot-service driver (11)";
  }
  if (Pe32.SectionAlignment != Pe32.FileAlignment) {
    return "section alignment " + Hex(Pe32.SectionAlignment) + " differs from file alignment " +
           Hex(Pe32.FileAlignment);
  }
  if (Pe32.SectionAlignment == 0 || (Pe32.SectionAlignment & (Pe32.SectionAlignment - 1)) != 0) {
    return "section alignment " + Hex(Pe32.SectionAlignment) + " is not a power of two";
  }
  for (const ImageSection &Section : Pe32.Sections) {
    if (Section.VirtualAddress != Section.PointerToRawData) {
      return "section " + Section.Name + " at RVA " + Hex(Section.VirtualAddress) + " lies at file offset " +
             Hex(Section.PointerToRawData);
    }
    if (Section.VirtualSize > Section.SizeOfRawData) {
      return "section " + Section.Name + " needs zero fill (virtual size " + Hex(Section.VirtualSize) +
             ", raw size " + Hex(Section.SizeOfRawData) + ")";
    }
  }
  if ((Pe32.Characteristics & FileRelocsStripped) != 0 || Pe32.HighLowRvas.empty()) {
    return "the image has no base relocations: it cannot be rebased to where it lies";
  }
  return "";
}

Result<ExecutableImage> ConvertToTe(const ExecutableImage &Pe32) {
  if (std::string Problem = PlacementProblem(Pe32); !Problem.empty()) return Failure{Problem};
  if (Pe32.Sections.size() > 0xFF) return Failure{"more sections than a TE header can count"};
  if (Pe32.SectionTableOffset > 0xFFFF) return Failure{"the headers are too long for a TE header"};
  ByteVector Te(TeHeaderSize, 0);
  PutLittle(Te, 0x00, TeSignature, 2);
  PutLittle(Te, TeMachine, Pe32.Machine, 2);
  Te[TeSectionCount] = static_cast<uint8_t>(Pe32.Sections.size());
  Te[TeSubsystem] = static_cast<uint8_t>(Pe32.Subsystem);
  PutLittle(Te, TeStrippedSize, Pe32.SectionTableOffset, 2);
  PutLittle(Te, TeEntryPoint, Pe32.EntryPointRva, 4);
  PutLittle(Te, TeBaseOfCode, Pe32.BaseOfCode, 4);
  PutLittle(Te, TeImageBase, Pe32.ImageBase, 8);
  PutLittle(Te, TeRelocDirectory, Pe32.BaseRelocations.Rva, 4);
  PutLittle(Te, TeRelocDirectory + 4, Pe32.BaseRelocations.Size, 4);
  PutLittle(Te, TeDebugDirectory, Pe32.Debug.Rva, 4);
  PutLittle(Te, TeDebugDirectory + 4, Pe32.Debug.Size, 4);
  Te.insert(Te.end(), Pe32.Bytes.begin() + Pe32.SectionTableOffset, Pe32.Bytes.end());
  return ReadImage(Te);
}

Result<ExecutableImage> RebaseImage(const ExecutableImage &Image, uint64_t NewVirtualBase) {
  if (Image.ImageBaseWidth == 4 && NewVirtualBase > 0xFFFFFFFF) {
    return Failure{"base " + Hex(NewVirtualBase) + " does not fit a PE32 header"};
  }
  ExecutableImage Rebased = Image;
  uint32_t Delta = static_cast<uint32_t>(NewVirtualBase - Image.ImageBase);  // modulo 2^32, as the CPU adds it
  for (uint32_t Rva : Image.HighLowRvas) {
    uint64_t Patch = FileOffsetOfRva(Image, Rva);
    PutLittle(Rebased.Bytes, Patch, static_cast<uint32_t>(GetLittle(Rebased.Bytes, Patch, 4) + Delta), 4);
  }
  PutLittle(Rebased.Bytes, Image.ImageBaseOffset, NewVirtualBase, Image.ImageBaseWidth);
  Rebased.ImageBase = NewVirtualBase;
  if (Image.Format == ImageFormat::Pe32 && GetLittle(Rebased.Bytes, Image.ChecksumOffset, 4) != 0) {
    PutLittle(Rebased.Bytes, Image.ChecksumOffset, PeChecksum(Rebased.Bytes, Image.ChecksumOffset), 4);
  }
  return Rebased;
}

}  // namespace FirmwareFiles
