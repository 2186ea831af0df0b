// PEIM files inserted into an existing PEI volume in front of one of its files. The files
// from there on move back by a multiple of the volume's alignment, and every image in them
// is rebased through its relocations by the same amount, so that everything keeps its
// alignment and every image still runs in place where it now lies.
#pragma once

#include <string>
#include <vector>

#include "Volume.h"

namespace Ovmf {

struct InsertedFile {
  std::string Name;
  FirmwareFiles::PlacedPeim Placed;
};

struct InsertedFiles {
  FirmwareFiles::ByteVector Volume;
  std::vector<InsertedFile> Files;  // the new files, in volume order
  uint64_t Shift = 0;               // how far the files behind them moved
};

// The modules go right after the last file (pad files aside) in front of the file named
// Before. Refused: no such file, new files that need more alignment than the volume has,
// an image behind them that cannot be rebased, or no room left in the volume.
FirmwareFiles::Result<InsertedFiles> InsertPeimFiles(FirmwareFiles::ByteSpan Volume, uint64_t Base,
                                                     const FirmwareFiles::Guid &Before,
                                                     const std::vector<FirmwareFiles::PeimModule> &Modules);

}  // namespace Ovmf
