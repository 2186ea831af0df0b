// The hub families as the simulator names them: the library's family records
// (HubFamily.h), which the firmware's detection reads too.
#pragma once

#include <cstdint>
#include <string>

#include "HubFamily.h"

namespace Board {

// "server", "low-power" or "not recognised", from the hub's device identifier.
std::string HubFamilyName(uint16_t DeviceId);

// A family's device identifiers, consecutive ones as a range: "0xA1C0-0xA1CF, 0xA240-0xA24F".
std::string DeviceIdsText(const HubFamilyRecord &Family);

// Every family with its identifiers, for messages:
// "server 0xA1C0-0xA1CF, 0xA240-0xA24F; low-power 0x9D40-0x9D43, 0x9D46, 0x9D48".
std::string KnownFamiliesText();

// Whether the firmware finds a GPIO group table on this hub.
bool HasGroupTable(uint16_t DeviceId);

}  // namespace Board
