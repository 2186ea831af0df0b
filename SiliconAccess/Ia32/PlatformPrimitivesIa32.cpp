// IA32 binding of the platform primitives for the firmware images.
#include "PlatformPrimitives.h"

UINT16 PhysicalRead16(UINT32 Address) {
  return *reinterpret_cast<volatile const UINT16 *>(static_cast<UINTN>(Address));
}

UINT32 PhysicalRead32(UINT32 Address) {
  return *reinterpret_cast<volatile const UINT32 *>(static_cast<UINTN>(Address));
}

void PhysicalWrite8(UINT32 Address, UINT8 Value) {
  *reinterpret_cast<volatile UINT8 *>(static_cast<UINTN>(Address)) = Value;
}

void PhysicalWrite16(UINT32 Address, UINT16 Value) {
  *reinterpret_cast<volatile UINT16 *>(static_cast<UINTN>(Address)) = Value;
}

void PhysicalWrite32(UINT32 Address, UINT32 Value) {
  *reinterpret_cast<volatile UINT32 *>(static_cast<UINTN>(Address)) = Value;
}

// The PEI Foundation keeps the address of its services-table pointer in the four bytes
// just below the base of the interrupt descriptor table.
const EFI_PEI_SERVICES **GetPeiServices() {
  struct __attribute__((packed)) {
    UINT16 Limit;
    UINT32 Base;
  } Idtr;
  __asm__ __volatile__("sidt %0" : "=m"(Idtr));
  return *reinterpret_cast<const EFI_PEI_SERVICES **const *>(static_cast<UINTN>(Idtr.Base - 4));
}
