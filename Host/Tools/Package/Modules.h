// The PEI modules this project delivers: their file GUIDs (chosen once; a platform's
// flash description names the files by them, so they never change), what they do, and
// the configuration-store tokens they use.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "Guid.h"
#include "PlatformAccess.h"

namespace Package {

enum class TokenAccess { Read, ReadWrite };

struct TokenUse {
  uint32_t Number;
  const char *Type;   // as the store declares it: UINT8, UINT64, VOID*
  const char *Call;   // the store calls that reach it
  TokenAccess Access;
  const char *Meaning;
};

struct ModuleDescription {
  const char *Name;
  FirmwareFiles::Guid FileGuid;
  const char *Summary;
  std::span<const TokenUse> Tokens;
};

// Token numbers are the library's own (PlatformAccess.h); the packaging tests state them
// as literals.
// The tokens the silicon access library reads to find configuration space; every
// module that reaches the hub reads them.
inline constexpr TokenUse ConfigurationSpaceTokens[] = {
    {TokenSegmentTable, "VOID*", "GetPtr", TokenAccess::Read,
     "the platform segment table; entry 0 holds the configuration base.\n"
     "A null pointer or a table of Length 0 is no table: the default\n"
     "table's base 0x80000000 is used and token 0x05 is never read"},
    {TokenPcieBase, "UINT64", "Get64", TokenAccess::Read,
     "PCI Express configuration base (its low 32 bits), read only when\n"
     "the token 0x06 table is present and its entry 0 gives base 0\n"
     "(0 itself, a Length too short to hold entry 0, or above 4 GiB)"},
};

inline constexpr TokenUse StrapReaderTokens[] = {
    {TokenBoardId, "UINT8", "Get8, Set8", TokenAccess::ReadWrite, "board identifier: read, published while it holds 0"},
    ConfigurationSpaceTokens[0],
    ConfigurationSpaceTokens[1],
};

inline constexpr ModuleDescription Modules[] = {
    {"StrapReader", FirmwareFiles::GuidFromText("94BCFDBD-15B6-4DD8-ABA2-539FD2570D69"),
     "reads the board identifier from six strap pads of the hub and publishes it", StrapReaderTokens},
    {"PadArm", FirmwareFiles::GuidFromText("7630C78D-F0DC-4A17-A82B-C5AE9E6DA1D2"),
     "sets the NMI-enable bit of pad 0 of GPIO group 3", ConfigurationSpaceTokens},
};

inline const ModuleDescription *FindModule(std::string_view Name) {
  for (const ModuleDescription &Module : Modules) {
    if (Name == Module.Name) return &Module;
  }
  return nullptr;
}

}  // namespace Package
