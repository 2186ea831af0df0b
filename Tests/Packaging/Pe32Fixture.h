// A small PE32 image written byte by byte from the format's field offsets, independent of
// the library under test: two sections (.text at 0x200 with one absolute pointer, .reloc
// at 0x220), linked at base 0, section and file alignment 0x20.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace PackagingTests {

struct Pe32FixtureOptions {
  bool Relocations = true;
  uint32_t FileAlignment = 0x20;
  uint32_t TextPointerToRawData = 0x200;  // its RVA is 0x200
  uint32_t TextVirtualSize = 0x20;
  uint32_t TextRawSize = 0x20;
  uint16_t RelocationType = 3;      // HIGHLOW
  uint32_t RelocationPage = 0x200;  // the HIGHLOW entry patches page + offset
  uint16_t RelocationOffset = 0x004;
  uint16_t Machine = 0x014C;       // IA32
  uint32_t Checksum = 0;           // the optional header's CheckSum (0: none)
  const char *TextName = ".text";  // up to 8 characters, no terminator at 8
};

// Facts of the fixture the tests state.
constexpr uint32_t FixtureSectionTable = 0x138;  // 0x40 + 4 + 20 + 0xE0
constexpr uint32_t FixturePointerRva = 0x204;    // holds 0x210, the RVA it points to
constexpr uint32_t FixtureSize = 0x240;

std::vector<uint8_t> MakePe32Fixture(const Pe32FixtureOptions &Options = {});

uint32_t Read32(const std::vector<uint8_t> &Bytes, size_t Offset);

}  // namespace PackagingTests
