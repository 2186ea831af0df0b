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

static BOOLEAN IsServerDeviceId(UINT16 DeviceId) {
  return (DeviceId & 0xFFF0) == 0xA1C0 || (DeviceId & 0xFFF0) == 0xA240;
}

static BOOLEAN IsLowPowerDeviceId(UINT16 DeviceId) {
  switch (DeviceId) {
    case 0x9D40:
    case 0x9D41:
    case 0x9D42:
    case 0x9D43:
    case 0x9D46:
    case 0x9D48:
      return TRUE;
    default:
      return FALSE;
  }
}

PchFamily GetPchFamily() {
  UINT32 Cached = PchFamilyCache;
  if (Cached != FamilyCacheUndecided) {
    return Cached;
  }
  UINT16 DeviceId = ReadHubDeviceId();
  PchFamily Family = IsServerDeviceId(DeviceId)     ? PchFamilyServer
                     : IsLowPowerDeviceId(DeviceId) ? PchFamilyLowPower
                                                    : PchFamilyUnknown;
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
    if (!IsServerDeviceId(ReadHubDeviceId())) {
      StoreModuleGlobal(&PadGroupTableCache, TableCacheUndecided);
      *Count = 0;
      return nullptr;
    }
    StoreModuleGlobal(&PadGroupTableCache, TableCacheApplies);
  }
  *Count = PadGroupCount;
  return PadGroupTable;
}

BOOLEAN IsPadIdValid(PadId Pad) {
  PchFamily Family = GetPchFamily();
  UINT32 Tag = PadFamilyTag(Pad);
  if (Family == PchFamilyServer) {
    return Tag == 1;
  }
  if (Family == PchFamilyLowPower) {
    return Tag == 2;
  }
  return FALSE;
}

BOOLEAN IsServerFamily() { return GetPchFamily() == PchFamilyServer; }
