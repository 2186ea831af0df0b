// The names of UEFI status codes, as the tools print them and board files give them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Common {

// "EFI_SUCCESS", "EFI_UNSUPPORTED", ...; "unknown status" for a value UEFI does not name.
std::string StatusName(uint32_t Status);
// The status a name of StatusName stands for.
std::optional<uint32_t> StatusNamed(const std::string &Name);

}  // namespace Common
