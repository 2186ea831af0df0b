// PEI firmware volumes: FFS2 file system, erase polarity (erased flash reads 0xFF), files
// on 8-byte boundaries with pad files where a file's data alignment needs them, a header
// checksum, and a flash base address the images are rebased to. Also the reading side:
// every header and checksum checked, naming the file and the check that failed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Depex.h"
#include "ExecutableImage.h"
#include "Ffs.h"
#include "FlashBase.h"
#include "Guid.h"
#include "Result.h"

namespace FirmwareFiles {

constexpr uint32_t VolumeHeaderLength = 0x48;  // with one block-map entry and its terminator
constexpr uint32_t VolumeSignature = 0x4856465F;  // "_FVH"
constexpr uint8_t VolumeRevision = 2;
constexpr uint32_t VolumeAttributeErasePolarity = 0x00000800;
constexpr uint32_t VolumeAttributeAlignmentShift = 16;  // bits 20:16, log2 of the alignment
constexpr uint32_t VolumeAttributeAlignmentMask = 0x001F0000;
// Read/write capability and status, sticky write, memory mapped, erase polarity, lock
// capabilities: what a PEI volume in boot flash declares besides its alignment.
constexpr uint32_t VolumeAttributesPei = 0x0000FEFF;
constexpr uint32_t VolumeBlockSize = 0x1000;
constexpr uint64_t DefaultVolumeBase = Common::DefaultFlashBase;

struct VolumeOptions {
  uint64_t Base = DefaultVolumeBase;
  std::optional<uint64_t> Length;  // default: the files, rounded up to whole blocks
};

struct BuiltVolume {
  ByteVector Bytes;
  std::vector<PlacedPeim> Files;  // in volume order
};

// A volume holding the modules in the order given.
Result<BuiltVolume> BuildVolume(const std::vector<PeimModule> &Modules, const VolumeOptions &Options);

// Volume with the modules added after its last file, in its free space. NewLength, if
// given, grows a volume with a single block-map entry first. Its alignment attribute is
// raised if the new files need more. Refused for a volume whose file search ends early:
// the Foundation would never reach the new files.
Result<BuiltVolume> AppendPeimFiles(ByteSpan Volume, uint64_t Base, const std::vector<PeimModule> &Modules,
                                    std::optional<uint64_t> NewLength = std::nullopt);

// A volume at Base holding prebuilt firmware files in the order given, each on its
// declared data alignment, pad files between; the files are copied as they are (images
// inside are not rebased again) but for State: each file comes as it lies on its own
// (0x07) and is stored inverted, as volume builders do. Length as in VolumeOptions.
Result<ByteVector> WrapFiles(const std::vector<ByteVector> &Files, const VolumeOptions &Options);

struct ParsedSection {
  uint8_t Type = 0;
  uint64_t Offset = 0;      // of the section header, from the volume start
  uint32_t HeaderSize = 0;  // 4, or 8 with an extended size
  ByteVector Body;
};

struct ParsedFile {
  Guid Name;
  uint8_t Type = 0;
  uint8_t Attributes = 0;
  uint64_t Offset = 0;  // from the volume start
  uint64_t Size = 0;    // header included
  uint32_t HeaderSize = 0;
  std::vector<ParsedSection> Sections;  // for the file types made of sections
  std::string UiName;                   // the USER_INTERFACE text, if any

  // "file 1 (GUID, Name) at offset 0x68"
  std::string Label;
};

// A file whose State ends the Foundation's file search: neither it nor anything after it
// in the volume is seen.
struct SearchEnd {
  Guid Name;
  std::string UiName;       // the USER_INTERFACE text, if its sections give one
  uint64_t Offset = 0;      // from the volume start
  uint8_t StoredState = 0;  // the byte as it lies in the volume
  uint8_t State = 0;        // erase polarity undone: the bits the rule reads
  std::string Label;        // as ParsedFile's
};

struct ParsedVolume {
  uint64_t Base = 0;
  uint64_t Length = 0;
  uint32_t Attributes = 0;
  uint32_t HeaderLength = 0;
  uint8_t EraseValue = 0xFF;
  bool LargeFiles = false;  // FFS3: a file may have the large-file header
  uint32_t Alignment = 0;
  uint64_t FreeSpaceOffset = 0;  // after the last file (where the search ended, if it did)
  std::vector<ParsedFile> Files;  // the files the Foundation uses; skipped ones left out
  std::optional<SearchEnd> SearchEnded;
};

// The sections of a file's data, which starts at DataOffset in Bytes and ends at End.
// Sections start on 4-byte boundaries counted from FileOffset and fill the data.
Result<std::vector<ParsedSection>> ParseSections(ByteSpan Bytes, uint64_t FileOffset, uint64_t DataOffset,
                                                 uint64_t End);

// Every header, checksum, size, state and alignment of the volume and its files, and the
// section headers of the files made of sections. The first problem is the error.
// Files follow the Foundation's state rule (FoundationStateUse): a skipped file is left
// out, only its size checked (the Foundation uses nothing else of it); a file whose state
// ends the search is recorded in SearchEnded and nothing from it on is read or checked.
Result<ParsedVolume> ParseVolume(ByteSpan Volume, uint64_t Base);

// Whether Bytes hold a volume header's signature where a volume has it: a volume rather
// than an image, before any closer look.
bool HasVolumeSignature(ByteSpan Bytes);

// Each module checked and converted; names and GUIDs unique among themselves and among
// the Existing files of a volume.
Result<std::vector<PreparedPeim>> PrepareAll(const std::vector<PeimModule> &Modules,
                                             const std::vector<ParsedFile> &Existing);

// The prepared modules, placed from Offset on in a volume at Base: pad files where the
// data alignment needs them, each file on the file placement. Writes into Volume, growing
// it where the files need more; Offset ends after the last file.
Result<std::vector<PlacedPeim>> PlaceFiles(const std::vector<PreparedPeim> &Peims, uint64_t Base, uint64_t &Offset,
                                           ByteVector &Volume);

// A PEIM of a parsed volume, as the Foundation sees it.
struct VolumePeim {
  const ParsedFile *File = nullptr;
  std::optional<std::vector<DepexStep>> Depex;  // none: dispatched as soon as it is reached
  ExecutableImage Image;
  uint64_t ImageAddress = 0;  // where the image's first byte lies
  std::string Version;
};

// The PEIMs in volume order: at most one PEI_DEPEX section, well formed; one TE or PE32
// section whose image has been rebased to where it lies and whose virtual base keeps its
// section alignment. The first problem is the error, naming the file.
Result<std::vector<VolumePeim>> ReadPeims(const ParsedVolume &Volume);

// A file a PEI Foundation would look into that this reading does not dispatch: a combined
// PEIM/driver file (type 0x07) or a nested volume (type 0x0B), and why.
struct UndispatchedFile {
  const ParsedFile *File = nullptr;
  std::string Why;
};
std::vector<UndispatchedFile> FilesNotDispatched(const ParsedVolume &Volume);

}  // namespace FirmwareFiles
