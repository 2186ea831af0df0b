// The firmware image the comparison with the real Foundation boots: QEMU's IA32 firmware
// with each crafted volume in a volume file of its own at the end of its PEI volume, and
// the closing case's after them. The Foundation adds each such volume to its list when it
// reaches the file and dispatches its PEIMs in turn.
#pragma once

#include <vector>

#include "CraftedVolumes.h"

namespace Ovmf {

FirmwareFiles::Result<FirmwareFiles::ByteVector> BuildCraftedImage(const std::vector<CraftedCase> &Cases);

}  // namespace Ovmf
