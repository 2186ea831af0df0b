// The files fwpack is about to write, read back by the readers a platform's tools and the
// simulator apply, before any of them replaces what is in the output directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OutputFiles.h"

namespace Package {

using Tools::OutputFile;

// Each file by its kind (.depex, .te, .efi, .ffs, .fv; the .inf is text): the first one
// that does not read back, with why, or an empty string. The volume lies at Base and must
// hold ModuleCount PEIMs that the simulator would run.
std::string ReadBackProblem(const std::vector<OutputFile> &Files, uint64_t Base, size_t ModuleCount);

}  // namespace Package
