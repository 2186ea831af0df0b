// A simulated platform controller hub: the configuration space of bus 0, device 31 and
// the GPIO registers in the port window, as a sparse register file. Every access is
// traced; one the hub does not model is traced as unexpected, answered with all ones,
// and reported by Violations(), never a crash.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Access.h"

namespace Board {

class HubModel : public Bus {
 public:
  HubModel();

  // Device identification (function 0, offset 2). DeviceIdScript answers successive reads
  // first; DeviceId answers once it is empty.
  uint16_t DeviceId = 0xA1C1;
  std::deque<uint16_t> DeviceIdScript;

  // Where bus 0 of segment 0 lies; 0 means the hub answers at no configuration address.
  uint32_t EcamBase = 0x80000000;

  uint32_t DeviceConfigAddress(uint32_t Function) const { return EcamBase + ((0xF8u | Function) << 12); }

  // Port-window registers by physical address. Unset registers read 0.
  void SetRegister(uint32_t Address, uint32_t Value) { Registers_[Address] = Value; }
  uint32_t Register(uint32_t Address) const;
  bool IsGpioRegister(uint32_t Address) const { return GpioRegisters_.count(Address) != 0; }

  uint32_t Read(uint8_t Width, uint32_t Address) override;
  void Write(uint8_t Width, uint32_t Address, uint32_t Value) override;

  const Trace &GetTrace() const { return Trace_; }
  void ClearTrace() { Trace_.Clear(); }
  const std::vector<std::string> &Violations() const { return Violations_; }

 private:
  bool ReadConfig(uint8_t Width, uint32_t Address, uint32_t &Value);
  void Flag(const std::string &What, const Access &Entry);

  std::map<uint32_t, uint32_t> Registers_;
  std::set<uint32_t> GpioRegisters_;  // every port-window dword an operation may use
  Trace Trace_;
  std::vector<std::string> Violations_;
};

}  // namespace Board
