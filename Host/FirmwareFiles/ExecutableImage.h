// PE32 and TE images for IA32 as they lie in flash: the header fields a flash layout
// tool needs, the conversion of a PE32 into a TE, and rebasing through HIGHLOW
// relocations. Images here run in place, so a PE32's file bytes are its memory image
// (an RVA is a file offset) and a TE's RVA r lies at file offset r + 40 - StrippedSize.
// The emulator keeps its own reader of these headers (Host/Emulator/PeImage.h) on purpose:
// it reads what this library writes, and the tests hold one to the other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Result.h"

namespace FirmwareFiles {

enum class ImageFormat { Pe32, Te };

constexpr uint16_t MachineIa32 = 0x014C;
constexpr uint16_t SubsystemBootServiceDriver = 0x0B;
constexpr uint32_t TeHeaderSize = 40;
constexpr uint16_t TeSignature = 0x5A56;  // "VZ"

struct ImageSection {
  std::string Name;
  uint32_t VirtualAddress = 0;
  uint32_t VirtualSize = 0;
  uint32_t PointerToRawData = 0;
  uint32_t SizeOfRawData = 0;
};

struct ImageDirectory {
  uint32_t Rva = 0;
  uint32_t Size = 0;
};

struct ExecutableImage {
  ImageFormat Format = ImageFormat::Pe32;
  ByteVector Bytes;  // the whole file

  uint16_t Machine = 0;
  uint16_t Subsystem = 0;
  uint16_t Characteristics = 0;  // PE32 only
  uint32_t EntryPointRva = 0;
  uint32_t BaseOfCode = 0;
  uint64_t ImageBase = 0;         // TE: the virtual base, where RVA 0 would lie
  uint32_t SectionAlignment = 0;  // PE32 only
  uint32_t FileAlignment = 0;     // PE32 only
  uint32_t StrippedSize = 0;      // TE: bytes of the PE32 start the TE header replaces
  ImageDirectory BaseRelocations;
  ImageDirectory Debug;
  std::vector<ImageSection> Sections;
  std::vector<uint32_t> HighLowRvas;  // every HIGHLOW relocation (ABSOLUTE padding dropped)

  // Offsets in Bytes of the header fields a rebase rewrites.
  uint32_t ImageBaseOffset = 0;
  uint32_t ImageBaseWidth = 4;  // 8 in a TE header
  uint32_t ChecksumOffset = 0;  // PE32 optional header CheckSum; 0 for TE
  uint32_t SectionTableOffset = 0;
  uint32_t OptionalHeaderOffset = 0;  // PE32 only
};

// The file offset of the byte at Rva.
uint64_t FileOffsetOfRva(const ExecutableImage &Image, uint64_t Rva);
// The virtual base (RVA 0) of the image whose first byte lies at Address.
uint64_t VirtualBaseAt(const ExecutableImage &Image, uint64_t Address);

// Headers, section table and relocations. Any size or offset that leaves the file, a
// relocation of a type other than ABSOLUTE or HIGHLOW, or one that patches outside the
// file is refused with one line. A TE image is recognised by its signature.
Result<ExecutableImage> ReadImage(ByteSpan Bytes);

// What a flash layout tool demands of a PE32 before it places or converts it: IA32, a
// boot-service driver, section alignment equal to file alignment, every section at its
// file offset and without zero fill, and HIGHLOW relocations to rebase it by. The first
// problem, or an empty string.
std::string PlacementProblem(const ExecutableImage &Pe32);

// The TE form of a placeable PE32: a 40-byte header in place of everything up to the
// section table, the rest byte for byte.
Result<ExecutableImage> ConvertToTe(const ExecutableImage &Pe32);

// The image with every HIGHLOW relocation moved to a new virtual base and the header's
// ImageBase set to it (a nonzero PE32 checksum is recomputed).
Result<ExecutableImage> RebaseImage(const ExecutableImage &Image, uint64_t NewVirtualBase);

}  // namespace FirmwareFiles
