// The Foundation's walk through a firmware volume: the file-state rule that decides which
// files it uses, passes over or stops at, and the PEIMs it then finds to dispatch. The
// format it reads (the volume and file headers, checksums and sections, and the records
// they give) is FirmwareFiles'.
#pragma once

#include <cstdint>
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
  Use,        // data valid, marked for update
  Skip,       // header construction, header invalid, deleted: passed over by its size
  EndSearch,  // header valid only, any higher bit, or no bit: no later file is seen
};
FileStateUse FoundationStateUse(uint8_t State);
// The highest set bit of State, 0 for none.
uint8_t HighestStateBit(uint8_t State);

// The volume at Base, its files walked as the Foundation walks them: the volume header
// checked, then each file in turn until erased flash or the end. A file that is used is
// checked in full (every header, checksum, size and alignment, and the sections of the
// file types made of sections) and listed in Files; a skipped file is left out, only its
// size checked (the Foundation uses nothing else of it); a file whose state ends the
// search is recorded in SearchEnded and nothing from it on is read or checked. The fill
// after each file, a used pad file's data and the free space stay erased. The first
// problem is the error.
FirmwareFiles::Result<FirmwareFiles::ParsedVolume> WalkVolume(FirmwareFiles::ByteSpan Volume, uint64_t Base);

// A PEIM of a walked volume, as the Foundation sees it.
struct VolumePeim {
  const FirmwareFiles::ParsedFile *File = nullptr;
  std::optional<std::vector<FirmwareFiles::DepexStep>> Depex;  // none: dispatched as soon as it is reached
  FirmwareFiles::ExecutableImage Image;
  uint64_t ImageAddress = 0;  // where the image's first byte lies
  std::string Version;
};

// The PEIMs in volume order: at most one PEI_DEPEX section, well formed; one TE or PE32
// section whose image has been rebased to where it lies and whose virtual base keeps its
// section alignment. The first problem is the error, naming the file.
FirmwareFiles::Result<std::vector<VolumePeim>> ReadPeims(const FirmwareFiles::ParsedVolume &Volume);

// A file a PEI Foundation would look into that this reading does not dispatch: a combined
// PEIM/driver file (type 0x07) or a nested volume (type 0x0B), and why.
struct UndispatchedFile {
  const FirmwareFiles::ParsedFile *File = nullptr;
  std::string Why;
};
std::vector<UndispatchedFile> FilesNotDispatched(const FirmwareFiles::ParsedVolume &Volume);

}  // namespace Foundation
