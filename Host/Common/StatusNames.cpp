/*
 * One table pairs 32-bit status values with their names, and both lookups scan it, so an entry
 * added there serves both directions.
 */
#include "StatusNames.h"

namespace Common {

namespace {

struct NamedStatus {
  uint32_t Value;
  const char *Name;
};

// Errors carry the top bit: 0x80000003 is error 3. Values and names must stay unique, since the
// first match wins.
constexpr NamedStatus StatusNames[] = {
    {0x00000000, "EFI_SUCCESS"},          {0x80000001, "EFI_LOAD_ERROR"},      {0x80000002, "EFI_INVALID_PARAMETER"},
    {0x80000003, "EFI_UNSUPPORTED"},      {0x80000004, "EFI_BAD_BUFFER_SIZE"}, {0x80000005, "EFI_BUFFER_TOO_SMALL"},
    {0x80000006, "EFI_NOT_READY"},        {0x80000007, "EFI_DEVICE_ERROR"},    {0x80000008, "EFI_WRITE_PROTECTED"},
    {0x80000009, "EFI_OUT_OF_RESOURCES"}, {0x8000000E, "EFI_NOT_FOUND"},
};

}  // namespace

std::string StatusName(uint32_t Status) {
  for (const NamedStatus &Known : StatusNames) {
    if (Known.Value == Status) return Known.Name;
  }
  // Not a table name, so StatusNamed does not accept it back.
  return "unknown status";
}

std::optional<uint32_t> StatusNamed(const std::string &Name) {
  for (const NamedStatus &Known : StatusNames) {
    // Compares the whole text, case included.
    if (Name == Known.Name) return Known.Value;
  }
  // Empty rather than 0, which is EFI_SUCCESS.
  return std::nullopt;
}

}  // namespace Common
