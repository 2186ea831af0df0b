// PE32 and TE images for IA32 as they lie in flash: their header facts, whether they can
// run in place or be placed by a flash layout tool, the conversion of a PE32 into a TE,
// and rebasing through HIGHLOW relocations. Images here run in place, so a PE32's file
// bytes are its memory image (an RVA is a file offset) and a TE's RVA r lies at file
// offset r + 40 - StrippedSize. The emulator, boardsim, fwpack and the volume reader all
// read an image through ReadImage; the checks after it say what each use demands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Bytes.h"
#include "TokenNumbers.h"
#include "Result.h"

namespace FirmwareFiles {

enum class ImageFormat { Pe32, Te };

constexpr uint16_t MachineIa32 = 0x014C;
constexpr uint16_t MagicPe32 = 0x010B;
constexpr uint16_t SubsystemBootServiceDriver = 0x0B;
constexpr uint32_t TeHeaderSize = 40;
constexpr uint16_t TeSignature = 0x5A56;  // "VZ"

// Base relocation types.
constexpr uint8_t RelocationAbsolute = 0;  // block padding
constexpr uint8_t RelocationHighLow = 3;

// Indices into ExecutableImage::Directories.
constexpr unsigned DirectoryExport = 0;
constexpr unsigned DirectoryImport = 1;
constexpr unsigned DirectoryBaseReloc = 5;
constexpr unsigned DirectoryDebug = 6;
constexpr unsigned DirectoryTls = 9;

struct ImageSection {
  std::string Name;
  uint32_t VirtualAddress = 0;
  uint32_t VirtualSize = 0;
  uint32_t PointerToRawData = 0;  // a TE keeps the PE32's offsets
  uint32_t SizeOfRawData = 0;
  uint32_t Characteristics = 0;  // IMAGE_SCN_* bits
};

bool IsExecutable(const ImageSection &Section);  // MEM_EXECUTE
bool IsWritable(const ImageSection &Section);    // MEM_WRITE
// The part of the image a section covers: its virtual size, or its raw size when the
// virtual size is 0 (as some linkers leave it).
uint64_t SectionSpan(const ImageSection &Section);

struct ImageDirectory {
  uint32_t Rva = 0;
  uint32_t Size = 0;
};

// One base-relocation entry: the RVA it patches and its type.
struct ImageRelocation {
  uint32_t Rva = 0;
  uint8_t Type = 0;
};

struct ExecutableImage {
  ImageFormat Format = ImageFormat::Pe32;
  ByteVector Bytes;  // the whole file

  // COFF file header (a TE keeps the machine only).
  uint16_t Machine = 0;
  uint16_t Characteristics = 0;
  // Optional header (a TE keeps the subsystem, entry point, base of code and ImageBase).
  uint16_t Magic = 0;
  uint16_t Subsystem = 0;
  uint32_t EntryPointRva = 0;
  uint32_t BaseOfCode = 0;
  uint64_t ImageBase = 0;  // TE: the virtual base, where RVA 0 would lie
  uint32_t SectionAlignment = 0;
  uint32_t FileAlignment = 0;
  uint32_t SizeOfImage = 0;
  uint32_t SizeOfHeaders = 0;
  uint32_t StrippedSize = 0;  // TE: bytes of the PE32 start the TE header replaces
  // PE32: as many as the header declares (at most 16). TE: the relocation and debug
  // directories at their PE32 indices, the others empty.
  std::vector<ImageDirectory> Directories;

  std::vector<ImageSection> Sections;
  std::vector<ImageRelocation> Relocations;  // every entry of the table, padding included

