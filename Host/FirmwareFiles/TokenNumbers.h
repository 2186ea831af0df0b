// The configuration store's token numbers an image calls the store with, by meaning: the
// numbers of its StoreTokenNumbers record (SiliconAccess/Include/StoreTokenNumbers.h)
// without the signature. The defaults are the numbers the images are built with.
#pragma once

#include <cstdint>

#include "PlatformAccess.h"

namespace FirmwareFiles {

struct TokenNumbers {
  uint32_t BoardId = TokenBoardId;
  uint32_t PcieBase = TokenPcieBase;
  uint32_t SegmentTable = TokenSegmentTable;

  bool operator==(const TokenNumbers &Other) const = default;
};

}  // namespace FirmwareFiles
