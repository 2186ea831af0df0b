// Instructions a PEI module has no business executing: system calls, model-specific
// registers, cache invalidation, halting, descriptor tables and control registers belong
// to the Foundation and the processor's own setup, never to a module. The CPU model runs
// some of them as no-ops, so the emulator recognises them by their encoding first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Emulator {

// The mnemonic of the instruction whose bytes start at Bytes (Size of them, prefixes
// included), if it is one of those; nullptr otherwise.
const char *ForbiddenInstruction(const uint8_t *Bytes, size_t Size);

}  // namespace Emulator
