#include "HubFamily.h"

#include "Internal/DetectionCache.h"
#include "ModuleGlobalStore.h"
#include "PlatformAccess.h"
#include "PlatformPrimitives.h"

DetectionCacheCell PchFamilyCache = {FamilyCacheUndecided};
DetectionCacheCell PadGroupTableCache = {TableCacheUndecided};

// Without configuration space the hub reads as absent, like an empty slot.
//
// Every detection that is not answered from its cache comes here, and in flash, where the
// caches never stick, that is every detection call: flattened, the segment resolution and
// the store lookup under it run without call levels of their own, in instructions and in
// stack.
__attribute__((flatten)) static UINT16 ReadHubDeviceId() {
  UINT32 Hub = HubConfigPointer(0);
  if (Hub == 0) {
    return AbsentDeviceId;
  }
  return PhysicalRead16(Hub + HubDeviceIdOffset);
}

// The first family, from HubFamilies[Index] on, that claims DeviceId; unknown when none does.
template <UINT32 Index = 0>
__attribute__((always_inline)) static PchFamily FamilyOfDeviceId(UINT16 DeviceId) {
  if constexpr (Index == HubFamilyCount) {
    return PchFamilyUnknown;
  } else {
    // The family's value as a constant of the code: never loaded from the record.
    constexpr PchFamily Family = HubFamilies[Index].Family;
    return IsFamilyDeviceId(HubFamilies[Index], DeviceId) ? Family : FamilyOfDeviceId<Index + 1>(DeviceId);
  }
}

PchFamily GetPchFamily() {
  UINT32 Cached = PchFamilyCache;
  if (Cached != FamilyCacheUndecided) {
    return Cached;
  }
  PchFamily Family = FamilyOfDeviceId(ReadHubDeviceId());
  StoreModuleGlobal(&PchFamilyCache, Family);
  return Family;
}

// Inlined into its callers: every pad operation fetches the table, so a call level here
// is paid several times per pad, and the count then stays in a register.
__attribute__((always_inline)) const PadGroupRecord *GetPadGroupTable(UINT32 *Count) {
  // Decided here from the device identifier itself, independently of GetPchFamily. The
  // decision is taken from the fresh read, not from the cache, so a store that the flash
  // ignores changes nothing.
  if (PadGroupTableCache != TableCacheApplies) {
    if (!IsFamilyDeviceId(ServerFamily, ReadHubDeviceId())) {
      StoreModuleGlobal(&PadGroupTableCache, TableCacheUndecided);
      *Count = 0;
      return nullptr;
    }
    StoreModuleGlobal(&PadGroupTableCache, TableCacheApplies);
  }
  *Count = ServerFamily.GroupCount;
  return ServerFamily.Groups;
}

BOOLEAN IsPadIdValid(PadId Pad) {
  PchFamily Family = GetPchFamily();
  UINT32 Tag = PadFamilyTag(Pad);
  // The records' figures as constants of the code, one test per family in table order.
  static_assert(HubFamilyCount == 2, "a test per family record");
  constexpr HubFamilyRecord First = HubFamilies[0];
  constexpr HubFamilyRecord Second = HubFamilies[1];
  if (Family == First.Family) {
    return Tag == First.PadTag;
  }
  if (Family == Second.Family) {
    return Tag == Second.PadTag;
  }
  return FALSE;
}

BOOLEAN IsServerFamily() { return GetPchFamily() == ServerFamily.Family; }
