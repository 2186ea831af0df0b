// Event-enable module: sets the NMI-enable bit of pad 0 of GPIO group 3.
#pragma once

#include "HubFamily.h"

constexpr UINT32 ArmGroupRow = 3;
constexpr UINT32 ArmPad = 0;

// Writes bit 0 of *Value into the pad's bit (bit 0) of the group's NMI-enable register,
// keeping bits 1-31 as read.
// EFI_SUCCESS: written. EFI_UNSUPPORTED: not a server-family hub.
// EFI_INVALID_PARAMETER: the table lacks the row, its NMI-enable register or its pads.
// No GPIO access on failure.
[[nodiscard]] EFI_STATUS ArmGroupEvent(const UINT32 *Value);

// What the module's entry point does: arms the event; EFI_SUCCESS whatever the outcome.
EFI_STATUS RunPadArm();
