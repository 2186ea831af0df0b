// Firmware files (FFS) and their sections: the header layout, the checksums, and the
// PEIM files this project delivers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Bytes.h"
#include "ExecutableImage.h"
#include "Guid.h"
#include "Result.h"

namespace FirmwareFiles {

// File header.
constexpr uint32_t FileHeaderSize = 24;
constexpr uint32_t FileHeaderChecksumOffset = 0x10;
constexpr uint32_t FileDataChecksumOffset = 0x11;
constexpr uint32_t FileTypeOffset = 0x12;
constexpr uint32_t FileAttributesOffset = 0x13;
constexpr uint32_t FileSizeOffset = 0x14;
constexpr uint32_t FileStateOffset = 0x17;
constexpr uint32_t FileMaxSize = 0xFFFFFF;  // larger needs the large-file form (not built)
constexpr uint32_t FilePlacement = 8;       // files start on 8-byte boundaries in a volume

constexpr uint8_t FileTypePeim = 0x06;
constexpr uint8_t FileTypeDriver = 0x07;              // a DXE driver: the PEI Foundation passes over it
constexpr uint8_t FileTypeCombinedPeimDriver = 0x08;  // dispatched as a PEIM
constexpr uint8_t FileTypePad = 0xF0;
constexpr uint8_t FileTypeVolumeImage = 0x0B;  // a firmware volume in sections

constexpr uint8_t FileAttributeLargeFile = 0x01;
constexpr uint8_t FileAttributeDataAlignment2 = 0x02;
constexpr uint8_t FileAttributeFixed = 0x04;
constexpr uint8_t FileAttributeAlignmentMask = 0x38;
constexpr uint8_t FileAttributeChecksum = 0x40;
constexpr uint8_t FileChecksumNone = 0xAA;  // the data checksum of a file without 0x40

// State bits as a file carries them on its own (as set bits). A file goes through them
// in order, each step setting one more bit.
constexpr uint8_t FileStateHeaderConstruction = 0x01;
constexpr uint8_t FileStateHeaderValid = 0x02;
constexpr uint8_t FileStateDataValid = 0x04;
constexpr uint8_t FileStateMarkedForUpdate = 0x08;
constexpr uint8_t FileStateDeleted = 0x10;
constexpr uint8_t FileStateHeaderInvalid = 0x20;
// Header construction, header valid, data valid: a finished file on its own.
constexpr uint8_t FileStateValid = 0x07;

// The State byte as it lies in a volume whose erased flash reads EraseValue, from the one
// the file carries on its own, and back again: where erased flash reads 0xFF the byte is
// stored inverted, so that each later state only clears bits, as flash writes can.
constexpr uint8_t VolumeState(uint8_t State, uint8_t EraseValue) {
  return EraseValue == 0xFF ? static_cast<uint8_t>(~State) : State;
}
static_assert(VolumeState(FileStateValid, 0xFF) == 0xF8 && VolumeState(0xF8, 0xFF) == FileStateValid);

// Section header.
constexpr uint32_t SectionHeaderSize = 4;
constexpr uint32_t SectionPlacement = 4;  // sections start on 4-byte boundaries in a file
constexpr uint8_t SectionPe32 = 0x10;
constexpr uint8_t SectionTe = 0x12;
constexpr uint8_t SectionVersion = 0x14;
constexpr uint8_t SectionUserInterface = 0x15;
constexpr uint8_t SectionRaw = 0x19;
constexpr uint8_t SectionPeiDepex = 0x1B;
constexpr uint8_t SectionGuidDefined = 0x02;  // GUID, data offset, attributes, then data
// In a GUID-defined section's body (after its common header): the GUID, then the data
// offset (UINT16, counted from the section's first byte) and the attributes (UINT16).
constexpr uint32_t GuidDefinedDataOffset = 0x10;
constexpr uint32_t GuidDefinedAttributes = 0x12;
constexpr uint32_t GuidDefinedBodyHeader = 0x14;
constexpr uint16_t GuidDefinedProcessingRequired = 0x0001;
constexpr uint8_t SectionVolumeImage = 0x17;

// The data alignments bits 5:3 of the attributes encode (without attribute 0x02).
inline constexpr uint32_t FileDataAlignments[8] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};

