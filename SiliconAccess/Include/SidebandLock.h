// Lock programming through the hub's sideband message bridge (bus 0, device 31,
// function 1). The GPIO lock registers take writes only as sideband messages.
#pragma once

#include "PadQueries.h"

// Bridge registers, offsets in the bridge's configuration space.
constexpr UINT32 SidebandVendorIdReg = 0x00;  // reads 0xFFFF while the bridge is hidden
constexpr UINT32 SidebandAddressReg = 0xD0;   // port << 24 | 16-bit register offset
constexpr UINT32 SidebandDataReg = 0xD4;
constexpr UINT32 SidebandStatusReg = 0xD8;    // bit 0 busy/start, 2:1 response, 15:7 command
constexpr UINT32 SidebandRoutingReg = 0xDA;
constexpr UINT32 SidebandExtAddressReg = 0xDC;  // bits 47:16 of the register offset
constexpr UINT32 SidebandHideReg = 0xE1;        // 0 shows the bridge, 1 hides it

constexpr UINT16 SidebandBusy = 0x0001;
constexpr UINT16 SidebandKeptStatusBits = 0x007F;
constexpr UINT16 SidebandLockCommand = 0x1300;  // command 0x13 in bits 15:8, bit 7 clear
constexpr UINT16 SidebandRouting = 0xF000;
// Status reads per wait. The host fuzz target lowers it so that a bridge that never clears
// costs microseconds rather than seconds; the images and the tests use the hardware's.
#ifdef HOST_FUZZ_POLL_LIMIT
constexpr UINT32 SidebandPollLimit = HOST_FUZZ_POLL_LIMIT;
#else
constexpr UINT32 SidebandPollLimit = 0x0FFFFFFF;
#endif
constexpr UINT8 SidebandResponsePending = 4;

// Sends one lock-register write message to Port at Offset. A hidden bridge is shown for
// the message and hidden again before returning, on every outcome.
// EFI_SUCCESS: response 0. EFI_DEVICE_ERROR: the bridge stayed busy before the message
// (Response untouched) or after it (Response 4), the response was nonzero (left in
// Response), or there is no configuration space (nothing touched).
[[nodiscard]] EFI_STATUS SidebandLockWrite(UINT8 Port, UINT64 Offset, UINT32 Data,
                                           UINT8 *Response);

// Sets the pad's bit in its configuration-lock (Kind 4) or output-lock (Kind 5) register.
// EFI_UNSUPPORTED: wrong family tag. EFI_INVALID_PARAMETER: other kind, no table, group
// or pad out of range, or the group lacks the register. Otherwise SidebandLockWrite's.
[[nodiscard]] EFI_STATUS LockPadRegister(RegisterKind Kind, PadId Pad);
