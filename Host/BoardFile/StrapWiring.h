// How the simulated board wires its six board-identifier straps to hub GPIO pads. This
// is the board's own fact, stated here independently of the firmware's strap table: a
// board file's [straps] levels drive these pads, and a firmware that samples other pads
// reads levels the board never set.
#pragma once

#include <cstdint>

namespace BoardFiles {

struct StrapWire {
  uint32_t Group;  // row of the server-family group table
  uint32_t Pad;    // pad number within the group
};

constexpr uint32_t StrapCount = 6;

// Straps 1 to 5 on pads 12 to 16 of group 6, strap 6 on pad 13 of group 2.
inline constexpr StrapWire StrapWiring[StrapCount] = {{6, 12}, {6, 13}, {6, 14}, {6, 15}, {6, 16}, {2, 13}};

// The identifier bit each strap supplies, in strap order: StrapReader composes bits 0, 1,
// 2, 4, 5 and 6 (bits 3 and 7 stay 0). The independent copy of the firmware's composition.
inline constexpr uint32_t StrapIdentifierBit[StrapCount] = {0, 1, 2, 4, 5, 6};

}  // namespace BoardFiles
