// What the engine calls back while an image runs: each instruction (counted, checked
// against the limits, the stubs served), memory it may not reach (RAM mapped on first
// touch, stores into flash, the stack guard), interrupts, I/O ports, and the bus windows
// that take every address that is neither RAM nor flash to the board. The library's own
// header.
#pragma once

#include <vector>

#include <unicorn/unicorn.h>

#include "DispatchRun.h"

namespace Emulator {

// Everything that is neither RAM nor flash goes to the bus, through windows that name
// Owner, the place where every dispatch's Run lives.
bool MapBus(uc_engine *Uc, const Range &Flash, Run *Owner, std::vector<MmioWindow> &Windows);

// The hooks on every instruction, on invalid memory, interrupts and the I/O port
// instructions, each handed R.
bool AddHooks(uc_engine *Uc, Run &R);

}  // namespace Emulator
