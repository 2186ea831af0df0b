// PEI firmware volumes: FFS2 file system, erase polarity (erased flash reads 0xFF), files
// on 8-byte boundaries with pad files where a file's data alignment needs them, a header
// checksum, and a flash base address the images are rebased to. Also the reading side:
// the volume header and each file's header, checksums and sections checked, naming the
// file and the check that failed; which files are read is the Foundation's walk
// (Foundation::WalkVolume).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Bytes.h"
#include "ExecutableImage.h"
#include "Ffs.h"
#include "FlashBase.h"
#include "Guid.h"
#include "Result.h"

namespace FirmwareFiles {

constexpr uint32_t VolumeHeaderLength = 0x48;     // with one block-map entry and its terminator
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

// A file whose State ends the Foundation's file search (Foundation::WalkVolume): neither
// it nor anything after it in the volume is seen.
struct SearchEnd {
  Guid Name;
  std::string UiName;       // the USER_INTERFACE text, if its sections give one
  uint64_t Offset = 0;      // from the volume start
  uint8_t StoredState = 0;  // the byte as it lies in the volume
  uint8_t State = 0;        // erase polarity undone: the bits the rule reads
  std::string Label;        // as ParsedFile's
  std::string Cause;        // empty: its State; else what else ended it ("is data valid but its header checksum ...")
};

struct ParsedVolume {
  uint64_t Base = 0;
  uint64_t Length = 0;
  uint32_t Attributes = 0;
  uint32_t HeaderLength = 0;
  uint32_t ExtHeaderOffset = 0;  // 0: none
  uint8_t EraseValue = 0xFF;
  bool LargeFiles = false;  // FFS3: a file may have the large-file header
  uint32_t Alignment = 0;
  // What the Foundation's walk finds (Foundation::WalkVolume); the header alone leaves
  // no files, and the free space from the first file's place on: after the extended
  // header where there is one, else after the header, on the file placement.
  uint64_t FreeSpaceOffset = 0;   // after the last file (where the search ended, if it did)
  std::vector<ParsedFile> Files;  // the files the Foundation uses; those it steps or passes over left out
  std::optional<SearchEnd> SearchEnded;
};

// Volume with the modules added after its last file, in its free space; Parsed is Volume
// as the Foundation walks it (Foundation::WalkVolume), at the base the volume is built
// for. NewLength, if given, grows a volume with a single block-map entry first. Its
// alignment attribute is raised if the new files need more. Refused for a volume whose
// file search ends early: the Foundation would never reach the new files.
Result<BuiltVolume> AppendPeimFiles(ByteSpan Volume, const ParsedVolume &Parsed, const std::vector<PeimModule> &Modules,
                                    std::optional<uint64_t> NewLength = std::nullopt);

// The sections of a file's data, which starts at DataOffset in Bytes and ends at End.
// Sections start on 4-byte boundaries counted from FileOffset and fill the data.
Result<std::vector<ParsedSection>> ParseSections(ByteSpan Bytes, uint64_t FileOffset, uint64_t DataOffset,
                                                 uint64_t End);

// The volume header: signature, file system, revision, header length and checksum, the
// length against the bytes given, the block map, the extended header's offset, the
// attributes, and that the volume at Base ends below 4 GiB. The first problem is the
// error. No file is read.
Result<ParsedVolume> ParseVolumeHeader(ByteSpan Volume, uint64_t Base);

// The file at Offset of a volume with that Header, as far as it is read before its State
// decides its use: name, type, attributes, size (the large-file header only in FFS3).
// Its sections, if its size fits and its type is made of them, are read for the
// USER_INTERFACE name in its label ("file Index (GUID, Name) at offset ..."), and kept if
// they read; their problems count in CheckFile. The first problem is the error.
Result<ParsedFile> ReadFileHeader(ByteSpan Volume, const ParsedVolume &Header, uint64_t Offset, size_t Index);

// "header checksum ... is invalid" or "data checksum ... is invalid", or empty: the
// file's checksums as the Foundation's search checks them. The data checksum is read only
// when the file's size fits the volume.
std::string FileChecksumProblem(ByteSpan Volume, const ParsedVolume &Header, const ParsedFile &File);

// "size ... does not fit the volume", or empty: the file's size holds its header and ends
// inside the volume.
std::string FileSizeProblem(const ParsedFile &File, const ParsedVolume &Header);

// The rest of a file that is used, after ReadFileHeader: header checksum, size, data
// checksum, data alignment (its own and the volume's), and its sections. The first
// problem is the error, naming the file.
Result<ParsedFile> CheckFile(ByteSpan Volume, const ParsedVolume &Header, ParsedFile File);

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

}  // namespace FirmwareFiles
