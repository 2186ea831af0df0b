// The rules the hub holds every write in its port window to, whoever makes it: which
// registers software may write at all, and which pads it must leave alone. The hub model
// applies them to every write and reports a broken rule through Violations().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Access.h"
#include "RegisterMap.h"
#include "Violation.h"

namespace Board {

class HubModel;

// A port-window dword of the shipped group table that an operation of the system may
// touch: every register whose descriptor does not say Untouched.
struct WindowRegister {
  uint32_t Address;
  GroupRegister Kind;
  uint32_t Group;     // row of the group table
  uint32_t FirstPad;  // the pad of bit 0 (or slot 0); for DW0/DW1 the pad itself
};

// Every such dword, by address.
const std::vector<WindowRegister> &WindowRegisters();
const WindowRegister *FindWindowRegister(uint32_t Address);

// Whether software may have the pad's configuration, host-ownership bit and GPE-enable
// bit changed: it is host-owned (ownership slot's low two bits 0) and its configuration
// is not locked, as the hub's registers stand now.
bool PadWritable(const HubModel &Hub, uint32_t Group, uint32_t Pad);

// The rules the software write Entry to a port-window register breaks, given the hub's
// registers as they stand before the write; empty when it breaks none. The lock-register
// rule is the hub's own (the write is lost there) and is not repeated here.
std::vector<Violation> WindowWriteProblems(const HubModel &Hub, const WindowRegister &Register, const Access &Entry);

}  // namespace Board
