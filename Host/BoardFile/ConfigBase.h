// Where the hub decodes the configuration space of bus 0: the base the firmware resolves
// for segment 0 from the board's store tokens, derived here and nowhere else, so that the
// hub model, the trace decoder and --print-board agree with the firmware.
//
// The rule, as the firmware applies it, with the tokens by meaning (each image calls them
// by the numbers it carries, 0x06 and 0x05 as built):
//   1. The store's segment table (the segment-table token): a null pointer, or a table
//      whose Length is 0, counts as absent; the firmware's default table then gives
//      0x80000000.
//   2. Otherwise entry 0 of that table, when its Length reaches the entry (Length >= 32)
//      and the entry's base lies below 4 GiB; otherwise 0.
//   3. A base of 0 falls back to the pcie-base token, its low 32 bits.
//   4. 0 from every source: the firmware reads no hub at all.
#pragma once

#include <cstdint>
#include <string>

#include "BoardFile.h"

namespace BoardFiles {

struct ConfigBaseResolution {
  uint32_t Base = 0;  // 0: the hub answers at no configuration address
  uint32_t Step = 0;  // the step of the rule above that gave it, 1-4
  std::string How;    // why that step applied, for --print-board, the report and messages
};

ConfigBaseResolution ResolveConfigBase(const BoardDescription &Board);

// The Length field the store hands out for a platform table (default 16 + 16 x entries).
uint32_t DeclaredLength(const SegmentTableSetup &Table);

// Why the board asks for what the rule cannot give, or empty: a config-base other than the
// resolved base. (An entry 0 the firmware never takes, past the table's Length or above
// 4 GiB, is no problem: the rule goes on to the pcie-base token, and the run shows where it
// leads.)
std::string ConfigBaseProblem(const BoardDescription &Board);

}  // namespace BoardFiles
