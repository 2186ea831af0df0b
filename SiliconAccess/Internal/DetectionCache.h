// The library's only mutable state: the two hub-detection caches. Module globals with
// fixed initial values; they live in the image's data, which may be flash, so a store may
// not stick and nothing may rely on it. Host tests reset them between cases.
#pragma once

#include "PlatformTypes.h"

constexpr UINT32 FamilyCacheUndecided = 3;  // = PchFamilyUnknown
constexpr UINT32 TableCacheApplies = 1;
constexpr UINT32 TableCacheUndecided = 2;

#ifdef HOST_FLASH_MODEL
// Host builds that are compared with an image running from flash (build option
// HOST_FLASH_MODEL): while FlashDropsStores is set the cells lose their stores, as flash
// does, so that the host build's traffic is the image's.
extern bool FlashDropsStores;
struct DetectionCacheCell {
  volatile UINT32 Value;
  operator UINT32() const { return Value; }
  DetectionCacheCell &operator=(UINT32 Stored) {
    if (!FlashDropsStores) Value = Stored;
    return *this;
  }
};
#else
typedef volatile UINT32 DetectionCacheCell;
#endif

extern DetectionCacheCell PchFamilyCache;
extern DetectionCacheCell PadGroupTableCache;
