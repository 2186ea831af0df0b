// Reading a PE32 or TE image: its headers, section table, data directories and relocation
// entries, each bounded by the file, and the header fields that describe the same layout
// from different sides held to each other.
#include "ExecutableImage.h"

#include <algorithm>

#include "ReadFile.h"
#include "TeHeader.h"

namespace FirmwareFiles {

namespace {

constexpr uint32_t SectionRowSize = 40;
constexpr uint32_t MaxDirectories = 16;
constexpr uint32_t MaxAlignment = 0x10000;

uint32_t Get(ByteSpan Bytes, uint64_t Offset, int Width) {
  return static_cast<uint32_t>(GetLittle(Bytes, Offset, Width));
}

const char *DirectoryName(unsigned Index) {
  static const char *const Names[MaxDirectories] = {"export directory",
                                                    "import directory",
                                                    "resource directory",
                                                    "exception directory",
                                                    "certificate table",
                                                    "base relocation directory",
                                                    "debug directory",
                                                    "architecture directory",
                                                    "global pointer directory",
                                                    "TLS directory",
                                                    "load configuration directory",
                                                    "bound import directory",
                                                    "import address table",
                                                    "delay import directory",
                                                    "CLR runtime header",
                                                    "reserved directory 15"};
  return Index < MaxDirectories ? Names[Index] : "data directory";
}

bool IsPowerOfTwo(uint32_t Value) { return Value != 0 && (Value & (Value - 1)) == 0; }

std::string ReadSectionTable(ExecutableImage &Image, uint64_t Count) {
  ByteSpan B = Image.Bytes;
  if (!Fits(B.size(), Image.SectionTableOffset, uint64_t{SectionRowSize} * Count)) {
    return "section table of " + std::to_string(Count) + " entries runs past the file";
  }
  for (uint64_t I = 0; I < Count; ++I) {
    uint64_t Row = Image.SectionTableOffset + uint64_t{SectionRowSize} * I;
    ImageSection Section;
    for (int C = 0; C < 8 && B[Row + C] != 0; ++C) Section.Name += static_cast<char>(B[Row + C]);
    Section.VirtualSize = Get(B, Row + 8, 4);
    Section.VirtualAddress = Get(B, Row + 12, 4);
    Section.SizeOfRawData = Get(B, Row + 16, 4);
    Section.PointerToRawData = Get(B, Row + 20, 4);
    Section.Characteristics = Get(B, Row + 36, 4);
    // Even an empty section's offset must lie in the file: in a TE one below the stripped
    // part would have no file offset at all.
    if (Section.PointerToRawData < Image.StrippedSize ||
        !Fits(B.size(), FileOffsetOfRva(Image, Section.PointerToRawData), Section.SizeOfRawData)) {
      return "section " + Section.Name + " raw data " + Hex(Section.PointerToRawData) + "+" +
             Hex(Section.SizeOfRawData) + " runs past the end of the file (" + Hex(B.size()) + " bytes)";
    }
    Image.Sections.push_back(Section);
  }
  return {};
}

// Every entry of the base relocation directory, padding included. The blocks must tile
// the directory, which must lie in the file after any header a TE conversion removed.
std::string ReadRelocations(ExecutableImage &Image) {
  const ImageDirectory *Directory = DirectoryAt(Image, DirectoryBaseReloc);
  if (Directory == nullptr || Directory->Size == 0) return {};
  ByteSpan B = Image.Bytes;
  uint64_t Start = FileOffsetOfRva(Image, Directory->Rva);
  if (Directory->Rva < Image.StrippedSize || !Fits(B.size(), Start, Directory->Size)) {
    return "base relocation directory " + Hex(Directory->Rva) + "+" + Hex(Directory->Size) + " lies outside the file";
  }
  uint64_t End = Start + Directory->Size;
  for (uint64_t Block = Start; Block < End;) {
    if (End - Block < 8) return "truncated base relocation block at file offset " + Hex(Block);
    uint32_t PageRva = Get(B, Block, 4);
    uint32_t BlockSize = Get(B, Block + 4, 4);
    if (BlockSize < 8 || BlockSize % 2 != 0 || BlockSize > End - Block) {
      return "base relocation block at file offset " + Hex(Block) + " has bad size " + Hex(BlockSize);
    }
    for (uint64_t Entry = Block + 8; Entry < Block + BlockSize; Entry += 2) {
      uint32_t Word = Get(B, Entry, 2);
      uint64_t Target = uint64_t{PageRva} + (Word & 0x0FFF);
      if (Target > 0xFFFFFFFF) {
        return "base relocation block at file offset " + Hex(Block) + " for page " + Hex(PageRva) +
               " reaches past 4 GiB";
      }
      Image.Relocations.push_back({static_cast<uint32_t>(Target), static_cast<uint8_t>(Word >> 12)});
    }
    Block += BlockSize;
  }
  return {};
}

// The PE32 header fields that describe the same layout from different sides must agree.
std::string Pe32HeaderProblem(const ExecutableImage &Image) {
  uint64_t TableEnd = SectionTableEnd(Image);
  if (!IsPowerOfTwo(Image.SectionAlignment) || Image.SectionAlignment > MaxAlignment) {
    return "section alignment " + Hex(Image.SectionAlignment) + " is not a power of two up to 64 KiB";
  }
  if (!IsPowerOfTwo(Image.FileAlignment) || Image.FileAlignment > MaxAlignment) {
    return "file alignment " + Hex(Image.FileAlignment) + " is not a power of two up to 64 KiB";
  }
  if (Image.SizeOfHeaders < TableEnd || Image.SizeOfHeaders > Image.Bytes.size() ||
      Image.SizeOfHeaders % Image.FileAlignment != 0) {
    return "size of headers " + Hex(Image.SizeOfHeaders) + " does not cover the section table (" + Hex(TableEnd) +
           " bytes) within the file as a multiple of the file alignment";
  }
  if (Image.SizeOfImage < Image.SizeOfHeaders || Image.SizeOfImage % Image.SectionAlignment != 0) {
    return "size of image " + Hex(Image.SizeOfImage) +
           " is not a multiple of the section alignment "
           "covering the headers";
  }
  for (const ImageSection &Section : Image.Sections) {
    std::string Named = "section " + Section.Name + " at RVA " + Hex(Section.VirtualAddress);
    if (Section.VirtualAddress % Image.SectionAlignment != 0) {
      return Named + " is not on the section alignment " + Hex(Image.SectionAlignment);
    }
    if (Section.SizeOfRawData != 0 &&
        (Section.PointerToRawData % Image.FileAlignment != 0 || Section.PointerToRawData < Image.SizeOfHeaders)) {
      return Named + " has its raw data at " + Hex(Section.PointerToRawData) +
             ", not after the headers on the file alignment";
    }
  }
  // The file is the memory image, so a directory's RVA is its file offset.
  for (unsigned Index = 0; Index < Image.Directories.size(); ++Index) {
    const ImageDirectory &Directory = Image.Directories[Index];
    if (Directory.Size != 0 && !Fits(Image.Bytes.size(), Directory.Rva, Directory.Size)) {
      return std::string(DirectoryName(Index)) + " " + Hex(Directory.Rva) + "+" + Hex(Directory.Size) +
             " lies outside the file";
    }
  }
  return {};
}

// What a PE32 and a TE share: sections in order after the headers, none overlapping
// another or passing the image's end, and the relocation table inside one of them. A
// reader that trusts one field while another says otherwise reads the wrong bytes.
std::string LayoutProblem(const ExecutableImage &Image) {
  uint64_t PreviousEnd = HeaderEnd(Image);
  for (const ImageSection &Section : Image.Sections) {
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
  if (const ImageDirectory *Reloc = DirectoryAt(Image, DirectoryBaseReloc); Reloc && Reloc->Size != 0) {
    const ImageSection *Holder = SectionAt(Image, Reloc->Rva);
    if (Holder == nullptr || uint64_t{Reloc->Rva} + Reloc->Size > Holder->VirtualAddress + SectionSpan(*Holder)) {
      return "base relocation directory " + Hex(Reloc->Rva) + "+" + Hex(Reloc->Size) + " is not inside one section";
    }
  }
  return {};
}

Result<ExecutableImage> Finish(ExecutableImage Image, uint64_t SectionCount) {
  if (std::string Problem = ReadSectionTable(Image, SectionCount); !Problem.empty())
    return Error{ErrorKind::NotPe32, Problem};
  if (Image.Format == ImageFormat::Pe32) {
    if (std::string Problem = Pe32HeaderProblem(Image); !Problem.empty()) return Error{ErrorKind::NotPe32, Problem};
  }
  if (std::string Problem = LayoutProblem(Image); !Problem.empty()) return Error{ErrorKind::NotPe32, Problem};
  if (std::string Problem = ReadRelocations(Image); !Problem.empty()) return Error{ErrorKind::NotPe32, Problem};
  return Image;
}

Result<ExecutableImage> ReadPe32(ExecutableImage Image) {
  ByteSpan B = Image.Bytes;
  uint64_t PeOffset = Get(B, 0x3C, 4);
  if (!Fits(B.size(), PeOffset, 24) || Get(B, PeOffset, 4) != 0x00004550) {
    return Error{ErrorKind::NotPe32, "not a PE image: no PE signature at " + Hex(PeOffset)};
  }
  uint64_t FileHeader = PeOffset + 4;
  Image.FileHeaderOffset = static_cast<uint32_t>(FileHeader);
  Image.Machine = static_cast<uint16_t>(Get(B, FileHeader, 2));
  uint64_t SectionCount = Get(B, FileHeader + 2, 2);
  uint64_t OptionalSize = Get(B, FileHeader + 16, 2);
  Image.Characteristics = static_cast<uint16_t>(Get(B, FileHeader + 18, 2));
  uint64_t Optional = FileHeader + 20;
  Image.OptionalHeaderOffset = static_cast<uint32_t>(Optional);
  if (!Fits(B.size(), Optional, OptionalSize) || OptionalSize < 2)
    return Error{ErrorKind::NotPe32, "optional header truncated"};
  Image.Magic = static_cast<uint16_t>(Get(B, Optional, 2));
  if (Image.Magic != MagicPe32) {
    return Error{ErrorKind::NotPe32, "optional header magic " + Hex(Image.Magic) + " is not PE32 (0x10B)"};
  }
  if (OptionalSize < 96) {
    return Error{ErrorKind::NotPe32, "PE32 optional header of " + std::to_string(OptionalSize) + " bytes is too short"};
  }
  Image.EntryPointRva = Get(B, Optional + 16, 4);
  Image.BaseOfCode = Get(B, Optional + 20, 4);
  Image.ImageBaseOffset = static_cast<uint32_t>(Optional + 28);
  Image.ImageBaseWidth = 4;
  Image.ImageBase = Get(B, Optional + 28, 4);
  Image.SectionAlignment = Get(B, Optional + 32, 4);
  Image.FileAlignment = Get(B, Optional + 36, 4);
  Image.SizeOfImage = Get(B, Optional + 56, 4);
  Image.SizeOfHeaders = Get(B, Optional + 60, 4);
  Image.ChecksumOffset = static_cast<uint32_t>(Optional + 64);
  Image.Subsystem = static_cast<uint16_t>(Get(B, Optional + 68, 2));
  uint64_t DirectoryCount = Get(B, Optional + 92, 4);
  if (DirectoryCount > MaxDirectories || 96 + 8 * DirectoryCount > OptionalSize) {
    return Error{ErrorKind::NotPe32, "optional header declares " + std::to_string(DirectoryCount) +
                                         " data directories, more than it holds"};
  }
  for (uint64_t I = 0; I < DirectoryCount; ++I) {
    Image.Directories.push_back({Get(B, Optional + 96 + 8 * I, 4), Get(B, Optional + 100 + 8 * I, 4)});
  }
  Image.SectionTableOffset = static_cast<uint32_t>(Optional + OptionalSize);
  return Finish(std::move(Image), SectionCount);
}

// A TE header: signature, machine, section count, subsystem, stripped size, entry point,
// base of code, a 64-bit ImageBase, then the relocation and debug directories.
Result<ExecutableImage> ReadTe(ExecutableImage Image) {
  ByteSpan B = Image.Bytes;
  if (B.size() < TeHeaderSize) return Error{ErrorKind::NotPe32, "TE header truncated"};
  Image.Format = ImageFormat::Te;
  Image.Machine = static_cast<uint16_t>(Get(B, TeMachine, 2));
  Image.Subsystem = B[TeSubsystem];
  Image.StrippedSize = Get(B, TeStrippedSize, 2);
  if (Image.StrippedSize < TeHeaderSize) {
    return Error{ErrorKind::NotPe32, "TE stripped size " + Hex(Image.StrippedSize) + " is smaller than its header"};
  }
  Image.EntryPointRva = Get(B, TeEntryPoint, 4);
  Image.BaseOfCode = Get(B, TeBaseOfCode, 4);
  Image.ImageBaseOffset = TeImageBase;
  Image.ImageBaseWidth = 8;
  Image.ImageBase = GetLittle(B, TeImageBase, 8);
  // IA32 images run below 4 GiB; the field is wide only because the format is shared.
  if (Image.ImageBase > 0xFFFFFFFF)
    return Error{ErrorKind::NotPe32, "image base " + Hex(Image.ImageBase) + " lies above 4 GiB"};
  Image.Directories.resize(DirectoryDebug + 1);
  Image.Directories[DirectoryBaseReloc] = {Get(B, TeRelocDirectory, 4), Get(B, TeRelocDirectory + 4, 4)};
  Image.Directories[DirectoryDebug] = {Get(B, TeDebugDirectory, 4), Get(B, TeDebugDirectory + 4, 4)};
  // As in a PE32, a directory that leaves the file, or lies in the headers the TE header
  // replaced, is refused (the relocations are checked with their blocks).
  if (const ImageDirectory &Debug = Image.Directories[DirectoryDebug];
      Debug.Size != 0 &&
      (Debug.Rva < Image.StrippedSize || !Fits(B.size(), FileOffsetOfRva(Image, Debug.Rva), Debug.Size))) {
    return Error{ErrorKind::NotPe32,
                 "debug directory " + Hex(Debug.Rva) + "+" + Hex(Debug.Size) + " lies outside the file"};
  }
  Image.SectionTableOffset = TeHeaderSize;
  return Finish(std::move(Image), B[TeSectionCount]);
}

}  // namespace

bool IsExecutable(const ImageSection &Section) { return (Section.Characteristics & 0x20000000) != 0; }
bool IsWritable(const ImageSection &Section) { return (Section.Characteristics & 0x80000000) != 0; }

uint64_t SectionSpan(const ImageSection &Section) {
  return Section.VirtualSize != 0 ? Section.VirtualSize : Section.SizeOfRawData;
}

// The mapping does not check its input: for a TE, an RVA too low for the stripped part wraps to a
// huge offset or lands in the header. Callers compare with StrippedSize as well as the file size.
// With StrippedSize 0x200, RVA 0x1000 lies at 0x1028 - 0x200 = 0xE28.
uint64_t FileOffsetOfRva(const ExecutableImage &Image, uint64_t Rva) {
  return Image.Format == ImageFormat::Te ? Rva + TeHeaderSize - Image.StrippedSize : Rva;
}

// Gives the base to pass to RebaseImage for a file placed at Address. A TE with StrippedSize 0x200
// at 0xFFF00000 gets 0xFFEFFE28; its RVA 0x1000 then lies at 0xFFF00E28, which is Address plus
// that byte's file offset 0xE28.
uint64_t VirtualBaseAt(const ExecutableImage &Image, uint64_t Address) {
  return Image.Format == ImageFormat::Te ? Address + TeHeaderSize - Image.StrippedSize : Address;
}

uint64_t HeaderEnd(const ExecutableImage &Image) {
  return Image.Format == ImageFormat::Pe32 ? Image.SizeOfHeaders : SectionTableEnd(Image);
}

uint64_t SectionTableEnd(const ExecutableImage &Image) {
  uint64_t Rows = uint64_t{SectionRowSize} * Image.Sections.size();
  return Image.Format == ImageFormat::Pe32 ? Image.SectionTableOffset + Rows : Image.StrippedSize + Rows;
}

uint64_t ImageEnd(const ExecutableImage &Image) {
  if (Image.Format == ImageFormat::Pe32) return Image.SizeOfImage;
  uint64_t End = HeaderEnd(Image);
  for (const ImageSection &Section : Image.Sections) End = std::max(End, Section.VirtualAddress + SectionSpan(Section));
  return End;
}

const ImageSection *SectionAt(const ExecutableImage &Image, uint64_t Rva) {
  for (const ImageSection &Section : Image.Sections) {
    if (Rva >= Section.VirtualAddress && Rva - Section.VirtualAddress < SectionSpan(Section)) return &Section;
  }
  return nullptr;
}

const ImageDirectory *DirectoryAt(const ExecutableImage &Image, unsigned Index) {
  return Index < Image.Directories.size() ? &Image.Directories[Index] : nullptr;
}

Result<ExecutableImage> ReadImage(ByteSpan Bytes) {
  ExecutableImage Image;
  Image.Bytes.assign(Bytes.begin(), Bytes.end());
  if (Bytes.size() >= 2 && GetLittle(Bytes, 0, 2) == TeSignature) return ReadTe(std::move(Image));
  if (Bytes.size() < 0x40 || Bytes[0] != 'M' || Bytes[1] != 'Z')
    return Error{ErrorKind::NotPe32, "not a PE image: no MZ header"};
  return ReadPe32(std::move(Image));
}

Result<ExecutableImage> ReadImageFile(const std::string &Path) {
  Result<ByteVector> Bytes = Common::ReadFile(Path, Common::ImageFileLimit);
  if (!Bytes) return Error{ErrorKind::Unreadable, "cannot read " + Path + ": " + Bytes.Error.Message};
  return ReadImage(*Bytes);
}

}  // namespace FirmwareFiles
