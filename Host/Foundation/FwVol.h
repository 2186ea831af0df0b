// The Foundation's walk through a firmware volume: the file-state rule that decides which
// files it uses, steps into, passes over or stops at, and the PEIMs it then finds to
// dispatch, in the volumes inside too. The rule itself is written out once, in
// docs/simulator.md ("Which files the Foundation reads"). The format it reads (the volume
// and file headers, checksums and sections, and the records they give) is FirmwareFiles'.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Depex.h"
#include "ExecutableImage.h"
#include "Result.h"
#include "Volume.h"

namespace Foundation {

// What the Foundation's file search does with a file: its highest set State bit (erase
// polarity undone) decides.
enum class FileStateUse {
  Use,             // data valid, marked for update: a file it can use, once its checksums hold
  StepOverHeader,  // header construction, header invalid: the next header is read right after this one
  SkipBySize,      // deleted: passed over by its size
  EndSearch,       // header valid only, any higher bit, or no bit: no later file is seen
};
FileStateUse FoundationStateUse(uint8_t State);
// The highest set bit of State, 0 for none.
uint8_t HighestStateBit(uint8_t State);

// The volume at Base, its files walked as the Foundation walks them: the volume header
// checked, then each file in turn while a whole file header lies before the volume's last
// 24 bytes. A file it uses is checked in full (every header, size and alignment, and the
// sections of the file types made of sections) and listed in Files; a file whose State
// ends the search, or a used one whose header or data checksum fails, is recorded in
// SearchEnded and nothing from it on is read. Where the Foundation itself would loop (a
// file it moves on from by a size of 0) or read outside the volume (a file whose size
// runs past its end), that is the error, and the walk stops there. The fill after each
// used file and the free space stay erased. The first problem is the error.
FirmwareFiles::Result<FirmwareFiles::ParsedVolume> WalkVolume(FirmwareFiles::ByteSpan Volume, uint64_t Base);

// The sections of a file as the Foundation's section search meets them: in file order,
// the sections inside a GUID-defined section whose attributes leave PROCESSING_REQUIRED
// clear in its place, read directly. Sections inside a GUID-defined section that needs
// processing are not reached here; Hidden says whether there was one.
struct FoundSections {
  std::vector<FirmwareFiles::ParsedSection> Sections;
  bool Hidden = false;
};
FirmwareFiles::Result<FoundSections> SectionsAsFound(const FirmwareFiles::ParsedFile &File);

// The first volume-image section of a volume file, as the section search finds it.
std::optional<FirmwareFiles::ParsedSection> VolumeSectionOf(const FirmwareFiles::ParsedFile &File);

// How deep GUID-defined sections and volumes inside volume files are followed: each is
// smaller than the one that holds it, so the nesting ends anyway; this keeps a crafted
// one from taking the stack.
inline constexpr unsigned VolumeNestingLimit = 8;

// A PEIM of a walked volume, as the Foundation sees it.
struct VolumePeim {
  const FirmwareFiles::ParsedFile *File = nullptr;
  std::optional<std::vector<FirmwareFiles::DepexStep>> Depex;  // none: dispatched as soon as it is reached
  FirmwareFiles::ExecutableImage Image;
  uint64_t ImageAddress = 0;  // where the image's first byte lies
  std::string Version;
  // For a PEIM of a volume inside a volume file: that volume, which File lies in, and
  // "volume file 2 (GUID) at offset 0x68" of the volume that holds it.
  std::shared_ptr<const FirmwareFiles::ParsedVolume> Inner;
  std::string InVolumeFile;
};

// The PEIMs in the order the Foundation's dispatcher meets them: the PEIM (0x06) and
// combined PEIM/driver (0x08) files of the volume in volume order, then, for each volume
// file (0x0B) in turn, the PEIMs of the volume in its first volume-image section, the
// same way (the Foundation adds such a volume to its list when it reaches the file, and
// the volumes inside it at once). A second volume file of one name is not processed
// again. Each PEIM: at most one PEI_DEPEX section, well formed; one TE or PE32 section
// whose image reads, with relocations a rebase could apply (RelocationProblem), has been
// rebased to where it lies and whose virtual base keeps its section alignment. A PEIM
// whose image lies in a GUID-defined section that needs processing is left out (see
// FilesNotDispatched). The first problem is the error, naming the file.
FirmwareFiles::Result<std::vector<VolumePeim>> ReadPeims(const FirmwareFiles::ParsedVolume &Volume);

// A file of the volume that a PEI Foundation passes over and a reader may look for, and
// why: a DXE driver (type 0x07), a PEIM whose image lies in a GUID-defined section that
// needs processing (this reading extracts none), or a volume file in whose volume the
// file search ends early (the files from there on are never seen).
struct UndispatchedFile {
  const FirmwareFiles::ParsedFile *File = nullptr;
  std::string Why;
};
std::vector<UndispatchedFile> FilesNotDispatched(const FirmwareFiles::ParsedVolume &Volume);

// The base a volume was built for, from its first PEIM's image (or, without one, from a
// volume inside a volume file): an image rebased to run in place says where it lies.
// None when no PEIM's image reads.
std::optional<uint64_t> VolumeBaseFromImages(FirmwareFiles::ByteSpan Volume);

}  // namespace Foundation
