#include "Pe32Fixture.h"

#include <cstring>

namespace PackagingTests {

namespace {

void Put(std::vector<uint8_t> &Bytes, size_t Offset, unsigned Width, uint32_t Value) {
  for (unsigned I = 0; I < Width; ++I) Bytes[Offset + I] = static_cast<uint8_t>(Value >> (8 * I));
}

void PutSection(std::vector<uint8_t> &Bytes, size_t Row, const char *Name, uint32_t VirtualSize, uint32_t Rva,
                uint32_t RawSize, uint32_t RawPointer, uint32_t Characteristics) {
  std::memcpy(&Bytes[Row], Name, std::strlen(Name));
  Put(Bytes, Row + 8, 4, VirtualSize);
  Put(Bytes, Row + 12, 4, Rva);
  Put(Bytes, Row + 16, 4, RawSize);
  Put(Bytes, Row + 20, 4, RawPointer);
  Put(Bytes, Row + 36, 4, Characteristics);
}

}  // namespace

uint32_t Read32(const std::vector<uint8_t> &Bytes, size_t Offset) {
  return Bytes[Offset] | Bytes[Offset + 1] << 8 | Bytes[Offset + 2] << 16 |
         static_cast<uint32_t>(Bytes[Offset + 3]) << 24;
}

std::vector<uint8_t> MakePe32Fixture(const Pe32FixtureOptions &Options) {
  std::vector<uint8_t> Bytes(FixtureSize, 0);
  Bytes[0] = 'M';
  Bytes[1] = 'Z';
  Put(Bytes, 0x3C, 4, 0x40);
  Put(Bytes, 0x40, 4, 0x00004550);  // "PE\0\0"
  // File header at 0x44: IA32, two sections, a 0xE0-byte optional header,
  // EXECUTABLE_IMAGE | 32BIT_MACHINE | DLL (RELOCS_STRIPPED without relocations).
  Put(Bytes, 0x44, 2, Options.Machine);
  Put(Bytes, 0x46, 2, 2);
  Put(Bytes, 0x54, 2, 0xE0);
  Put(Bytes, 0x56, 2, Options.Relocations ? 0x2102 : 0x2103);
  // Optional header at 0x58.
  Put(Bytes, 0x58, 2, 0x010B);
  Put(Bytes, 0x58 + 16, 4, 0x200);  // entry point
  Put(Bytes, 0x58 + 20, 4, 0x200);  // base of code
  Put(Bytes, 0x58 + 28, 4, 0);      // image base
  Put(Bytes, 0x58 + 32, 4, 0x20);   // section alignment
  Put(Bytes, 0x58 + 36, 4, Options.FileAlignment);
  Put(Bytes, 0x58 + 56, 4, FixtureSize);
  Put(Bytes, 0x58 + 60, 4, 0x200);  // size of headers
  Put(Bytes, 0x58 + 64, 4, Options.Checksum);
  Put(Bytes, 0x58 + 68, 2, 0x0B);  // EFI boot-service driver
  Put(Bytes, 0x58 + 92, 4, 16);    // data directories
  if (Options.Relocations) {
    Put(Bytes, 0x58 + 96 + 5 * 8, 4, 0x220);  // base relocations
    Put(Bytes, 0x58 + 100 + 5 * 8, 4, 12);
  }
  PutSection(Bytes, FixtureSectionTable, Options.TextName, Options.TextVirtualSize, 0x200, Options.TextRawSize,
             Options.TextPointerToRawData, 0x60000020);
  PutSection(Bytes, FixtureSectionTable + 40, ".reloc", 12, 0x220, 0x20, 0x220, 0x42000040);
  // .text: ret, then at 0x204 a pointer to RVA 0x210.
  Bytes[0x200] = 0xC3;
  Put(Bytes, FixturePointerRva, 4, 0x210);
  // .reloc: one block for page 0x200, a HIGHLOW entry at offset 4 and an ABSOLUTE pad.
  if (Options.Relocations) {
    Put(Bytes, 0x220, 4, Options.RelocationPage);
    Put(Bytes, 0x224, 4, 12);
    Put(Bytes, 0x228, 2, static_cast<uint32_t>(Options.RelocationType) << 12 | Options.RelocationOffset);
  }
  return Bytes;
}

}  // namespace PackagingTests
