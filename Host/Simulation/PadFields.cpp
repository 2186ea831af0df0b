#include "PadFields.h"

namespace Simulation {

std::vector<PadFieldValue> DecodePadFields(uint32_t Dw0, uint32_t Dw1) {
  std::vector<PadFieldValue> Values;
  for (const PadFieldLayout &Layout : PadFields)
    Values.push_back({&Layout, GetField(Layout.Dword == 0 ? Dw0 : Dw1, Layout.Field)});
  return Values;
}

}  // namespace Simulation
