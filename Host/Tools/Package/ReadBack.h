// The files fwpack is about to write, read back by the readers a platform's tools and the
// simulator apply, before any of them replaces what is in the output directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ExecutableImage.h"
#include "OutputFiles.h"

namespace Package {

// A module by name, and the store token numbers its images must carry (none: the image
// holds no record).
struct ModuleNumbers {
  std::string Name;
  std::optional<FirmwareFiles::TokenNumbers> Numbers;
};

// Each file by its kind (.depex, .te, .efi, .ffs, .fv; the .inf and .dec are text): the
// first one that does not read back, with why, or an empty string. The volume lies at
// Base and must hold the modules' PEIMs in order, each one the simulator would run. Every
// image (NAME.te, NAME.efi, the one in NAME.ffs and each in the volume) must carry its
// module's token numbers.
std::string ReadBackProblem(const std::vector<OutputFile> &Files, uint64_t Base, const std::vector<ModuleNumbers> &Modules);

}  // namespace Package
