#include "ExecutableImage.h"

#include <algorithm>

#include "ReadFile.h"

namespace FirmwareFiles {

namespace {

constexpr uint16_t FileRelocsStripped = 0x0001;
constexpr uint8_t RelocAbsolute = 0;
constexpr uint8_t RelocHighLow = 3;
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
    return Error{ErrorKind::NotPe32, "section table of " + std::to_string(Count) + " entries runs past the end of the file"};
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
      return Error{ErrorKind::NotPe32, "section " + Section.Name + " raw data " + Hex(Section.PointerToRawData) + "+" +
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
    return Error{ErrorKind::NotPe32, "base relocation directory " + Hex(Directory.Rva) + "+" + Hex(Directory.Size) +
                   " lies outside the file"};
  }
  uint64_t End = Start + Directory.Size;
  for (uint64_t Block = Start; Block < End;) {
    if (End - Block < 8) return Error{ErrorKind::NotPe32, "truncated base relocation block at file offset " + Hex(Block)};
    uint32_t PageRva = static_cast<uint32_t>(GetLittle(B, Block, 4));
    uint32_t BlockSize = static_cast<uint32_t>(GetLittle(B, Block + 4, 4));
    if (BlockSize < 8 || BlockSize % 2 != 0 || BlockSize > End - Block) {
      return Error{ErrorKind::NotPe32, "base relocation block at file offset " + Hex(Block) + " has bad size " + Hex(BlockSize)};
    }
    for (uint64_t Entry = Block + 8; Entry < Block + BlockSize; Entry += 2) {
      uint32_t Word = static_cast<uint32_t>(GetLittle(B, Entry, 2));
      uint32_t Rva = PageRva + (Word & 0x0FFF);
      uint8_t Type = static_cast<uint8_t>(Word >> 12);
      if (Type == RelocAbsolute) continue;
      if (Type != RelocHighLow) {
        return Error{ErrorKind::NotPe32, "relocation at RVA " + Hex(Rva) + " has type " + std::to_string(Type) + ", not HIGHLOW"};
      }
      uint64_t Patch = FileOffsetOfRva(Image, Rva);
      // Nothing up to the end of the section table is patched: a rebase there would
      // rewrite the layout the image is read by (in a TE the table follows its header).
      uint64_t FirstBody = Image.SectionTableOffset + uint64_t{SectionRowSize} * Image.Sections.size();
      if (Rva + uint64_t{TeHeaderSize} < Image.StrippedSize || Patch < FirstBody || !Fits(B.size(), Patch, 4)) {
        return Error{ErrorKind::NotPe32, "relocation at RVA " + Hex(Rva) + " patches bytes outside the image body"};
      }
      Rvas.push_back(Rva);
    }
    Block += BlockSize;
  }
  return Rvas;
}

Result<ExecutableImage> Finish(ExecutableImage Image, uint64_t SectionCount) {
  Result<std::vector<ImageSection>> Sections = ReadSectionTable(Image, SectionCount);
  if (!Sections) return Sections.Error;
  Image.Sections = std::move(*Sections);
  Result<std::vector<uint32_t>> Relocations = ReadRelocations(Image);
  if (!Relocations) return Relocations.Error;
  Image.HighLowRvas = std::move(*Relocations);
  return Image;
}

Result<ExecutableImage> ReadPe32(ExecutableImage Image) {
  ByteSpan B = Image.Bytes;
  uint64_t PeOffset = GetLittle(B, 0x3C, 4);
  if (!Fits(B.size(), PeOffset, 24) || GetLittle(B, PeOffset, 4) != 0x00004550) {
    return Error{ErrorKind::NotPe32, "not a PE image: no PE signature at " + Hex(PeOffset)};
  }
  uint64_t FileHeader = PeOffset + 4;
  Image.Machine = static_cast<uint16_t>(GetLittle(B, FileHeader, 2));
  uint64_t SectionCount = GetLittle(B, FileHeader + 2, 2);
  uint64_t OptionalSize = GetLittle(B, FileHeader + 16, 2);
  Image.Characteristics = static_cast<uint16_t>(GetLittle(B, FileHeader + 18, 2));
  uint64_t Optional = FileHeader + 20;
  if (!Fits(B.size(), Optional, OptionalSize) || OptionalSize < 96) {
    return Error{ErrorKind::NotPe32, "PE32 optional header truncated"};
  }
  if (uint64_t Magic = GetLittle(B, Optional, 2); Magic != MagicPe32) {
    return Error{ErrorKind::NotPe32, "optional header magic " + Hex(Magic) + " is not PE32 (0x10B)"};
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
    return Error{ErrorKind::NotPe32, "optional header declares " + std::to_string(DirectoryCount) +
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
  if (B.size() < TeHeaderSize) return Error{ErrorKind::NotPe32, "TE header truncated"};
  Image.Format = ImageFormat::Te;
  Image.Machine = static_cast<uint16_t>(GetLittle(B, TeMachine, 2));
  Image.Subsystem = B[TeSubsystem];
  Image.StrippedSize = static_cast<uint32_t>(GetLittle(B, TeStrippedSize, 2));
  if (Image.StrippedSize < TeHeaderSize) {
    return Error{ErrorKind::NotPe32, "TE stripped size " + Hex(Image.StrippedSize) + " is smaller than the TE header"};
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
  // A debug directory that leaves the file, or lies in the headers the TE header replaced,
  // is refused, as the run-in-place reading refuses it.
  if (Image.Debug.Size != 0 && (Image.Debug.Rva < Image.StrippedSize ||
                                !Fits(B.size(), FileOffsetOfRva(Image, Image.Debug.Rva), Image.Debug.Size))) {
    return Error{ErrorKind::NotPe32, "debug directory " + Hex(Image.Debug.Rva) + "+" + Hex(Image.Debug.Size) + " lies outside the file"};
  }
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
    return Error{ErrorKind::NotPe32, "not a PE32 or TE image: no MZ or VZ signature"};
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
  if (std::string Problem = PlacementProblem(Pe32); !Problem.empty()) return Error{ErrorKind::CannotPackage, Problem};
  if (Pe32.Sections.size() > 0xFF) return Error{ErrorKind::CannotPackage, "more sections than a TE header can count"};
  if (Pe32.SectionTableOffset > 0xFFFF) return Error{ErrorKind::CannotPackage, "the headers are too long for a TE header"};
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
    return Error{ErrorKind::CannotPackage, "base " + Hex(NewVirtualBase) + " does not fit a PE32 header"};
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

// The run-in-place reading.

namespace {

constexpr uint16_t FileExecutableImage = 0x0002;
constexpr uint16_t File32BitMachine = 0x0100;
constexpr uint16_t FileDll = 0x2000;
constexpr uint32_t MaxDirectories = 16;

// The run-in-place reading's bounds-checked little-endian reads: false when [Offset, Offset + N) leaves the file.
bool FitsIn(const std::vector<uint8_t> &Bytes, uint64_t Offset, uint64_t Length) {
  return Offset <= Bytes.size() && Length <= Bytes.size() - Offset;
}

uint32_t Get(const std::vector<uint8_t> &Bytes, uint64_t Offset, int Width) {
  return static_cast<uint32_t>(Common::GetLittle(Bytes, Offset, Width));
}

// A 32-bit store that refuses, rather than makes, a write past the end of Bytes.
[[nodiscard]] bool Put32(std::vector<uint8_t> &Bytes, uint64_t Offset, uint32_t Value) {
  if (!FitsIn(Bytes, Offset, 4)) return false;
  Common::PutLittle(Bytes, Offset, Value, 4);
  return true;
}

// The dword at Offset moved by Delta, bounded as the store is.
[[nodiscard]] bool Add32(std::vector<uint8_t> &Bytes, uint64_t Offset, uint32_t Delta) {
  return FitsIn(Bytes, Offset, 4) && Put32(Bytes, Offset, Get(Bytes, Offset, 4) + Delta);
}

bool ReadPeRelocations(PeImage &Image, std::string &Error) {
  const PeDirectory *Reloc = Image.Directory(DirectoryBaseReloc);
  if (Reloc == nullptr || Reloc->Size == 0) {
    return true;
  }
  if (Reloc->Rva < Image.StrippedSize || !FitsIn(Image.Bytes, Image.FileOffset(Reloc->Rva), Reloc->Size)) {
    Error = "base relocation directory " + Hex(Reloc->Rva) + "+" + Hex(Reloc->Size) +
            " lies outside the file";
    return false;
  }
  uint64_t Block = Image.FileOffset(Reloc->Rva);
  uint64_t End = Block + Reloc->Size;
  while (Block < End) {
    if (End - Block < 8) {
      Error = "truncated base relocation block at " + Hex(Block);
      return false;
    }
    uint32_t PageRva = Get(Image.Bytes, Block, 4);
    uint32_t BlockSize = Get(Image.Bytes, Block + 4, 4);
    if (BlockSize < 8 || BlockSize % 2 != 0 || BlockSize > End - Block) {
      Error = "base relocation block at " + Hex(Block) + " has bad size " + Hex(BlockSize);
      return false;
    }
    for (uint64_t Entry = Block + 8; Entry < Block + BlockSize; Entry += 2) {
      uint32_t Word = Get(Image.Bytes, Entry, 2);
      uint64_t Target = uint64_t{PageRva} + (Word & 0x0FFF);
      if (Target > 0xFFFFFFFF) {
        Error = "base relocation block at " + Hex(Block) + " for page " + Hex(PageRva) +
                " reaches past 4 GiB";
        return false;
      }
      Image.Relocations.push_back({static_cast<uint32_t>(Target), static_cast<uint8_t>(Word >> 12)});
    }
    Block += BlockSize;
  }
  return true;
}

bool ReadPeSections(PeImage &Image, uint64_t Table, uint32_t SectionCount, std::string &Error) {
  const std::vector<uint8_t> &B = Image.Bytes;
  if (!FitsIn(B, Table, uint64_t{SectionRowSize} * SectionCount)) {
    Error = "section table of " + std::to_string(SectionCount) + " entries runs past the file";
    return false;
  }
  for (uint32_t I = 0; I < SectionCount; ++I) {
    uint64_t Row = Table + uint64_t{SectionRowSize} * I;
    PeSection Section;
    for (int C = 0; C < 8 && B[Row + C] != 0; ++C) {
      Section.Name += static_cast<char>(B[Row + C]);
    }
    Section.VirtualSize = Get(B, Row + 8, 4);
    Section.VirtualAddress = Get(B, Row + 12, 4);
    Section.SizeOfRawData = Get(B, Row + 16, 4);
    Section.PointerToRawData = Get(B, Row + 20, 4);
    Section.Characteristics = Get(B, Row + 36, 4);
    if (Section.PointerToRawData < Image.StrippedSize ||
        !FitsIn(B, Image.FileOffset(Section.PointerToRawData), Section.SizeOfRawData)) {
      Error = "section " + Section.Name + " raw data " + Hex(Section.PointerToRawData) + "+" +
              Hex(Section.SizeOfRawData) + " runs past the end of the file (" +
              Hex(B.size()) + " bytes)";
      return false;
    }
    Image.Sections.push_back(Section);
  }
  return true;
}

const char *DirectoryName(unsigned Index) {
  static const char *const Names[MaxDirectories] = {
      "export directory",         "import directory",        "resource directory",
      "exception directory",      "certificate table",       "base relocation directory",
      "debug directory",          "architecture directory",  "global pointer directory",
      "TLS directory",            "load configuration directory", "bound import directory",
      "import address table",     "delay import directory",  "CLR runtime header",
      "reserved directory 15"};
  return Index < MaxDirectories ? Names[Index] : "data directory";
}

bool IsPowerOfTwo(uint32_t Value) { return Value != 0 && (Value & (Value - 1)) == 0; }

// The part of the image a section covers: its virtual size, or its raw size when the
// virtual size is 0 (as some linkers leave it).
uint64_t SectionSpan(const PeSection &Section) {
  return Section.VirtualSize != 0 ? Section.VirtualSize : Section.SizeOfRawData;
}

// Where the headers end and the image ends, as RVAs: a PE32 says so in its optional
// header; a TE's headers are the stripped part, and it ends with its last section.
uint64_t HeaderEnd(const PeImage &Image) { return Image.IsTe ? Image.StrippedSize : Image.SizeOfHeaders; }
uint64_t ImageEnd(const PeImage &Image) {
  if (!Image.IsTe) return Image.SizeOfImage;
  uint64_t End = Image.StrippedSize;
  for (const PeSection &Section : Image.Sections) End = std::max(End, Section.VirtualAddress + SectionSpan(Section));
  return End;
}

// The PE32 header fields that describe the same layout from different sides must agree.
std::string PeHeaderProblem(const PeImage &Image, uint64_t SectionTableEnd) {
  constexpr uint32_t MaxAlignment = 0x10000;
  if (!IsPowerOfTwo(Image.SectionAlignment) || Image.SectionAlignment > MaxAlignment) {
    return "section alignment " + Hex(Image.SectionAlignment) + " is not a power of two up to 64 KiB";
  }
  if (!IsPowerOfTwo(Image.FileAlignment) || Image.FileAlignment > MaxAlignment) {
    return "file alignment " + Hex(Image.FileAlignment) + " is not a power of two up to 64 KiB";
  }
  if (Image.SizeOfHeaders < SectionTableEnd || Image.SizeOfHeaders > Image.Bytes.size() ||
      Image.SizeOfHeaders % Image.FileAlignment != 0) {
    return "size of headers " + Hex(Image.SizeOfHeaders) + " does not cover the section table (" +
           Hex(SectionTableEnd) + " bytes) within the file as a multiple of the file alignment";
  }
  if (Image.SizeOfImage < Image.SizeOfHeaders || Image.SizeOfImage % Image.SectionAlignment != 0) {
    return "size of image " + Hex(Image.SizeOfImage) + " is not a multiple of the section alignment "
           "covering the headers";
  }
  for (const PeSection &Section : Image.Sections) {
    std::string Named = "section " + Section.Name + " at RVA " + Hex(Section.VirtualAddress);
    if (Section.VirtualAddress % Image.SectionAlignment != 0) {
      return Named + " is not on the section alignment " + Hex(Image.SectionAlignment);
    }
    if (Section.SizeOfRawData != 0 && (Section.PointerToRawData % Image.FileAlignment != 0 ||
                                       Section.PointerToRawData < Image.SizeOfHeaders)) {
      return Named + " has its raw data at " + Hex(Section.PointerToRawData) +
             ", not after the headers on the file alignment";
    }
  }
  for (unsigned Index = 0; Index < Image.Directories.size(); ++Index) {
    const PeDirectory &Directory = Image.Directories[Index];
    if (Directory.Size != 0 && !FitsIn(Image.Bytes, Directory.Rva, Directory.Size)) {
      return std::string(DirectoryName(Index)) + " " + Hex(Directory.Rva) + "+" + Hex(Directory.Size) +
             " lies outside the file";
    }
  }
  return {};
}

// What a PE32 and a TE share: sections in order after the headers, none overlapping
// another or passing the image's end, and the relocation table inside one of them. A
// reader that trusts one field while another says otherwise reads the wrong bytes.
std::string LayoutProblem(const PeImage &Image) {
  uint64_t PreviousEnd = HeaderEnd(Image);
  for (const PeSection &Section : Image.Sections) {
    uint64_t End = uint64_t{Section.VirtualAddress} + SectionSpan(Section);
    std::string Named = "section " + Section.Name + " at RVA " + Hex(Section.VirtualAddress);
    if (Section.VirtualAddress < PreviousEnd) {
      return Named + " overlaps the headers or the section before it (which end at " + Hex(PreviousEnd) + ")";
    }
    if (End > ImageEnd(Image)) {
      return Named + " ends at " + Hex(End) + ", past the size of image " + Hex(ImageEnd(Image));
    }
    PreviousEnd = End;
  }
  if (const PeDirectory *Reloc = Image.Directory(DirectoryBaseReloc); Reloc && Reloc->Size != 0) {
    const PeSection *Holder = Image.SectionAt(Reloc->Rva);
    if (Holder == nullptr || uint64_t{Reloc->Rva} + Reloc->Size > Holder->VirtualAddress + SectionSpan(*Holder)) {
      return "base relocation directory " + Hex(Reloc->Rva) + "+" + Hex(Reloc->Size) + " is not inside one section";
    }
  }
  return {};
}

bool CheckLayout(const std::string &Problem, std::string &Error) {
  if (Problem.empty()) return true;
  Error = Problem;
  return false;
}

// Why a HIGHLOW patch of the dword at Rva would not land in the image's own code or data:
// the headers, the relocation table itself and anything past the sections are not the
// image's to patch. Empty when it lands inside one section.
std::string RelocationTargetProblem(const PeImage &Image, uint32_t Rva) {
  std::string Where = "relocation at RVA " + Hex(Rva);
  if (Rva < HeaderEnd(Image)) return Where + " patches the headers";
  const PeSection *Section = Image.SectionAt(Rva);
  if (Section == nullptr) {
    return Where + (Rva >= ImageEnd(Image) ? " patches past the size of image " + Hex(ImageEnd(Image))
                                           : " patches bytes outside every section");
  }
  if (uint64_t{Rva} + 4 > Section->VirtualAddress + SectionSpan(*Section)) {
    return Where + " patches past the end of section " + Section->Name;
  }
  if (!FitsIn(Image.Bytes, Image.FileOffset(Rva), 4)) return Where + " patches outside the file";
  if (const PeDirectory *Reloc = Image.Directory(DirectoryBaseReloc);
      Reloc && Image.SectionAt(Reloc->Rva) == Section) {
    return Where + " patches the relocation table's own section " + Section->Name;
  }
  return {};
}

// A TE header: signature, machine, section count, subsystem, stripped size, entry point,
// base of code, a 64-bit ImageBase, then the relocation and debug directories.
bool ReadTeImage(PeImage &Image, std::string &Error) {
  const std::vector<uint8_t> &B = Image.Bytes;
  if (!FitsIn(B, 0, TeHeaderSize)) {
    Error = "TE header truncated";
    return false;
  }
  Image.IsTe = true;
  Image.Machine = static_cast<uint16_t>(Get(B, TeMachine, 2));
  Image.Subsystem = B[TeSubsystem];
  Image.StrippedSize = Get(B, TeStrippedSize, 2);
  if (Image.StrippedSize < TeHeaderSize) {
    Error = "TE stripped size " + Hex(Image.StrippedSize) + " is smaller than its header";
    return false;
  }
  Image.EntryPointRva = Get(B, TeEntryPoint, 4);
  Image.ImageBase = Get(B, TeImageBase, 4);
  if (Get(B, TeImageBase + 4, 4) != 0) {
    Error = "TE image base lies above 4 GiB";
    return false;
  }
  Image.Directories.resize(DirectoryDebug + 1);
  Image.Directories[DirectoryBaseReloc] = {Get(B, TeRelocDirectory, 4), Get(B, TeRelocDirectory + 4, 4)};
  Image.Directories[DirectoryDebug] = {Get(B, TeDebugDirectory, 4), Get(B, TeDebugDirectory + 4, 4)};
  // As in a PE32, a directory that leaves the file is refused (the relocations are checked
  // with their blocks).
  if (const PeDirectory &Debug = Image.Directories[DirectoryDebug];
      Debug.Size != 0 && (Debug.Rva < Image.StrippedSize || !FitsIn(B, Image.FileOffset(Debug.Rva), Debug.Size))) {
    Error = "debug directory " + Hex(Debug.Rva) + "+" + Hex(Debug.Size) + " lies outside the file";
    return false;
  }
  return ReadPeSections(Image, TeHeaderSize, B[TeSectionCount], Error) && CheckLayout(LayoutProblem(Image), Error) &&
         ReadPeRelocations(Image, Error);
}

}  // namespace

const PeSection *PeImage::SectionAt(uint32_t Rva) const {
  for (const PeSection &Section : Sections) {
    if (Rva >= Section.VirtualAddress && Rva - Section.VirtualAddress < SectionSpan(Section)) {
      return &Section;
    }
  }
  return nullptr;
}

bool ReadPeImage(std::vector<uint8_t> Bytes, PeImage &Image, std::string &Error) {
  Image = PeImage{};
  Image.Bytes = std::move(Bytes);
  const std::vector<uint8_t> &B = Image.Bytes;

  if (FitsIn(B, 0, 2) && B[0] == 'V' && B[1] == 'Z') {
    return ReadTeImage(Image, Error);
  }
  if (!FitsIn(B, 0, 0x40) || B[0] != 'M' || B[1] != 'Z') {
    Error = "not a PE image: no MZ header";
    return false;
  }
  uint32_t PeOffset = Get(B, 0x3C, 4);
  if (!FitsIn(B, PeOffset, 24) || Get(B, PeOffset, 4) != 0x00004550) {
    Error = "not a PE image: no PE signature at " + Hex(PeOffset);
    return false;
  }
  uint64_t FileHeader = static_cast<uint64_t>(PeOffset) + 4;
  Image.FileHeaderOffset = static_cast<uint32_t>(FileHeader);
  Image.Machine = static_cast<uint16_t>(Get(B, FileHeader, 2));
  uint32_t SectionCount = Get(B, FileHeader + 2, 2);
  Image.TimeDateStamp = Get(B, FileHeader + 4, 4);
  uint32_t OptionalSize = Get(B, FileHeader + 16, 2);
  Image.Characteristics = static_cast<uint16_t>(Get(B, FileHeader + 18, 2));

  uint64_t Optional = FileHeader + 20;
  Image.OptionalHeaderOffset = static_cast<uint32_t>(Optional);
  if (!FitsIn(B, Optional, OptionalSize) || OptionalSize < 2) {
    Error = "optional header truncated";
    return false;
  }
  Image.Magic = static_cast<uint16_t>(Get(B, Optional, 2));
  if (Image.Magic != MagicPe32) {
    Error = "optional header magic " + Hex(Image.Magic) + " is not PE32 (0x10B)";
    return false;
  }
  if (OptionalSize < 96) {
    Error = "PE32 optional header of " + std::to_string(OptionalSize) + " bytes is too short";
    return false;
  }
  Image.EntryPointRva = Get(B, Optional + 16, 4);
  Image.ImageBase = Get(B, Optional + 28, 4);
  Image.SectionAlignment = Get(B, Optional + 32, 4);
  Image.FileAlignment = Get(B, Optional + 36, 4);
  Image.SizeOfImage = Get(B, Optional + 56, 4);
  Image.SizeOfHeaders = Get(B, Optional + 60, 4);
  Image.Subsystem = static_cast<uint16_t>(Get(B, Optional + 68, 2));
  Image.DllCharacteristics = static_cast<uint16_t>(Get(B, Optional + 70, 2));
  uint32_t DirectoryCount = Get(B, Optional + 92, 4);
  if (DirectoryCount > MaxDirectories || 96 + 8ull * DirectoryCount > OptionalSize) {
    Error = "optional header declares " + std::to_string(DirectoryCount) +
            " data directories, more than it holds";
    return false;
  }
  for (uint32_t I = 0; I < DirectoryCount; ++I) {
    Image.Directories.push_back({Get(B, Optional + 96 + 8 * I, 4), Get(B, Optional + 100 + 8 * I, 4)});
  }

  uint64_t Table = Optional + OptionalSize;
  if (!ReadPeSections(Image, Table, SectionCount, Error)) {
    return false;
  }
  return CheckLayout(PeHeaderProblem(Image, Table + uint64_t{SectionRowSize} * SectionCount), Error) &&
         CheckLayout(LayoutProblem(Image), Error) && ReadPeRelocations(Image, Error);
}

bool ReadPeImageFile(const std::string &Path, PeImage &Image, std::string &Error) {
  std::vector<uint8_t> Bytes;
  if (!Common::ReadFile(Path, Common::ImageFileLimit, Bytes, Error)) {
    Error = "cannot read " + Path + ": " + Error;
    return false;
  }
  return ReadPeImage(std::move(Bytes), Image, Error);
}

std::vector<std::string> ExecuteInPlaceProblems(const PeImage &Image) {
  std::vector<std::string> Problems;
  auto Refuse = [&Problems](std::string Line) { Problems.push_back(std::move(Line)); };

  if (Image.Machine != MachineIa32) {
    Refuse("machine " + Hex(Image.Machine) + " is not IA32 (0x14C)");
  }
  if (Image.Subsystem != SubsystemBootServiceDriver) {
    Refuse("subsystem " + std::to_string(Image.Subsystem) +
           " is not an EFI boot-service driver (11)");
  }
  // The PE32 header facts; a TE header keeps none of them.
  if (!Image.IsTe) {
    if (Image.Magic != MagicPe32) {
      Refuse("optional header magic " + Hex(Image.Magic) + " is not PE32 (0x10B)");
    }
    constexpr uint16_t Required = FileExecutableImage | File32BitMachine | FileDll;
    if ((Image.Characteristics & Required) != Required) {
      Refuse("characteristics " + Hex(Image.Characteristics) +
             " lack EXECUTABLE_IMAGE, 32BIT_MACHINE or DLL");
    }
    if (Image.Characteristics & FileRelocsStripped) {
      Refuse("characteristics " + Hex(Image.Characteristics) + " mark the relocations stripped");
    }
    if (Image.SectionAlignment != Image.FileAlignment) {
      Refuse("section alignment " + Hex(Image.SectionAlignment) + " differs from file alignment " +
             Hex(Image.FileAlignment) + ": the file is not its memory image");
    }
    if (Image.SizeOfImage > Image.Bytes.size()) {
      Refuse("size of image " + Hex(Image.SizeOfImage) + " exceeds the file (" +
             Hex(Image.Bytes.size()) + " bytes): it needs zero fill");
    }
  }
  for (const PeSection &Section : Image.Sections) {
    if (Section.VirtualAddress != Section.PointerToRawData) {
      Refuse("section " + Section.Name + " at RVA " + Hex(Section.VirtualAddress) +
             " lies at file offset " + Hex(Section.PointerToRawData) + ": it would have to be moved");
    }
    if (Section.VirtualSize > Section.SizeOfRawData) {
      Refuse("section " + Section.Name + " needs " + Hex(Section.VirtualSize - Section.SizeOfRawData) +
             " bytes of zero fill (virtual size " + Hex(Section.VirtualSize) + ", raw size " +
             Hex(Section.SizeOfRawData) + ")");
    }
  }
  if (const PeDirectory *Import = Image.Directory(DirectoryImport); Import && Import->Size != 0) {
    Refuse("image has an import directory: nothing resolves imports before it runs");
  }
  if (const PeDirectory *Export = Image.Directory(DirectoryExport); Export && Export->Size != 0) {
    Refuse("image has an export directory");
  }
  if (const PeDirectory *Tls = Image.Directory(DirectoryTls); Tls && Tls->Size != 0) {
    Refuse("image has a TLS directory");
  }
  size_t HighLow = 0;
  for (const PeRelocation &Entry : Image.Relocations) {
    if (Entry.Type == RelocHighLow) {
      ++HighLow;
      if (std::string Problem = RelocationTargetProblem(Image, Entry.Rva); !Problem.empty()) {
        Refuse(Problem);
      }
    } else if (Entry.Type != RelocAbsolute) {
      Refuse("relocation at RVA " + Hex(Entry.Rva) + " has type " + std::to_string(Entry.Type) +
             ", not HIGHLOW");
    }
  }
  if (HighLow == 0) {
    Refuse("image has no base relocations: it cannot be rebased to its flash address");
  }
  const PeSection *Entry = Image.SectionAt(Image.EntryPointRva);
  if (Entry == nullptr || !Entry->IsExecutable()) {
    Refuse("entry point RVA " + Hex(Image.EntryPointRva) + " is not inside an executable section");
  }
  return Problems;
}

bool LoadExecuteInPlaceImage(std::vector<uint8_t> Bytes, PeImage &Image, std::string &Error) {
  if (!ReadPeImage(std::move(Bytes), Image, Error)) {
    return false;
  }
  std::vector<std::string> Problems = ExecuteInPlaceProblems(Image);
  if (!Problems.empty()) {
    Error = Problems.front();
    return false;
  }
  return true;
}

bool RebasePeImage(const PeImage &Image, uint32_t NewBase, std::vector<uint8_t> &Bytes,
                   std::string &Error) {
  Bytes = Image.Bytes;
  uint32_t Delta = NewBase - Image.ImageBase;  // modulo 2^32, as the CPU adds it
  for (const PeRelocation &Entry : Image.Relocations) {
    if (Entry.Type == RelocAbsolute) {
      continue;
    }
    if (Entry.Type != RelocHighLow) {
      Error = "relocation at RVA " + Hex(Entry.Rva) + " has type " + std::to_string(Entry.Type) +
              ", not HIGHLOW";
      return false;
    }
    uint64_t Patch = Image.FileOffset(Entry.Rva);
    if (Entry.Rva < Image.StrippedSize || !FitsIn(Bytes, Patch, 4)) {
      Error = "relocation at RVA " + Hex(Entry.Rva) + " patches outside the file";
      return false;
    }
    if (!Add32(Bytes, Patch, Delta)) {
      Error = "relocation at RVA " + Hex(Entry.Rva) + " patches outside the file";
      return false;
    }
  }
  // The TE header's ImageBase is 64 bits at 0x10; its high half stays 0.
  uint64_t BaseField = Image.IsTe ? TeImageBase : Image.OptionalHeaderOffset + 28ull;
  if (!FitsIn(Bytes, BaseField, 4)) {
    Error = "optional header truncated";
    return false;
  }
  return Put32(Bytes, BaseField, NewBase);
}

}  // namespace FirmwareFiles
