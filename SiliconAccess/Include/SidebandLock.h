// Lock programming through the hub's sideband message bridge (bus 0, device 31,
// function 1). The GPIO lock registers take writes only as sideband messages.
#pragma once

#include "HubFields.h"
#include "PadQueries.h"

// Bridge registers, offsets in the bridge's configuration space.
constexpr UINT32 SidebandVendorIdReg = 0x00;  // reads 0xFFFF while the bridge is hidden
constexpr UINT32 SidebandAddressReg = 0xD0;   // port << 24 | 16-bit register offset
constexpr UINT32 SidebandDataReg = 0xD4;
constexpr UINT32 SidebandStatusReg = 0xD8;  // bit 0 busy/start, 2:1 response, 15:7 command
constexpr UINT32 SidebandRoutingReg = 0xDA;
constexpr UINT32 SidebandExtAddressReg = 0xDC;  // bits 47:16 of the register offset
constexpr UINT32 SidebandHideReg = 0xE1;        // 0 shows the bridge, 1 hides it

constexpr UINT16 SidebandRouting = 0xF000;

// Status reads per wait for the bridge: the hardware's limit.
constexpr UINT32 SidebandHardwarePollLimit = 0x0FFFFFFF;
// What Response holds while a sent message has not been answered.
constexpr UINT8 SidebandResponsePending = 4;

// Sends one lock-register write message to Port at Offset. A hidden bridge is shown for
// the message and hidden again before returning, on every outcome. Each wait for the
// bridge reads the status word at most SidebandHardwarePollLimit times (only test builds
// of the library lower it, through SIDEBAND_POLL_LIMIT_OVERRIDE; SidebandLock.cpp).
// EFI_SUCCESS: response 0 (left in Response).
// EFI_DEVICE_ERROR: the bridge stayed busy before the message (Response untouched) or
// after it (Response 4), the response was nonzero (left in Response), or there is no
// configuration space (nothing touched, Response untouched).
[[nodiscard]] EFI_STATUS SidebandLockWrite(UINT8 Port, UINT64 Offset, UINT32 Data, UINT8 *Response);

// Sets the pad's bit in its configuration-lock (Kind 4) or output-lock (Kind 5) register.
// The message carries the register as read with the pad's bit added; a failed read of it
// sends the pad's bit alone.
// EFI_INVALID_PARAMETER: other kind (tested first); no table, group or pad out of range,
// or the group lacks the register.
// EFI_UNSUPPORTED: wrong family tag.
// Otherwise SidebandLockWrite's: EFI_SUCCESS or EFI_DEVICE_ERROR.
[[nodiscard]] EFI_STATUS LockPadRegister(RegisterKind Kind, PadId Pad);
