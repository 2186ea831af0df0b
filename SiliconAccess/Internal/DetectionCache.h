// The library's only mutable state: the two hub-detection caches. Module globals with
// fixed initial values; they live in the image's data, which may be flash, so a store may
// not stick and nothing may rely on it. Host tests reset them between cases.
#pragma once

#include "HubFamily.h"

// A family cache that holds no family: the detection of an unrecognised hub leaves it so.
constexpr UINT32 FamilyCacheUndecided = PchFamilyUnknown;
constexpr UINT32 TableCacheApplies = 1;
constexpr UINT32 TableCacheUndecided = 2;

// The library stores to them only through StoreModuleGlobal, which each platform binding
// provides (ModuleGlobalStore.h): the host's can drop the stores as flash does.
typedef volatile UINT32 DetectionCacheCell;

extern DetectionCacheCell PchFamilyCache;
extern DetectionCacheCell PadGroupTableCache;
