// Pad configuration writer: applies a PadConfigRecord to one pad.
#pragma once

#include "SidebandLock.h"

// A compact pad request. Every field carries a change flag in its lowest bit and the
// value in the bits above it, so a zero field leaves the hardware as it is. Callers clear
// the whole record before setting fields; Dword[2] is never read.
struct PadConfigRecord {
  UINT32 Dword[3];
};
static_assert(sizeof(PadConfigRecord) == 12);

// Fields of Dword[0], as masks.
constexpr UINT32 ModeField = 0x0000000F;         // 3:0 -> DW0 12:10
constexpr UINT32 HostOwnerField = 0x00000030;    // 5:4 -> host-ownership bit
constexpr UINT32 BufferField = 0x000007C0;       // 8:6 -> DW0 9:8, 10:9 -> DW0 23
constexpr UINT32 TxStateField = 0x00001800;      // 12:11 -> DW0 0
constexpr UINT32 EventField = 0x001FE000;        // 17:13 -> DW0 20:17, 20:18 -> DW0 26:25
constexpr UINT32 ResetField = 0x00E00000;        // 23:21 -> DW0 31:30
constexpr UINT32 TerminationField = 0xFE000000;  // 29:25 -> DW1 13:10, 31:30 -> DW1 25
// Fields of Dword[1].
constexpr UINT32 LockField = 0x00000007;     // 0x3 config lock, 0x5 output lock, 0x7 both
constexpr UINT32 OverrideField = 0x00000018;  // 4:3 -> DW0 28

constexpr UINT32 LockConfigRequest = 0x3;
constexpr UINT32 LockOutputRequest = 0x5;

// Rewrites the pad's DW0 and DW1, its host-ownership and GPE-enable bits, then requests
// the locks the record asks for (their outcome does not change the result).
// EFI_UNSUPPORTED: wrong family tag, or owned by another agent.
// EFI_INVALID_PARAMETER: no table, group outside the table, pad number out of range.
// EFI_WRITE_PROTECTED: the pad's configuration is locked. Nothing is written on failure.
[[nodiscard]] EFI_STATUS SetPadConfig(PadId Pad, const PadConfigRecord *Config);
