/*
 * Turns the library's hub family records into names and identifier lists for messages, and tells
 * whether a hub's family has a group table.
 */
#include "HubFamilies.h"

#include "Hex.h"

namespace Board {

std::string HubFamilyName(uint16_t DeviceId) { return HubFamilyOf(DeviceId).Name; }

std::string DeviceIdsText(const HubFamilyRecord &Family) {
  std::string Text;
  // Id is wider than 16 bits so that the loop can pass 0xFFFF and end.
  for (uint32_t Id = 0; Id <= 0xFFFF; ++Id) {
    if (!IsFamilyDeviceId(Family, static_cast<uint16_t>(Id))) continue;
    uint32_t Last = Id;
    while (Last < 0xFFFF && IsFamilyDeviceId(Family, static_cast<uint16_t>(Last + 1))) ++Last;
    Text += (Text.empty() ? "" : ", ") + Common::Hex(Id, 4) + (Last == Id ? "" : "-" + Common::Hex(Last, 4));
    // The loop's increment then resumes after the run: 0x9D40 to 0x9D43 prints once, and the scan
    // goes on at 0x9D44.
    Id = Last;
  }
  return Text;
}

std::string KnownFamiliesText() {
  std::string Text;
  for (const HubFamilyRecord &Family : HubFamilies) {
    Text += (Text.empty() ? "" : "; ") + std::string(Family.Name) + " " + DeviceIdsText(Family);
  }
  return Text;
}

bool HasGroupTable(uint16_t DeviceId) { return HubFamilyOf(DeviceId).Groups != nullptr; }

}  // namespace Board
