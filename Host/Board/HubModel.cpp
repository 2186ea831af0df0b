#include "HubModel.h"

#include "HubFamily.h"

namespace Board {

namespace {
uint32_t AllOnes(uint8_t Width) { return Width >= 4 ? 0xFFFFFFFFu : (1u << (8 * Width)) - 1; }
}  // namespace

HubModel::HubModel() {
  for (const PadGroupRecord &Row : PadGroupTable) {
    auto Add = [&](uint32_t Offset, uint32_t Dwords) {
      if (Offset == NoRegister) return;
      for (uint32_t I = 0; I < Dwords; ++I) GpioRegisters_.insert(PortWindowAddress(Row.Port, Offset + 4 * I));
    };
    uint32_t BitDwords = (Row.PadCount + 31) / 32;
    Add(Row.PadOwnershipReg, (Row.PadCount + 7) / 8);
    Add(Row.HostOwnershipReg, BitDwords);
    Add(Row.GpeEnableReg, BitDwords);
    Add(Row.SmiEnableReg, BitDwords);
    Add(Row.NmiEnableReg, BitDwords);
    Add(Row.ConfigLockReg, BitDwords);
    Add(Row.OutputLockReg, BitDwords);
    Add(Row.PadConfigBase, 2 * Row.PadCount);
  }
}

uint32_t HubModel::Register(uint32_t Address) const {
  auto It = Registers_.find(Address);
  return It == Registers_.end() ? 0 : It->second;
}

void HubModel::Flag(const std::string &What, const Access &Entry) {
  Access Unexpected = Entry;
  Unexpected.Expected = false;
  Trace_.Record(Unexpected);
  Violations_.push_back(What + ": " + Describe(Unexpected));
}

bool HubModel::ReadConfig(uint8_t Width, uint32_t Address, uint32_t &Value) {
  if (EcamBase == 0 || Width != 2 || Address != DeviceConfigAddress(0) + HubDeviceIdOffset) {
    return false;
  }
  if (!DeviceIdScript.empty()) {
    Value = DeviceIdScript.front();
    DeviceIdScript.pop_front();
  } else {
    Value = DeviceId;
  }
  return true;
}

uint32_t HubModel::Read(uint8_t Width, uint32_t Address) {
  uint32_t Value = 0;
  if (ReadConfig(Width, Address, Value)) {
    Trace_.Record({Direction::Read, Width, Address, Value});
    return Value;
  }
  if (Width == 4 && IsGpioRegister(Address)) {
    Value = Register(Address);
    Trace_.Record({Direction::Read, Width, Address, Value});
    return Value;
  }
  Value = AllOnes(Width);
  Flag("read of an address the hub does not model", {Direction::Read, Width, Address, Value});
  return Value;
}

void HubModel::Write(uint8_t Width, uint32_t Address, uint32_t Value) {
  Access Entry{Direction::Write, Width, Address, Value};
  if (Width == 4 && IsGpioRegister(Address)) {
    Trace_.Record(Entry);
    Registers_[Address] = Value;
    return;
  }
  Flag("write to an address the hub does not model", Entry);
}

}  // namespace Board
