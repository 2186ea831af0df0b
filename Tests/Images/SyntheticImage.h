// Small PE32 images written from scratch, for loader facts the shipped images never
// exercise: relocations at page offsets of 0x800 and more, several relocation pages, a
// link base other than 0. The layout is what the firmware link gives: 32-byte alignment in
// file and memory, every section's RVA equal to its file offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SyntheticSection {
  std::string Name;
  uint32_t Characteristics;  // IMAGE_SCN_* bits
  std::vector<uint8_t> Bytes;
};

struct SyntheticImage {
  uint32_t ImageBase = 0;
  uint32_t EntryPointRva = 0;
  std::vector<SyntheticSection> Sections;  // laid out in order after the headers
  std::vector<uint32_t> Relocations;       // RVAs of HIGHLOW dwords; .reloc is added
};

constexpr uint32_t SyntheticHeaderBytes = 0x200;  // SizeOfHeaders: the first section's RVA
constexpr uint32_t CodeSection = 0x60000020;      // CODE, MEM_EXECUTE, MEM_READ
constexpr uint32_t DataSection = 0xC0000040;      // INITIALIZED_DATA, MEM_READ, MEM_WRITE

std::vector<uint8_t> BuildImage(const SyntheticImage &Image);
