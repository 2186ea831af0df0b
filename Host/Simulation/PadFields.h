// The named fields of a pad's configuration dwords, DW0 and DW1, as the hub defines them:
// one layout for the trace's decoding and for the pad records of the report and its JSON.
// Where each field lies comes from the firmware's field table (HubFields.h); only the
// split of the two disable bits into their own names is the host's.
#pragma once

#include <cstdint>
#include <vector>

#include "HubFields.h"

namespace Simulation {

// Each field's identity; the JSON names them by it (Report's JsonKeys.h).
enum class PadFieldId : uint8_t {
  TxState,
  Input,
  TxDisable,
  RxDisable,
  Mode,
  InterruptRouting,
  RxInvert,
  RxEvent,
  RxOverride,
  ResetConfig,
  Termination,
  Tolerance,
};
inline constexpr unsigned PadFieldCount = 12;

struct PadFieldLayout {
  PadFieldId Id;
  const char *Name;  // as the report names it: "TX disable"
  uint8_t Dword;     // 0: DW0, 1: DW1
  HubField Field;

  constexpr uint32_t Low() const { return Field.Shift; }
  constexpr uint32_t High() const { return Field.Shift + Field.Width - 1; }
};

// Bit 8 of the disable pair stops the transmitter, bit 9 the receiver.
inline constexpr HubField PadTxDisableBit = {PadRxTxDisable.Shift, 1};
inline constexpr HubField PadRxDisableBit = {PadRxTxDisable.Shift + 1, 1};
static_assert(PadRxTxDisable.Width == 2);

inline constexpr PadFieldLayout PadFields[] = {
    {PadFieldId::TxState, "TX state", 0, PadTxState},
    {PadFieldId::Input, "input", 0, PadInputState},
    {PadFieldId::TxDisable, "TX disable", 0, PadTxDisableBit},
    {PadFieldId::RxDisable, "RX disable", 0, PadRxDisableBit},
    {PadFieldId::Mode, "mode", 0, PadMode},
    {PadFieldId::InterruptRouting, "interrupt routing", 0, PadInterruptRouting},
    {PadFieldId::RxInvert, "RX invert", 0, PadRxInvert},
    {PadFieldId::RxEvent, "RX event", 0, PadRxEvent},
    {PadFieldId::RxOverride, "RX override", 0, PadRxOverride},
    {PadFieldId::ResetConfig, "reset config", 0, PadReset},
    {PadFieldId::Termination, "termination", 1, PadTermination},
    {PadFieldId::Tolerance, "tolerance", 1, PadTolerance},
};
static_assert(sizeof(PadFields) / sizeof(PadFields[0]) == PadFieldCount);

struct PadFieldValue {
  const PadFieldLayout *Field;
  uint32_t Value;  // the field's bits, shifted down
};

// Every field of PadFields, in that order, from the pad's two dwords.
std::vector<PadFieldValue> DecodePadFields(uint32_t Dw0, uint32_t Dw1);

}  // namespace Simulation
