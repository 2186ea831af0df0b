// What each board-identifier strap did in a run: where the board wires it, who owned its
// pad and whether it was locked when the run began, the level the board drives, the input
// level the images read from it, and the identifier bit it gave in the value published.
// Plain records, for the text report, the JSON and any other view of a run.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "HubModel.h"

namespace Simulation {

struct Event;

struct StrapSummary {
  uint32_t Strap = 0;  // 1-6, the board file's levels entry
  uint32_t Group = 0;
  uint32_t Pad = 0;
  uint32_t PadId = 0;             // server-family pad identifier: 0x01GGPPPP
  uint32_t IdentifierBit = 0;     // the bit of the board identifier it stands for
  uint32_t Owner = 0;             // low 2 bits of its ownership slot at the start: 0 is the host
  bool HostOwned = false;         // at the start
  bool ConfigLocked = false;      // at the start
  bool OutputLocked = false;      // at the start
  bool BoardLevel = false;        // what the board drives on the pin (its input at the start)
  std::optional<bool> LevelRead;  // input bit of the last read of its DW0; empty: never read
  std::optional<bool> BitGiven;   // its bit in the identifier an image published (Set8 of
                                  // token 0x7D); empty: none was published in the run
};

// One record per strap, from the hub as it was before the first image and the events of
// every image in order.
std::vector<StrapSummary> SummarizeStraps(const Board::HubModel &Initial,
                                          const std::vector<const std::vector<Event> *> &Events);

}  // namespace Simulation
