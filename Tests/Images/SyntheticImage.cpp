/*
 * Builds a small PE32 file in memory, field by field, for tests that need an image with a chosen
 * link base, sections and relocations. BuildImage zero-fills the headers, then appends the
 * sections in order, filling each one's table row as it goes. RelocationBlocks encodes the
 * relocation list first, so that it travels as one more section at the end. File offsets and RVAs
 * are equal throughout, so a byte's RVA is also its index in the result.
 */
#include "SyntheticImage.h"

#include <map>

namespace {

constexpr uint32_t Alignment = 0x20;
constexpr uint32_t PeOffset = 0x40;
constexpr uint32_t OptionalOffset = PeOffset + 4 + 20;
constexpr uint32_t OptionalSize = 96 + 16 * 8;
constexpr uint32_t RelocSection = 0x42000040;  // INITIALIZED_DATA, DISCARDABLE, MEM_READ

uint32_t AlignUp(uint32_t Value) { return (Value + Alignment - 1) / Alignment * Alignment; }

// Little-endian store into bytes that must already exist: it never grows the vector, so callers
// resize first.
void Put(std::vector<uint8_t> &Bytes, size_t Offset, uint32_t Value, int Width) {
  for (int I = 0; I < Width; ++I) Bytes[Offset + I] = static_cast<uint8_t>(Value >> (8 * I));
}

// Base relocation blocks: one per 4 KiB page, entries (3 << 12 | offset), padded to a
// multiple of four bytes with an ABSOLUTE entry.
std::vector<uint8_t> RelocationBlocks(const std::vector<uint32_t> &Rvas) {
  // The map yields pages in ascending order. RVAs 0xB01 and 0x1010 give pages 0 and 0x1000 with
  // entries 0x3B01 and 0x3010; each block gets one padding entry and is 12 bytes long.
  std::map<uint32_t, std::vector<uint16_t>> Pages;
  for (uint32_t Rva : Rvas) Pages[Rva & ~0xFFFu].push_back(static_cast<uint16_t>(0x3000 | (Rva & 0xFFF)));
  std::vector<uint8_t> Blocks;
  for (auto &[Page, Entries] : Pages) {
    if (Entries.size() % 2 != 0) Entries.push_back(0);
    size_t Start = Blocks.size();
    Blocks.resize(Start + 8 + 2 * Entries.size());
    Put(Blocks, Start, Page, 4);
    Put(Blocks, Start + 4, static_cast<uint32_t>(8 + 2 * Entries.size()), 4);
    for (size_t I = 0; I < Entries.size(); ++I) Put(Blocks, Start + 8 + 2 * I, Entries[I], 2);
  }
  return Blocks;
}

}  // namespace

std::vector<uint8_t> BuildImage(const SyntheticImage &Image) {
  std::vector<SyntheticSection> Sections = Image.Sections;
  if (!Image.Relocations.empty()) Sections.push_back({".reloc", RelocSection, RelocationBlocks(Image.Relocations)});

  std::vector<uint8_t> Bytes(SyntheticHeaderBytes, 0);
  Bytes[0] = 'M';
  Bytes[1] = 'Z';
  Put(Bytes, 0x3C, PeOffset, 4);
  Put(Bytes, PeOffset, 0x00004550, 4);  // "PE\0\0"
  uint32_t File = PeOffset + 4;
  Put(Bytes, File, 0x014C, 2);  // IA32
  Put(Bytes, File + 2, static_cast<uint32_t>(Sections.size()), 2);
  Put(Bytes, File + 16, OptionalSize, 2);
  Put(Bytes, File + 18, 0x2102, 2);  // EXECUTABLE_IMAGE, 32BIT_MACHINE, DLL
  Put(Bytes, OptionalOffset, 0x010B, 2);
  Put(Bytes, OptionalOffset + 16, Image.EntryPointRva, 4);
  Put(Bytes, OptionalOffset + 28, Image.ImageBase, 4);
  Put(Bytes, OptionalOffset + 32, Alignment, 4);
  Put(Bytes, OptionalOffset + 36, Alignment, 4);
  Put(Bytes, OptionalOffset + 60, SyntheticHeaderBytes, 4);
  Put(Bytes, OptionalOffset + 68, 11, 2);  // EFI boot-service driver
  Put(Bytes, OptionalOffset + 92, 16, 4);

  // Rows start at 0x138 and take 40 bytes each; all of them must fit within SyntheticHeaderBytes,
  // since section data begins there.
  uint32_t Table = OptionalOffset + OptionalSize;
  for (size_t I = 0; I < Sections.size(); ++I) {
    const SyntheticSection &Section = Sections[I];
    uint32_t Rva = static_cast<uint32_t>(Bytes.size());
    // Four bytes of data occupy 0x20 in the file, while the row's virtual size stays 4.
    uint32_t Raw = AlignUp(static_cast<uint32_t>(Section.Bytes.size()));
    uint32_t Row = Table + 40 * static_cast<uint32_t>(I);
    for (size_t C = 0; C < Section.Name.size() && C < 8; ++C) Bytes[Row + C] = static_cast<uint8_t>(Section.Name[C]);
    Put(Bytes, Row + 8, static_cast<uint32_t>(Section.Bytes.size()), 4);
    Put(Bytes, Row + 12, Rva, 4);
    Put(Bytes, Row + 16, Raw, 4);
    Put(Bytes, Row + 20, Rva, 4);
    Put(Bytes, Row + 36, Section.Characteristics, 4);
    if (Section.Name == ".reloc") {
      Put(Bytes, OptionalOffset + 96 + 8 * 5, Rva, 4);
      // The unpadded size, so that a reader walking the blocks stops before the alignment zeros.
      Put(Bytes, OptionalOffset + 100 + 8 * 5, static_cast<uint32_t>(Section.Bytes.size()), 4);
    }
    Bytes.insert(Bytes.end(), Section.Bytes.begin(), Section.Bytes.end());
    Bytes.resize(Rva + Raw, 0);
  }
  // Written last because only now is the total length known.
  Put(Bytes, OptionalOffset + 56, static_cast<uint32_t>(Bytes.size()), 4);  // SizeOfImage
  return Bytes;
}
