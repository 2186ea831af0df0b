/*
 * Extracts a pad's named fields from its two dwords by shift and mask, as the PadFields table
 * directs.
 */
#include "PadFields.h"

namespace Simulation {

uint32_t FieldBits(const PadFieldLayout &Field, uint32_t Dword) {
  uint32_t Width = Field.High - Field.Low + 1u;
  // Shifting by 32 would be undefined; bits 10 to 12 give mask 7.
  uint32_t Mask = Width >= 32 ? ~0u : (1u << Width) - 1;
  return (Dword >> Field.Low) & Mask;
}

std::vector<PadFieldValue> DecodePadFields(uint32_t Dw0, uint32_t Dw1) {
  std::vector<PadFieldValue> Values;
  for (const PadFieldLayout &Field : PadFields) Values.push_back({&Field, FieldBits(Field, Field.Dword == 0 ? Dw0 : Dw1)});
  return Values;
}

}  // namespace Simulation
