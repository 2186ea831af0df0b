// The named fields of a pad's configuration dwords, DW0 and DW1, as the hub defines them:
// one layout for the trace's decoding and for the pad records of the report and its JSON.
#pragma once

#include <cstdint>
#include <vector>

namespace Simulation {

struct PadFieldLayout {
  const char *Name;  // as the report names it: "TX disable"
  const char *Key;   // as the JSON names it: "txDisable"
  uint8_t Dword;     // 0: DW0, 1: DW1
  uint8_t Low;
  uint8_t High;
};

inline constexpr PadFieldLayout PadFields[] = {
    {"TX state", "txState", 0, 0, 0},
    {"input", "input", 0, 1, 1},
    {"TX disable", "txDisable", 0, 8, 8},
    {"RX disable", "rxDisable", 0, 9, 9},
    {"mode", "mode", 0, 10, 12},
    {"interrupt routing", "interruptRouting", 0, 17, 20},
    {"RX invert", "rxInvert", 0, 23, 23},
    {"RX event", "rxEvent", 0, 25, 26},
    {"RX override", "rxOverride", 0, 28, 28},
    {"reset config", "resetConfig", 0, 30, 31},
    {"termination", "termination", 1, 10, 13},
    {"tolerance", "tolerance", 1, 25, 25},
};

struct PadFieldValue {
  const PadFieldLayout *Field;
  uint32_t Value;  // the field's bits, shifted down
};

uint32_t FieldBits(const PadFieldLayout &Field, uint32_t Dword);

// Every field of PadFields, in that order, from the pad's two dwords.
std::vector<PadFieldValue> DecodePadFields(uint32_t Dw0, uint32_t Dw1);

}  // namespace Simulation