  // Offsets in Bytes of the headers and of the fields a rebase rewrites.
  uint32_t FileHeaderOffset = 0;      // PE32: "PE\0\0" + 4
  uint32_t OptionalHeaderOffset = 0;  // PE32: FileHeaderOffset + 20
  uint32_t SectionTableOffset = 0;
  uint32_t ImageBaseOffset = 0;
  uint32_t ImageBaseWidth = 4;  // 8 in a TE header
  uint32_t ChecksumOffset = 0;  // PE32 optional header CheckSum; 0 for TE
};

// Headers, section table, data directories and relocation blocks. Any size or offset
// that leaves the file, header fields that disagree about the layout (alignments, the
// size of headers and of image, sections out of order, overlapping or past the image's
// end, the relocation table outside one section) or a TE ImageBase above 4 GiB is refused
// with one line. Never reads out of bounds. A TE image is recognised by its signature.
// What each relocation patches is left to RelocationProblem and the checks below.
Result<ExecutableImage> ReadImage(ByteSpan Bytes);
Result<ExecutableImage> ReadImageFile(const std::string &Path);

// The file offset of the byte at Rva (for a TE, Rva must not lie in the stripped part).
uint64_t FileOffsetOfRva(const ExecutableImage &Image, uint64_t Rva);
// The virtual base (RVA 0) of the image whose first byte lies at Address.
uint64_t VirtualBaseAt(const ExecutableImage &Image, uint64_t Address);
// Where the headers end as an RVA: a PE32's size of headers; a TE's stripped part and the
// section table after its header.
uint64_t HeaderEnd(const ExecutableImage &Image);
// Where the section table ends as an RVA (in a PE32 the size of headers may round it up).
uint64_t SectionTableEnd(const ExecutableImage &Image);
// Where the image ends as an RVA: a PE32's size of image; a TE's last section.
uint64_t ImageEnd(const ExecutableImage &Image);
// The section holding Rva, or nullptr.
const ImageSection *SectionAt(const ExecutableImage &Image, uint64_t Rva);
// Data directory Index, or nullptr when the header has none there.
const ImageDirectory *DirectoryAt(const ExecutableImage &Image, unsigned Index);

// Why a rebase cannot apply the relocations: the first entry of a type other than
// ABSOLUTE or HIGHLOW, or a HIGHLOW one that would patch the headers (a PE32's, or a TE's
// header and section table), the base relocation table itself, or bytes outside the file.
// Empty when every entry can be applied. A flash layout tool and the volume reader refuse
// such an image as they read it.
std::string RelocationProblem(const ExecutableImage &Image);

// What a flash layout tool demands of a PE32 before it places or converts it: IA32, a
// boot-service driver, section alignment equal to file alignment, every section at its
// file offset and without zero fill, and HIGHLOW relocations to rebase it by that
// RelocationProblem accepts. The first problem, or an empty string.
std::string PlacementProblem(const ExecutableImage &Pe32);

// Every reason Image cannot run in place from flash, one line each; empty when it can.
std::vector<std::string> ExecuteInPlaceProblems(const ExecutableImage &Image);

// ReadImage followed by ExecuteInPlaceProblems; the error is the first problem.
Result<ExecutableImage> ReadExecuteInPlaceImage(ByteSpan Bytes);

// What a tool given a loose image (boardsim to run it, fwpack to package it) demands of a
// PE32 read by ReadImage, in one order so that both give one image the same kind: IA32
// (not PE32), a boot-service driver (wrong subsystem), then the first reason it cannot
// run in place (cannot run in place). A TE is the caller's to refuse first.
Common::Status CheckLoosePe32(const ExecutableImage &Pe32);

// The TE form of a placeable PE32: a 40-byte header in place of everything up to the
// section table, the rest byte for byte.
Result<ExecutableImage> ConvertToTe(const ExecutableImage &Pe32);

// The image with every HIGHLOW relocation moved to a new virtual base and the header's
// ImageBase set to it (a nonzero PE32 checksum is recomputed), as a flash layout tool
// leaves it. Refused: a base above 4 GiB, or relocations RelocationProblem refuses.
Result<ExecutableImage> RebaseImage(const ExecutableImage &Image, uint64_t NewVirtualBase);

// One record in an image's bytes: the file offset of its signature and the numbers.
struct TokenRecord {
  uint64_t FileOffset = 0;
  TokenNumbers Numbers;
};

// File offsets of the numbers from the record's start (the record's layout).
constexpr uint32_t TokenRecordBoardIdOffset = 8;
constexpr uint32_t TokenRecordPcieBaseOffset = 12;
constexpr uint32_t TokenRecordSegmentTableOffset = 16;
constexpr uint32_t TokenRecordSize = 20;

// Every record in the image: the signature on a 4-byte RVA boundary of a section's raw
// data, with the whole record inside that data. In file order.
std::vector<TokenRecord> FindTokenRecords(const ExecutableImage &Image);

// The image's one record; nullopt when it holds none (an image that never calls the
// store through the library). More than one is refused: a patch could not tell which
// the code reads.
Result<std::optional<TokenRecord>> ReadTokenRecord(const ExecutableImage &Image);

// Numbers to write into a record; an empty one is left as the image carries it.
struct TokenPatch {
  std::optional<uint32_t> BoardId;
  std::optional<uint32_t> PcieBase;
  std::optional<uint32_t> SegmentTable;

  bool Empty() const { return !BoardId && !PcieBase && !SegmentTable; }
};

// The image with the patch written into its record, each number a UINT32 at its offset
// and nothing else changed (no checksum: a platform build's patch leaves it too), read
// again. Refused: an image without exactly one record, when the patch is not empty.
Result<ExecutableImage> PatchTokenNumbers(const ExecutableImage &Image, const TokenPatch &Patch);

}  // namespace FirmwareFiles
