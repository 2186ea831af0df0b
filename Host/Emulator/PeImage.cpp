/*
 * Parses a PE32 or TE firmware image from raw bytes, decides whether it can run directly from its
 * flash address, and produces a copy moved to another base. Reading fills one PeImage in order:
 * headers, section table, layout checks, then relocations, since the later steps rely on what the
 * earlier ones stored. The execute-in-place check and the rebase then work from that parsed
 * PeImage without changing it. Parsing, loading and rebasing return false with one line in Error
 * at the first fault, while the execute-in-place check collects a line for every rule broken.
 */
#include "PeImage.h"

#include "Hex.h"
#include "LittleEndian.h"
#include "ReadFile.h"

#include <algorithm>
#include <cstdio>

namespace Emulator {

namespace {

// Bits of the file header's Characteristics. ExecuteInPlaceProblems refuses an image with the
// first one set and requires the other three together.
constexpr uint16_t FileRelocsStripped = 0x0001;
constexpr uint16_t FileExecutableImage = 0x0002;
constexpr uint16_t File32BitMachine = 0x0100;
constexpr uint16_t FileDll = 0x2000;
// Relocation types, held in the top four bits of a table entry: type 0 is padding that patches
// nothing, type 3 adds the move to a whole dword.
constexpr uint8_t RelocAbsolute = 0;
constexpr uint8_t RelocHighLow = 3;
// Bounds both the directory count a header may declare and the name table in DirectoryName, so the
// two have to change together.
constexpr uint32_t MaxDirectories = 16;

using Common::Hex;

// Bounds-checked little-endian reads: false when [Offset, Offset + N) leaves the file.
bool Fits(const std::vector<uint8_t> &Bytes, uint64_t Offset, uint64_t Length) {
  // Comparing Offset first keeps the subtraction from wrapping, and not adding Offset and Length
  // keeps a huge Length from wrapping past the check. A zero Length fits even at the very end of
  // Bytes.
  return Offset <= Bytes.size() && Length <= Bytes.size() - Offset;
}

// Makes no range check of its own: callers establish the range with Fits first, often once for a
// whole header or table.
uint32_t Get(const std::vector<uint8_t> &Bytes, uint64_t Offset, int Width) {
  return static_cast<uint32_t>(Common::GetLittle(Bytes, Offset, Width));
}

// A 32-bit store that refuses, rather than makes, a write past the end of Bytes.
[[nodiscard]] bool Put32(std::vector<uint8_t> &Bytes, uint64_t Offset, uint32_t Value) {
  if (!Fits(Bytes, Offset, 4)) return false;
  Common::PutLittle(Bytes, Offset, Value, 4);
  return true;
}

// The dword at Offset moved by Delta, bounded as the store is.
[[nodiscard]] bool Add32(std::vector<uint8_t> &Bytes, uint64_t Offset, uint32_t Delta) {
  // Fits runs first so that Get never reads past the end; the sum wraps modulo 2^32, which lets
  // Delta stand for a move downwards too.
  return Fits(Bytes, Offset, 4) && Put32(Bytes, Offset, Get(Bytes, Offset, 4) + Delta);
}

// Flattens the blocks of the relocation table into Image.Relocations, one record per 16-bit entry.
// An image without the table reads successfully with an empty list; it is ExecuteInPlaceProblems
// that later refuses it.
bool ReadRelocations(PeImage &Image, std::string &Error) {
  const PeDirectory *Reloc = Image.Directory(DirectoryBaseReloc);
  if (Reloc == nullptr || Reloc->Size == 0) {
    return true;
  }
  // RVAs below StrippedSize belong to headers a TE no longer carries, so they have no byte in the
  // file and must be ruled out before the offset is used. In a TE with StrippedSize 0x200, RVA
  // 0x300 lies at file offset 0x300 - 0x200 + 0x28 = 0x128.
  if (Reloc->Rva < Image.StrippedSize || !Fits(Image.Bytes, Image.FileOffset(Reloc->Rva), Reloc->Size)) {
    Error = "base relocation directory " + Hex(Reloc->Rva) + "+" + Hex(Reloc->Size) +
            " lies outside the file";
    return false;
  }
  uint64_t Block = Image.FileOffset(Reloc->Rva);
  uint64_t End = Block + Reloc->Size;
  while (Block < End) {
    // A block starts with an 8-byte header, page RVA and block size, which must lie whole inside
    // the directory before it is read.
    if (End - Block < 8) {
      Error = "truncated base relocation block at " + Hex(Block);
      return false;
    }
    uint32_t PageRva = Get(Image.Bytes, Block, 4);
    uint32_t BlockSize = Get(Image.Bytes, Block + 4, 4);
    // A size below 8 could leave Block standing still and the loop endless, an odd one would split
    // an entry, and one beyond End would read past the range checked above. A size of 12 holds (12
    // - 8) / 2 = 2 entries.
    if (BlockSize < 8 || BlockSize % 2 != 0 || BlockSize > End - Block) {
      Error = "base relocation block at " + Hex(Block) + " has bad size " + Hex(BlockSize);
      return false;
    }
    // The low 12 bits of an entry are the offset in the page and the high 4 its type: 0x3A10 in
    // the block for page 0x1000 is type 3 at RVA 0x1A10.
    for (uint64_t Entry = Block + 8; Entry < Block + BlockSize; Entry += 2) {
      uint32_t Word = Get(Image.Bytes, Entry, 2);
      // Summed in 64 bits so that overflow shows instead of wrapping to a low RVA: page 0xFFFFF800
      // with offset 0x900 gives 0x100000100 and is refused.
      uint64_t Target = uint64_t{PageRva} + (Word & 0x0FFF);
      if (Target > 0xFFFFFFFF) {
        Error = "base relocation block at " + Hex(Block) + " for page " + Hex(PageRva) +
                " reaches past 4 GiB";
        return false;
      }
      // Types are stored unjudged, padding included, so users of the list have to look at Type
      // before they patch.
      Image.Relocations.push_back({static_cast<uint32_t>(Target), static_cast<uint8_t>(Word >> 12)});
    }
    Block += BlockSize;
  }
  return true;
}

// Reads SectionCount rows of 40 bytes from file offset Table, for PE32 and TE alike. StrippedSize
// must be set before the call, because the raw data checks use it.
bool ReadSections(PeImage &Image, uint64_t Table, uint32_t SectionCount, std::string &Error) {
  const std::vector<uint8_t> &B = Image.Bytes;
  if (!Fits(B, Table, 40ull * SectionCount)) {
    Error = "section table of " + std::to_string(SectionCount) + " entries runs past the file";
    return false;
  }
  for (uint32_t I = 0; I < SectionCount; ++I) {
    uint64_t Row = Table + 40ull * I;
    PeSection Section;
    // A name that fills its 8 bytes has no terminating zero, so the count has to end the loop as
    // well.
    for (int C = 0; C < 8 && B[Row + C] != 0; ++C) {
      Section.Name += static_cast<char>(B[Row + C]);
    }
    Section.VirtualSize = Get(B, Row + 8, 4);
    Section.VirtualAddress = Get(B, Row + 12, 4);
    Section.SizeOfRawData = Get(B, Row + 16, 4);
    Section.PointerToRawData = Get(B, Row + 20, 4);
    Section.Characteristics = Get(B, Row + 36, 4);
    // Applies to sections without raw data too: in a TE a pointer of 0 is below StrippedSize and
    // refused, whereas a PE32 section with pointer and size 0 passes.
    if (Section.PointerToRawData < Image.StrippedSize ||
        !Fits(B, Image.FileOffset(Section.PointerToRawData), Section.SizeOfRawData)) {
      Error = "section " + Section.Name + " raw data " + Hex(Section.PointerToRawData) + "+" +
              Hex(Section.SizeOfRawData) + " runs past the end of the file (" +
              Hex(B.size()) + " bytes)";
      return false;
    }
    Image.Sections.push_back(Section);
  }
  return true;
}

// The names stand in the order of the PE data directory, so the position in the table is the
// directory's index.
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

// Zero needs its own test, since 0 & (0 - 1) is 0 as well. For 0x1800, 0x1800 & 0x17FF leaves
// 0x1000, so it is refused.
bool IsPowerOfTwo(uint32_t Value) { return Value != 0 && (Value & (Value - 1)) == 0; }

// The part of the image a section covers: its virtual size, or its raw size when the
// virtual size is 0 (as some linkers leave it).
uint64_t SectionSpan(const PeSection &Section) {
  // The 64-bit result makes callers' sums with a 32-bit VirtualAddress 64-bit too, so a section
  // end past 4 GiB does not wrap.
  return Section.VirtualSize != 0 ? Section.VirtualSize : Section.SizeOfRawData;
}

// Where the headers end and the image ends, as RVAs: a PE32 says so in its optional
// header; a TE's headers are the stripped part, and it ends with its last section.
uint64_t HeaderEnd(const PeImage &Image) { return Image.IsTe ? Image.StrippedSize : Image.SizeOfHeaders; }
// For a TE this takes the furthest section end whatever the table's order, because LayoutProblem
// calls it before the order is proven. Without sections the end is StrippedSize.
uint64_t ImageEnd(const PeImage &Image) {
  if (!Image.IsTe) return Image.SizeOfImage;
  uint64_t End = Image.StrippedSize;
  for (const PeSection &Section : Image.Sections) End = std::max(End, Section.VirtualAddress + SectionSpan(Section));
  return End;
}

// The PE32 header fields that describe the same layout from different sides must agree.
std::string PeHeaderProblem(const PeImage &Image, uint64_t SectionTableEnd) {
  constexpr uint32_t MaxAlignment = 0x10000;
  // The alignment checks come first because the remainders below divide by both values, and a zero
  // must have been refused by then.
  if (!IsPowerOfTwo(Image.SectionAlignment) || Image.SectionAlignment > MaxAlignment) {
    return "section alignment " + Hex(Image.SectionAlignment) + " is not a power of two up to 64 KiB";
  }
  if (!IsPowerOfTwo(Image.FileAlignment) || Image.FileAlignment > MaxAlignment) {
    return "file alignment " + Hex(Image.FileAlignment) + " is not a power of two up to 64 KiB";
  }
  // SectionTableEnd is the file offset just behind the last section row, so headers that pass
  // contain the whole table.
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
    // A section without raw data is exempt, as its file pointer leads to no bytes.
    if (Section.SizeOfRawData != 0 && (Section.PointerToRawData % Image.FileAlignment != 0 ||
                                       Section.PointerToRawData < Image.SizeOfHeaders)) {
      return Named + " has its raw data at " + Hex(Section.PointerToRawData) +
             ", not after the headers on the file alignment";
    }
  }
  for (unsigned Index = 0; Index < Image.Directories.size(); ++Index) {
    const PeDirectory &Directory = Image.Directories[Index];
    // The directory's RVA is used as a file offset here, which matches an image whose sections lie
    // in the file at their RVAs, as ExecuteInPlaceProblems demands.
    if (Directory.Size != 0 && !Fits(Image.Bytes, Directory.Rva, Directory.Size)) {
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
  // Walks the sections with the end of what came before, so a table that is not in ascending order
  // fails just like an overlap. After a section at 0x1000 spanning 0x234 bytes, the next may start
  // at 0x1234 but not at 0x1233.
  uint64_t PreviousEnd = HeaderEnd(Image);
  for (const PeSection &Section : Image.Sections) {
    uint64_t End = uint64_t{Section.VirtualAddress} + SectionSpan(Section);
    std::string Named = "section " + Section.Name + " at RVA " + Hex(Section.VirtualAddress);
    if (Section.VirtualAddress < PreviousEnd) {
      return Named + " overlaps the headers or the section before it (which end at " + Hex(PreviousEnd) + ")";
    }
    // Bites for a PE32, whose end is a header field; a TE's end is computed from these same
    // sections and cannot be passed.
    if (End > ImageEnd(Image)) {
      return Named + " ends at " + Hex(End) + ", past the size of image " + Hex(ImageEnd(Image));
    }
    PreviousEnd = End;
  }
  if (const PeDirectory *Reloc = Image.Directory(DirectoryBaseReloc); Reloc && Reloc->Size != 0) {
    const PeSection *Holder = Image.SectionAt(Reloc->Rva);
    // The table may end exactly where its section ends, but may not run on into a neighbour even
    // if the two sections touch.
    if (Holder == nullptr || uint64_t{Reloc->Rva} + Reloc->Size > Holder->VirtualAddress + SectionSpan(*Holder)) {
      return "base relocation directory " + Hex(Reloc->Rva) + "+" + Hex(Reloc->Size) + " is not inside one section";
    }
  }
  return {};
}

// Turns a problem text, empty meaning none, into the bool and Error form of the readers, so that
// checks and reads chain with && and stop at the first failure.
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
  // The patch is four bytes wide: in a section at 0x1000 spanning 0x200 bytes, RVA 0x11FC is the
  // last that passes, as 0x11FC + 4 = 0x1200.
  if (uint64_t{Rva} + 4 > Section->VirtualAddress + SectionSpan(*Section)) {
    return Where + " patches past the end of section " + Section->Name;
  }
  // Being inside the section is not enough, because its virtual size may exceed the bytes the file
  // holds for it.
  if (!Fits(Image.Bytes, Image.FileOffset(Rva), 4)) return Where + " patches outside the file";
  if (const PeDirectory *Reloc = Image.Directory(DirectoryBaseReloc);
      Reloc && Image.SectionAt(Reloc->Rva) == Section) {
    // Refuses the whole section that holds the table, not just the table's own bytes, so relocated
    // data cannot share a section with it.
    return Where + " patches the relocation table's own section " + Section->Name;
  }
  return {};
}

// A TE header: signature, machine, section count, subsystem, stripped size, entry point,
// base of code, a 64-bit ImageBase, then the relocation and debug directories.
bool ReadTeImage(PeImage &Image, std::string &Error) {
  const std::vector<uint8_t> &B = Image.Bytes;
  // The TE header has a fixed 40 bytes, so this one check covers the fixed-offset reads below, up
  // to the debug directory's size at 0x24.
  if (!Fits(B, 0, 40)) {
    Error = "TE header truncated";
    return false;
  }
  Image.IsTe = true;
  Image.Machine = static_cast<uint16_t>(Get(B, 0x02, 2));
  Image.Subsystem = B[0x05];
  Image.StrippedSize = Get(B, 0x06, 2);
  if (Image.StrippedSize < 40) {
    Error = "TE stripped size " + Hex(Image.StrippedSize) + " is smaller than its header";
    return false;
  }
  Image.EntryPointRva = Get(B, 0x08, 4);
  Image.ImageBase = Get(B, 0x10, 4);
  // ImageBase keeps the low half of the 64-bit field, so a nonzero high half has to be refused or
  // it would be lost silently.
  if (Get(B, 0x14, 4) != 0) {
    Error = "TE image base lies above 4 GiB";
    return false;
  }
  // Sized so that the two directories a TE carries sit at their PE32 indices, and the code that
  // looks up directories serves both formats.
  Image.Directories.resize(DirectoryDebug + 1);
  Image.Directories[DirectoryBaseReloc] = {Get(B, 0x18, 4), Get(B, 0x1C, 4)};
  Image.Directories[DirectoryDebug] = {Get(B, 0x20, 4), Get(B, 0x24, 4)};
  // As in a PE32, a directory that leaves the file is refused (the relocations are checked
  // with their blocks).
  if (const PeDirectory &Debug = Image.Directories[DirectoryDebug];
      Debug.Size != 0 && (Debug.Rva < Image.StrippedSize || !Fits(B, Image.FileOffset(Debug.Rva), Debug.Size))) {
    Error = "debug directory " + Hex(Debug.Rva) + "+" + Hex(Debug.Size) + " lies outside the file";
    return false;
  }
  // The section table follows the header directly. The order matters: the layout check needs the
  // sections, and the relocation blocks are read last.
  return ReadSections(Image, 40, B[0x04], Error) && CheckLayout(LayoutProblem(Image), Error) &&
         ReadRelocations(Image, Error);
}

}  // namespace

// Finds the first section whose span holds Rva, or nullptr for headers, gaps and anything past the
// sections. The comparison before the subtraction keeps it from wrapping. The pointer leads into
// Sections and lasts only while that vector is unchanged.
const PeSection *PeImage::SectionAt(uint32_t Rva) const {
  for (const PeSection &Section : Sections) {
    if (Rva >= Section.VirtualAddress && Rva - Section.VirtualAddress < SectionSpan(Section)) {
      return &Section;
    }
  }
  return nullptr;
}

// Takes over Bytes and resets Image first, so nothing from an earlier read remains. After a
// failure Image holds whatever was parsed up to that point and should not be used.
bool ReadPeImage(std::vector<uint8_t> Bytes, PeImage &Image, std::string &Error) {
  Image = PeImage{};
  Image.Bytes = std::move(Bytes);
  const std::vector<uint8_t> &B = Image.Bytes;

  if (Fits(B, 0, 2) && B[0] == 'V' && B[1] == 'Z') {
    return ReadTeImage(Image, Error);
  }
  // 0x40 bytes reach just past the dword at 0x3C, which says where the PE signature lies.
  if (!Fits(B, 0, 0x40) || B[0] != 'M' || B[1] != 'Z') {
    Error = "not a PE image: no MZ header";
    return false;
  }
  uint32_t PeOffset = Get(B, 0x3C, 4);
  // 24 bytes are the 4-byte signature and the 20-byte file header behind it, so the header reads
  // that follow need no further check.
  if (!Fits(B, PeOffset, 24) || Get(B, PeOffset, 4) != 0x00004550) {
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
  // Two bytes are enough to read the magic; the full length is checked after it, so another header
  // format is reported as such and not as too short.
  if (!Fits(B, Optional, OptionalSize) || OptionalSize < 2) {
    Error = "optional header truncated";
    return false;
  }
  Image.Magic = static_cast<uint16_t>(Get(B, Optional, 2));
  if (Image.Magic != PeMagicPe32) {
    Error = "optional header magic " + Hex(Image.Magic) + " is not PE32 (0x10B)";
    return false;
  }
  // 96 bytes is the fixed part of a PE32 optional header; the data directories start right behind
  // it.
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
  // Each directory takes 8 bytes: the usual 16 need 96 + 128 = 224 bytes of optional header. A
  // smaller count is accepted, and the missing directories are simply not in the list.
  if (DirectoryCount > MaxDirectories || 96 + 8ull * DirectoryCount > OptionalSize) {
    Error = "optional header declares " + std::to_string(DirectoryCount) +
            " data directories, more than it holds";
    return false;
  }
  for (uint32_t I = 0; I < DirectoryCount; ++I) {
    Image.Directories.push_back({Get(B, Optional + 96 + 8 * I, 4), Get(B, Optional + 100 + 8 * I, 4)});
  }

  // The section table is found by the declared optional header size, not by the directory count,
  // so spare bytes after the directories are skipped.
  uint64_t Table = Optional + OptionalSize;
  if (!ReadSections(Image, Table, SectionCount, Error)) {
    return false;
  }
  // The PE32 header fields are checked first, because LayoutProblem measures the sections against
  // SizeOfHeaders and SizeOfImage.
  return CheckLayout(PeHeaderProblem(Image, Table + 40ull * SectionCount), Error) &&
         CheckLayout(LayoutProblem(Image), Error) && ReadRelocations(Image, Error);
}

bool ReadPeImageFile(const std::string &Path, PeImage &Image, std::string &Error) {
  std::vector<uint8_t> Bytes;
  if (!Common::ReadFile(Path, Common::ImageFileLimit, Bytes, Error)) {
    Error = "cannot read " + Path + ": " + Error;
    return false;
  }
  return ReadPeImage(std::move(Bytes), Image, Error);
}

// Expects an image that ReadPeImage accepted and returns one line per problem, empty when it can
// run in place. The order of the checks matters to LoadExecuteInPlaceImage, which reports the
// first line.
std::vector<std::string> ExecuteInPlaceProblems(const PeImage &Image) {
  std::vector<std::string> Problems;
  auto Refuse = [&Problems](std::string Line) { Problems.push_back(std::move(Line)); };

  if (Image.Machine != PeMachineI386) {
    Refuse("machine " + Hex(Image.Machine) + " is not IA32 (0x14C)");
  }
  if (Image.Subsystem != PeSubsystemBootServiceDriver) {
    Refuse("subsystem " + std::to_string(Image.Subsystem) +
           " is not an EFI boot-service driver (11)");
  }
  // The PE32 header facts; a TE header keeps none of them.
  if (!Image.IsTe) {
    if (Image.Magic != PeMagicPe32) {
      Refuse("optional header magic " + Hex(Image.Magic) + " is not PE32 (0x10B)");
    }
    constexpr uint16_t Required = FileExecutableImage | File32BitMachine | FileDll;
    // Compared with the whole mask because all three bits must be set; a plain nonzero test would
    // accept any one of them.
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
    // Code runs from the file's own bytes, so a section has to lie at the same offset in the file
    // as in memory.
    if (Section.VirtualAddress != Section.PointerToRawData) {
      Refuse("section " + Section.Name + " at RVA " + Hex(Section.VirtualAddress) +
             " lies at file offset " + Hex(Section.PointerToRawData) + ": it would have to be moved");
    }
    // Flash cannot supply zeros the file lacks: virtual size 0x1800 with raw size 0x1600 leaves
    // 0x200 bytes missing. Raw data longer than the virtual size is just padding and passes.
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
  // Counts the entries that really patch something, so a table made up of padding alone is refused
  // like a missing one.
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
  // SectionAt finds nothing for an RVA in the headers, so an entry point of 0 is refused here as
  // well.
  const PeSection *Entry = Image.SectionAt(Image.EntryPointRva);
  if (Entry == nullptr || !Entry->IsExecutable()) {
    Refuse("entry point RVA " + Hex(Image.EntryPointRva) + " is not inside an executable section");
  }
  return Problems;
}

// Reads and then applies the execute-in-place rules, passing on just the first problem. When those
// rules fail, Image is already filled although the result is false.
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

// Works on a fresh copy and leaves Image alone, so one parsed image can be rebased repeatedly to
// different addresses. On failure Bytes may be partly patched and must be discarded.
bool RebasePeImage(const PeImage &Image, uint32_t NewBase, std::vector<uint8_t> &Bytes,
                   std::string &Error) {
  Bytes = Image.Bytes;
  // A move downwards is a large Delta that wraps: from 0xFFF00000 to 0xFFE00000 it is 0xFFF00000,
  // and a stored 0xFFF01234 becomes 0xFFE01234.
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
    // Patch means something only for an RVA at or above StrippedSize, so both tests come before
    // its first use.
    if (Entry.Rva < Image.StrippedSize || !Fits(Bytes, Patch, 4)) {
      Error = "relocation at RVA " + Hex(Entry.Rva) + " patches outside the file";
      return false;
    }
    if (!Add32(Bytes, Patch, Delta)) {
      Error = "relocation at RVA " + Hex(Entry.Rva) + " patches outside the file";
      return false;
    }
  }
  // The TE header's ImageBase is 64 bits at 0x10; its high half stays 0.
  uint64_t BaseField = Image.IsTe ? 0x10 : Image.OptionalHeaderOffset + 28ull;
  // Offset 28 in the optional header is where ReadPeImage took ImageBase from.
  if (!Fits(Bytes, BaseField, 4)) {
    Error = "optional header truncated";
    return false;
  }
  // The header has to name the new base as well, or a later read of these bytes would compute its
  // Delta from the old base and move the addresses twice.
  return Put32(Bytes, BaseField, NewBase);
}

}  // namespace Emulator
