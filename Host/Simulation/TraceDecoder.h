// Names a physical address for a person: a port-window address as port, group(s), pad and
// register ("port 0x11 group 6 pad 12 DW0"), a configuration-space address as bus, device,
// function and register; and, for a write that follows a read of the same register, the
// fields that changed.
#pragma once

#include <cstdint>
#include <string>

namespace Tools {

class TraceDecoder {
 public:
  // ConfigBase: where the hub decodes bus 0 (0: nowhere).
  explicit TraceDecoder(uint32_t ConfigBase) : ConfigBase_(ConfigBase) {}

  // What the access of Width bytes at Address reaches; never empty.
  std::string Describe(uint32_t Address, uint8_t Width) const;

  // What a write of After to Address changed against the Before the register read:
  // "unchanged", or the changed fields ("pad 12 set", "TX disable 0 -> 1", "bit 5 set").
  std::string Change(uint32_t Address, uint8_t Width, uint32_t Before, uint32_t After) const;

 private:
  uint32_t ConfigBase_;
};

}  // namespace Tools
