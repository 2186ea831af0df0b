// The seam between the library and the machine. These are the only functions that touch
// the platform; the firmware images link the IA32 binding, host tests a simulated one.
//
// Each physical access is exactly one bus cycle of the named width at the given 32-bit
// physical address, in program order: never merged, widened, split or cached.
#pragma once

#include "PlatformTypes.h"

UINT16 PhysicalRead16(UINT32 Address);
UINT32 PhysicalRead32(UINT32 Address);
void PhysicalWrite8(UINT32 Address, UINT8 Value);
void PhysicalWrite16(UINT32 Address, UINT16 Value);
void PhysicalWrite32(UINT32 Address, UINT32 Value);

// The address of the PEI Foundation's services-table pointer, or NULL if the platform has
// none to give.
const EFI_PEI_SERVICES **GetPeiServices();
