// The tests' own reading of PE32 and TE images for IA32 that run in place from flash,
// written apart from the product's reader (Host/FirmwareFiles/ExecutableImage.h) and
// sharing no code with it: the independent copy that the image tests and the image fuzz
// target hold the product's header facts and its run-in-place verdict to. Nothing under
// Host/ links it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Oracle {

struct PeSection {
  std::string Name;
  uint32_t Rva = 0;
  uint32_t VirtualSize = 0;
  uint32_t RawOffset = 0;  // PointerToRawData as the row holds it
  uint32_t RawSize = 0;
  uint32_t Flags = 0;
  bool operator==(const PeSection &) const = default;
};

struct PeDirectory {
  uint32_t Rva = 0;
  uint32_t Size = 0;
  bool operator==(const PeDirectory &) const = default;
};

struct PeRelocation {
  uint32_t Rva = 0;
  uint8_t Type = 0;
  bool operator==(const PeRelocation &) const = default;
};

// The header facts as the file states them. A TE sets only what its header keeps.
struct PeFacts {
  bool Te = false;
  uint32_t Stripped = 0;  // TE: the PE32 bytes its header replaced
  uint16_t Machine = 0;
  uint16_t Characteristics = 0;
  uint16_t Magic = 0;
  uint16_t Subsystem = 0;
  uint32_t Entry = 0;
  uint64_t ImageBase = 0;
  uint32_t SectionAlignment = 0;
  uint32_t FileAlignment = 0;
  uint32_t SizeOfImage = 0;
  uint32_t SizeOfHeaders = 0;
  std::vector<PeDirectory> Directories;  // PE32: as declared; TE: slots 5 and 6 set
  std::vector<PeSection> Sections;
  std::vector<PeRelocation> Relocations;  // every entry, padding included
};

// Reads the headers, sections and relocation entries: the first reason the file is not a
// well-formed image (something outside the file, headers that disagree about the layout),
// or empty with Facts filled.
std::string ReadPe(const std::vector<uint8_t> &Bytes, PeFacts &Facts);

// The first reason a read image cannot run in place from flash, or empty.
std::string RunInPlaceProblem(const std::vector<uint8_t> &Bytes, const PeFacts &Facts);

}  // namespace Oracle
