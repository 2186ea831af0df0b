// The Foundation's evaluation of a module's dependency expression: postfix, over "is this
// PPI installed", on a stack as deep as the reader allows (FirmwareFiles::DepexStackLimit).
#pragma once

#include <functional>
#include <vector>

#include "Depex.h"

namespace Foundation {

// The value of a parsed expression, asking IsInstalled for each pushed PPI.
bool EvaluateDepex(const std::vector<FirmwareFiles::DepexStep> &Steps,
                   const std::function<bool(const FirmwareFiles::Guid &)> &IsInstalled);

}  // namespace Foundation
