// The board a run ran on, as its report names it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Simulation {

struct BoardSummary {
  std::string Name;
  std::string Source;       // the board file, or "built in"
  std::string Description;  // the board file's description key
  uint16_t DeviceId = 0;
  uint32_t ConfigBase = 0;
  uint32_t ConfigBaseStep = 0;  // the step of the firmware's base rule that gave it (1-4)
  std::string ConfigBaseRule;   // why that step applied
  bool FlashIgnoresStores = true;
  std::vector<std::string> Warnings;  // the board file's (BoardDescription::Warnings)
};

}  // namespace Simulation
