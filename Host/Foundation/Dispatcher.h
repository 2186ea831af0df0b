// The order in which the PEI Foundation dispatches the PEIMs of a volume: volume order,
// in passes. A module whose dependency expression is false is left for the next pass;
// passes go on while the last one dispatched something. A module without an expression
// is dispatched as soon as it is reached.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "FwVol.h"
#include "Guid.h"

namespace Foundation {

struct FoundationRun {
  std::vector<size_t> Dispatched;    // indices into the PEIMs, in dispatch order
  std::vector<unsigned> PassOf;      // the pass (from 1) of each dispatched module
  std::vector<size_t> Undispatched;  // in volume order: their expressions never held
  bool Stopped = false;              // Run asked to stop; later modules were not tried
};

// Installed: the PPIs present before the first module. Run dispatches Peims[Index] and
// may add to Installed what the module installs; false stops the whole run.
FoundationRun DispatchInPasses(
    const std::vector<VolumePeim> &Peims, std::vector<FirmwareFiles::Guid> Installed,
    const std::function<bool(size_t Index, std::vector<FirmwareFiles::Guid> &Installed)> &Run);

}  // namespace Foundation
