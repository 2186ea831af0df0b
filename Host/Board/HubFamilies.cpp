#include "HubFamilies.h"

#include <cstdint>

namespace Board {

std::string KnownFamiliesText() { return "server 0xA1C0-0xA1CF, 0xA240-0xA24F; low-power 0x9D40-0x9D43, 0x9D46, 0x9D48"; }

std::string HubFamilyName(uint16_t DeviceId) {
  if ((DeviceId >= 0xA1C0 && DeviceId <= 0xA1CF) || (DeviceId >= 0xA240 && DeviceId <= 0xA24F)) return "server";
  for (uint16_t LowPower : {0x9D40, 0x9D41, 0x9D42, 0x9D43, 0x9D46, 0x9D48}) {
    if (DeviceId == LowPower) return "low-power";
  }
  return "not recognised";
}

bool HasGroupTable(uint16_t DeviceId) { return HubFamilyName(DeviceId) == "server"; }

}  // namespace Board
