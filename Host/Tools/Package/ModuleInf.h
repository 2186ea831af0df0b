// The as-built module description (INF) a platform build includes for a prebuilt PEIM.
#pragma once

#include <optional>
#include <string>

#include "Ffs.h"
#include "Modules.h"

namespace Package {

// Name.inf for Module, whose files Name.efi and Name.depex lie next to it. Summary and
// Tokens describe the module for its readers; Tokens may be empty for a module this
// project does not describe. Record is the store token record of the module's PE32
// image (as fwpack delivers it): each of Tokens gets a [PatchPcd.IA32] line with the
// number the image carries and the file offset of that UINT32 in the PE32 file.
std::string BuildModuleInf(const FirmwareFiles::PeimModule &Module, const std::string &Summary,
                           std::span<const TokenUse> Tokens, const std::optional<FirmwareFiles::TokenRecord> &Record);

// BoardStrapPkg.dec: the package the descriptions name, declaring the token space and
// the three token numbers as UINT32 PCDs patchable in a module, with their defaults.
std::string BuildTokenPackageDec();

}  // namespace Package
