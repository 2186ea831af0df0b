// IA32 binding: a store to one of the library's module globals is an ordinary store.
// The image runs in place, so where its data is flash the store does not stick.
#pragma once

#include "PlatformTypes.h"

__attribute__((always_inline)) inline void StoreModuleGlobal(volatile UINT32 *Global, UINT32 Value) { *Global = Value; }
