// The hub families a device identifier belongs to, as the simulator names them.
#pragma once

#include <cstdint>
#include <string>

namespace Board {

// "server", "low-power" or "not recognised", from the hub's device identifier. The
// simulator's own list of the identifiers of each family, kept apart from the
// firmware's classifier on purpose: the report states what the board is, not what the
// firmware takes it for.
std::string HubFamilyName(uint16_t DeviceId);

// The identifiers of each family as HubFamilyName knows them, for messages:
// "server 0xA1C0-0xA1CF, 0xA240-0xA24F; low-power 0x9D40-0x9D43, 0x9D46, 0x9D48".
std::string KnownFamiliesText();

// Whether the firmware finds a GPIO group table on this hub (the server family).
bool HasGroupTable(uint16_t DeviceId);

}  // namespace Board