// The data alignment the attributes of a file declare.
uint32_t FileDataAlignment(uint8_t Attributes);
// The smallest encodable data alignment of at least Bytes, as its attribute bits.
std::optional<uint8_t> DataAlignmentAttribute(uint32_t Bytes);

// A section: header and body (padding to the next section is the caller's).
ByteVector BuildSection(uint8_t Type, ByteSpan Body);
// The UTF-16 text of a name with its terminating NUL; names are printable ASCII.
ByteVector Utf16Text(const std::string &Ascii);
// The ASCII of UTF-16 text, up to its NUL or its end; a unit outside printable ASCII
// reads as '?'.
std::string AsciiOfUtf16(ByteSpan Text);

// A file header and data as a file lies on its own: checksums set, State 0x07. Data is
// the file's bytes after its header.
ByteVector BuildFile(const Guid &Name, uint8_t Type, uint8_t Attributes, ByteSpan Data);
// Sets the header and data checksums of a whole file (header and data) in place, and its
// State to 0x07 as on its own. File holds at least the header.
void SealFile(std::span<uint8_t> File);
// Copies File, as it lies on its own, into Volume at Offset with its State stored for a
// volume whose erased flash reads EraseValue (see VolumeState). Volume holds the room.
void PutFile(std::span<uint8_t> Volume, uint64_t Offset, ByteSpan File, uint8_t EraseValue);
// A pad file of exactly Size bytes (at least the 24-byte header, a multiple of 8 is
// usual), as on its own: an all-zero name, its data 0xFF, for a volume where erased
// flash reads 0xFF.
ByteVector BuildPadFile(uint32_t Size);

// Where a file whose data needs DataAlignment may start, in a volume whose free space
// starts at FreeOffset: on the file placement, its data aligned (relative to the volume
// start), and far enough on that the gap can hold a pad file.
uint64_t AlignedFileOffset(uint64_t FreeOffset, uint32_t DataAlignment);

// A PEI module to deliver.
struct PeimModule {
  std::string Name;  // the user-interface name (printable ASCII)
  Guid FileGuid;     // the file's name in the volume
  ByteVector Pe32;   // the linked image
  ByteVector Depex;  // the expression; empty: no dependency section
  ImageFormat Form = ImageFormat::Te;
  std::string Version = "1.0";
  uint16_t BuildNumber = 0;
};

// A module's image, checked and in the form it will take, before it is placed.
struct PreparedPeim {
  const PeimModule *Module = nullptr;
  ExecutableImage Image;    // TE or PE32, not yet rebased
  uint32_t ImageAlignment;  // the virtual base's alignment (the PE32 section alignment)
  uint32_t DataAlignment;   // the file's data alignment, encodable, at least ImageAlignment
};

// Checks a module (name, dependency expression, PE32 placeable) and converts its image.
Result<PreparedPeim> PreparePeim(const PeimModule &Module);

// A PEIM file whose first byte lies at FileAddress in a volume based at VolumeBase.
struct PlacedPeim {
  ByteVector File;  // the whole firmware file, as on its own (State 0x07)
  uint64_t FileAddress = 0;
  uint64_t ImageAddress = 0;  // of the image's first byte (TE or PE32 header)
  uint64_t ImageBase = 0;     // the base written into the image header
  ByteVector Image;           // the image as it lies in the file
  ByteVector Depex;           // the expression bytes
};

// The file: PEI_DEPEX (if any), RAW padding where the image needs it, TE or PE32 rebased
// to where it lies, USER_INTERFACE and VERSION, checksums set. FileAddress must put the
// data on the file's data alignment relative to VolumeBase (see AlignedFileOffset).
Result<PlacedPeim> BuildPeimFile(const PreparedPeim &Peim, uint64_t VolumeBase, uint64_t FileAddress);

}  // namespace FirmwareFiles
