// What fwpack takes from its command line before it packages anything: module names that
// become file names in the output directory, and images the simulator would run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Result.h"

namespace Package {

// A module name becomes NAME.depex, NAME.te, ... in the output directory and the module's
// BASE_NAME: a letter, then letters, digits and underscores, at most this many in all.
constexpr size_t ModuleNameLimit = 64;

// Why Name cannot name a module, or an empty string.
std::string ModuleNameProblem(std::string_view Name);

// Why the image would be refused by the simulator's image checks (the same checks, in
// the same order, that boardsim applies), with the kind boardsim gives that refusal (not
// a PE32 for IA32, not a boot-service driver, cannot run in place), or success.
Common::Status ImageProblem(const std::vector<uint8_t> &Pe32);

}  // namespace Package
