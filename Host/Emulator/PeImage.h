// A PE32 image as the flash holds it: the header facts a reviewer checks, the checks that
// decide whether it can run in place, and the rebase a flash layout tool applies. The file
// bytes are the memory image (nothing is expanded), so an RVA is a file offset. A TE image
// (the PE32 headers replaced by a 40-byte header) is read too: its RVA r lies at file
// offset r + 40 - StrippedSize, and its ImageBase is the virtual base, where RVA 0 would
// lie. (The packaging library has its own reader; this one stays apart, as the
// emulator's, and checks what that library writes.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Emulator {

// Header values of an IA32 PE32 EFI boot-service driver.
constexpr uint16_t PeMachineI386 = 0x014C;
constexpr uint16_t PeMagicPe32 = 0x010B;
constexpr uint16_t PeSubsystemBootServiceDriver = 11;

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
  uint64_t FileOffset(uint32_t Rva) const { return IsTe ? uint64_t{Rva} + 40 - StrippedSize : Rva; }
  // Where RVA 0 lies when the file's first byte lies at Address.
  uint32_t VirtualBaseAt(uint32_t Address) const { return IsTe ? Address + 40 - StrippedSize : Address; }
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

}  // namespace Emulator
