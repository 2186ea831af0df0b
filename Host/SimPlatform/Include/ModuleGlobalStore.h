// Host binding: a store to one of the library's module globals, dropped while the
// harness models an image whose data is flash, as the flash would drop it.
#pragma once

#include "PlatformTypes.h"

namespace SimPlatform {
// False unless a harness compares the host build with an image running from flash.
extern bool DropModuleGlobalStores;
}  // namespace SimPlatform

inline void StoreModuleGlobal(volatile UINT32 *Global, UINT32 Value) {
  if (!SimPlatform::DropModuleGlobalStores) *Global = Value;
}
