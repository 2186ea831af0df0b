// Strap-sampling module: the board identifier from six strap pins on hub GPIO pads.
#pragma once

#include "PadConfig.h"

struct StrapPad {
  PadId Pad;
  UINT8 IdentifierBit;
};

constexpr UINT32 StrapCount = 6;

// In the order the pads are configured and read. Identifier bits 3 and 7 have no strap.
inline constexpr StrapPad StrapPads[StrapCount] = {
    {0x0106000C, 0}, {0x0106000D, 1}, {0x0106000E, 2}, {0x0106000F, 4}, {0x01060010, 5}, {0x0102000D, 6},
};

// Plain GPIO input: mode 0, host-owned, transmit disabled, receive enabled, not inverted.
constexpr UINT32 TransmitDisabled = 0x1;  // in PadRxTxDisable
constexpr UINT32 StrapPadRequest = RequestBits(RequestMode, 0) | RequestBits(RequestHostOwner, 1) |
                                   RequestBits(RequestRxTxDisable, TransmitDisabled) | RequestBits(RequestRxInvert, 0);
static_assert(StrapPadRequest == 0x2F1);  // the independent copy of the request

// While TokenBoardId holds 0: turns the strap pads into inputs, samples them and stores
// the identifier they give (0 included). Returns TokenBoardId as it stands afterwards.
UINT8 SampleBoardStraps();

// What the module's entry point does: samples the straps unless TokenBoardId already
// holds an identifier. EFI_SUCCESS whatever the outcome.
EFI_STATUS RunStrapReader();
