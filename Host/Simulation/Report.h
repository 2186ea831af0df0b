// The result of a run, for a person (text) or for a script (one JSON document). Both are
// built whole in memory and hold the same facts.
#pragma once

#include <cstdint>
#include <string>

#include "Simulation.h"

namespace Tools {

struct BoardSummary {
  std::string Name;
  std::string Source;  // the board file, or "built in"
  uint16_t DeviceId = 0;
  uint32_t ConfigBase = 0;
  bool FlashIgnoresStores = true;
};

// "EFI_SUCCESS", "EFI_UNSUPPORTED", ...; "unknown status" for a value UEFI does not name.
std::string StatusName(uint32_t Status);

// "server", "low-power" or "not recognised", from the hub's device identifier. The
// simulator's own list of the identifiers of each family, kept apart from the
// firmware's classifier on purpose: the report states what the board is, not what the
// firmware takes it for.
std::string HubFamilyName(uint16_t DeviceId);

// Quiet: the summary only (no accesses or store calls).
std::string TextReport(const BoardSummary &Board, const SimulationRecord &Record, bool Quiet);
std::string JsonReport(const BoardSummary &Board, const SimulationRecord &Record, bool Quiet);

}  // namespace Tools
