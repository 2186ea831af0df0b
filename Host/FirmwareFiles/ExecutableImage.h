// PE32 and TE images for IA32 as they lie in flash: the header fields a flash layout
// tool needs, the conversion of a PE32 into a TE, and rebasing through HIGHLOW
// relocations. Images here run in place, so a PE32's file bytes are its memory image
// (an RVA is a file offset) and a TE's RVA r lies at file offset r + 40 - StrippedSize.
// Two readings of one file format live here: the packaging reading (ExecutableImage: what
// a flash layout tool needs to convert and place an image) and the run-in-place reading
// (PeImage: every header fact a reviewer checks, and whether the image can run from flash
// as it lies), which the emulator, boardsim and fwpack's input checks apply.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Result.h"

namespace FirmwareFiles {

enum class ImageFormat { Pe32, Te };

constexpr uint16_t MachineIa32 = 0x014C;
constexpr uint16_t MagicPe32 = 0x010B;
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

// The run-in-place reading. The file bytes are the memory image (nothing is expanded), so
// an RVA is a file offset; in a TE its ImageBase is the virtual base, where RVA 0 would lie.
struct PeSection {
  std::string Name;
  uint32_t VirtualAddress = 0;
  uint32_t VirtualSize = 0;
  uint32_t PointerToRawData = 0;
  uint32_t SizeOfRawData = 0;
  uint32_t Characteristics = 0;  // IMAGE_SCN_* bits

  bool IsExecutable() const { return (Characteristics & 0x20000000) != 0; }  // MEM_EXECUTE
  bool IsWritable() const { return (Characteristics & 0x80000000) != 0; }    // MEM_WRITE
};

struct PeDirectory {
  uint32_t Rva = 0;
  uint32_t Size = 0;
};

// Indices into PeImage::Directories.
constexpr unsigned DirectoryExport = 0;
constexpr unsigned DirectoryImport = 1;
constexpr unsigned DirectoryBaseReloc = 5;
constexpr unsigned DirectoryDebug = 6;
constexpr unsigned DirectoryTls = 9;

// One base-relocation entry: the RVA it patches and its type (0 ABSOLUTE, 3 HIGHLOW).
struct PeRelocation {
  uint32_t Rva = 0;
  uint8_t Type = 0;
};

struct PeImage {
  std::vector<uint8_t> Bytes;  // the whole file
  bool IsTe = false;           // a TE image: only the fields a TE header keeps are set
  uint32_t StrippedSize = 0;   // TE: bytes of the PE32 start its header replaced

  // COFF file header.
  uint16_t Machine = 0;
  uint16_t Characteristics = 0;
  uint32_t TimeDateStamp = 0;
  // Optional header.
  uint16_t Magic = 0;
  uint16_t Subsystem = 0;
  uint16_t DllCharacteristics = 0;
  uint32_t EntryPointRva = 0;
  uint32_t ImageBase = 0;
  uint32_t SectionAlignment = 0;
  uint32_t FileAlignment = 0;
  uint32_t SizeOfImage = 0;
  uint32_t SizeOfHeaders = 0;
  std::vector<PeDirectory> Directories;  // as many as the header declares (at most 16)

  std::vector<PeSection> Sections;
  std::vector<PeRelocation> Relocations;  // every entry of .reloc, padding included

  // Offsets of the headers in Bytes, for tools that patch them.
  uint32_t FileHeaderOffset = 0;      // "PE\0\0" + 4
  uint32_t OptionalHeaderOffset = 0;  // FileHeaderOffset + 20

  const PeDirectory *Directory(unsigned Index) const {
    return Index < Directories.size() ? &Directories[Index] : nullptr;
  }
  // The file offset of the byte at Rva (for a TE, Rva must not lie in the stripped part).
  uint64_t FileOffset(uint32_t Rva) const { return IsTe ? uint64_t{Rva} + TeHeaderSize - StrippedSize : Rva; }
  // Where RVA 0 lies when the file's first byte lies at Address.
  uint32_t VirtualBaseAt(uint32_t Address) const { return IsTe ? Address + TeHeaderSize - StrippedSize : Address; }
  // The section holding Rva, or nullptr.
  const PeSection *SectionAt(uint32_t Rva) const;
};

// Parses the headers, sections and base relocations of a PE32, or of a TE (signature
// "VZ"). Any size or offset that leaves the file is refused: Error gets one line and the result is false. Never reads out of bounds.
bool ReadPeImage(std::vector<uint8_t> Bytes, PeImage &Image, std::string &Error);
bool ReadPeImageFile(const std::string &Path, PeImage &Image, std::string &Error);

// Every reason Image cannot run in place from flash, one line each; empty when it can.
std::vector<std::string> ExecuteInPlaceProblems(const PeImage &Image);

// ReadPeImage followed by ExecuteInPlaceProblems; Error gets the first problem.
bool LoadExecuteInPlaceImage(std::vector<uint8_t> Bytes, PeImage &Image, std::string &Error);

// The file bytes with every HIGHLOW relocation moved by NewBase - ImageBase and the
// header's ImageBase set to NewBase, as a flash layout tool leaves them (for a TE, NewBase
// is the virtual base). False (with
// Error) if a relocation type other than ABSOLUTE/HIGHLOW or a patch outside the file.
bool RebasePeImage(const PeImage &Image, uint32_t NewBase, std::vector<uint8_t> &Bytes,
                   std::string &Error);

}  // namespace FirmwareFiles
