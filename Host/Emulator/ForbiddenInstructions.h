// Instructions a PEI module has no business executing: system calls, model-specific
// registers, cache invalidation, halting, descriptor tables and control registers belong
// to the Foundation and the processor's own setup, never to a module. The CPU model runs
// some of them as no-ops, so the emulator recognises them by their encoding first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Emulator {

// The mnemonic of the instruction whose bytes start at Bytes (Size of them, prefixes
// included), if it is one of those; nullptr otherwise.
const char *ForbiddenInstruction(const uint8_t *Bytes, size_t Size);

// Every offset in Bytes where a far jmp or call with a register operand (FF /3 or FF /5,
// mod 3, prefixes included) could start: an invalid encoding that the CPU model cannot
// translate (it ends the whole process instead of raising the invalid-opcode fault), so
// the emulator must stop before translating one. Ascending.
std::vector<size_t> UntranslatableInstructionStarts(const uint8_t *Bytes, size_t Size);

}  // namespace Emulator
