// Names a physical address for a person: a port-window address as port, group(s), pad and
// register ("port 0x11 group 6 pad 12 DW0"), a configuration-space address as bus, device,
// function and register; and, for a write that follows a read of the same register, the
// fields that changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "GroupRegisters.h"

namespace Simulation {

// Where an access lands, as fields for scripts. Absent facts are empty.
struct AccessLocation {
  std::string Space;                                            // "port window", "configuration space" or "elsewhere"
  std::optional<uint32_t> Port, Group, Pad, FirstPad, LastPad;  // a pad's field: FirstPad..LastPad
  std::string Register;                                         // "HostOwnership", "DW0", "device identifier", ...
  std::optional<GroupRegister> Kind;  // a GPIO register: its kind (the first group's, where groups share the dword)
  std::optional<uint32_t> Dword;      // the dword of a multi-dword GPIO register
  std::optional<uint32_t> Function, Offset;  // bus 0 device 31, in configuration space
};

class TraceDecoder {
 public:
  // ConfigBase: where the hub decodes bus 0 (0: nowhere).
  explicit TraceDecoder(uint32_t ConfigBase) : ConfigBase_(ConfigBase) {}

  // What the access of Width bytes at Address reaches; never empty.
  std::string Describe(uint32_t Address, uint8_t Width) const;

  // What a write of After to Address changed against the Before the register read:
  // "unchanged", or the changed fields ("pad 12 set", "TX disable 0 -> 1", "bit 5 set").
  std::string Change(uint32_t Address, uint8_t Width, uint32_t Before, uint32_t After) const;

  // What a value of a GPIO register dword says, pad by pad: for a 1-bit-per-pad register
  // the pads whose bits are set ("pads 12-16 set", "no pad set"), for an ownership dword
  // each slot's owner ("pads 8-14 host, pad 15 agent 1"), for DW0 and DW1 every named
  // field. Empty for any other address or width.
  std::string Value(uint32_t Address, uint8_t Width, uint32_t Value) const;

  // The same place as Describe, as fields. Where two groups share the dword, the group
  // and pads are left empty.
  AccessLocation Locate(uint32_t Address) const;

 private:
  uint32_t ConfigBase_;
};

}  // namespace Simulation
