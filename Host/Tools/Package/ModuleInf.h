// The as-built module description (INF) a platform build includes for a prebuilt PEIM.
#pragma once

#include <string>

#include "Ffs.h"
#include "Modules.h"

namespace Package {

// Name.inf for Module, whose files Name.te (or Name.efi for the PE32 form) and
// Name.depex lie next to it. Summary and Tokens describe the module for its readers;
// Tokens may be empty for a module this project does not describe.
std::string BuildModuleInf(const FirmwareFiles::PeimModule &Module, const std::string &Summary,
                           std::span<const TokenUse> Tokens);

}  // namespace Package
