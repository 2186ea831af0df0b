// The code image of QEMU's IA32 EDK II firmware (OVMF32_CODE_4M.secboot.fd): its main
// volume holds one file with a compressed GUID-defined section, and inside that, after
// decompression, the PEI volume (first volume-image section) and the DXE volume. The
// firmware's SEC phase unpacks the PEI volume into RAM at 0x820000 and runs it there.
#pragma once

#include "Volume.h"

namespace Ovmf {

constexpr uint64_t PeiVolumeBase = 0x820000;
// The code image ends at 4 GiB (the variable store lies below it).
constexpr uint64_t FourGiB = 0x100000000ull;
// EDK II's LZMA section: EE4E5898-3914-4259-9D6E-DC7BD79403CF.
inline constexpr FirmwareFiles::Guid LzmaSectionGuid =
    FirmwareFiles::GuidFromText("EE4E5898-3914-4259-9D6E-DC7BD79403CF");

struct UnpackedCode {
  FirmwareFiles::ByteVector Code;        // the whole image as read
  uint64_t MainLength = 0;               // the main volume, at offset 0
  uint64_t FileOffset = 0;               // the file with the compressed section
  uint64_t FileRoom = 0;                 // bytes from there to the volume end (it is the last file)
  FirmwareFiles::ByteVector GuidHeader;  // the section's GUID, data offset, attributes and
                                         // anything else before its data
  FirmwareFiles::ByteVector Stream;      // the compressed section's data
  FirmwareFiles::ByteVector Sections;    // decompressed
  uint64_t PeiOffset = 0;                // of the PEI volume in Sections
  uint64_t PeiLength = 0;
};

// Finds and unpacks the PEI volume. Every volume, file and section on the way is checked.
// The compressed section may have the extended (8-byte) header; a file with the large-file
// header is refused (the repacked file is always an ordinary one).
FirmwareFiles::Result<UnpackedCode> UnpackCode(FirmwareFiles::ByteSpan Code);

// The code image with PeiVolume (of the same length) in place of the original: the
// sections compressed again, the section, the file and their checksums set again. Refused
// when the new file does not fit where the old one lay.
FirmwareFiles::Result<FirmwareFiles::ByteVector> RepackCode(const UnpackedCode &Unpacked,
                                                            FirmwareFiles::ByteSpan PeiVolume);

}  // namespace Ovmf
