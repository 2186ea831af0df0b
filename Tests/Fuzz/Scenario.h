// A fuzz input, decoded: a board (hub, sideband bridge, configuration store, register
// contents) and a sequence of library calls with their arguments. Every byte string
// decodes to some scenario (missing bytes read as 0); Encode gives back bytes that
// decode to the same scenario, for the seed generator.
//
// Layout, little-endian, in this order:
//   board:  u8 device-id pick, u16 raw id; u8 script length (mod 4), per answer u8 pick
//           and u16 raw; u8 platform flags, with OtherTokenNumbers three u32 after them
//           (board id, PCIe base, segment table); u8 length pick, u32 raw length; u8 entry
//           count (mod 9), per entry u8 base pick and u32 raw; u8 token-5 pick, u32 raw;
//           u8 board id, u8 Set8 pick; u8 bridge flags, u16 vendor id, u16 idle status,
//           u8 busy-before pick, u8 busy-after pick, u8 response; u8 fill, u32 fill seed;
//           u8 poke count (mod 33), per poke u16 register and u32 value
//   calls:  until the input ends (at most MaxCalls): u8 op, u8 flags, u32 A, B, C, D
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Fuzz {

// Status reads per sideband wait in this target's build of the library (its build option
// SIDEBAND_POLL_LIMIT, set from the same CMake value).
constexpr uint32_t SidebandPollLimit = FUZZ_SIDEBAND_POLL_LIMIT;

constexpr size_t MaxScript = 3;
constexpr size_t MaxEntries = 8;
constexpr size_t MaxPokes = 32;
constexpr size_t MaxCalls = 48;

enum class Op : uint8_t {
  GetPchFamily,
  GetPadGroupTable,
  IsPadIdValid,
  IsServerFamily,
  GetPadOwnership,
  IsPadConfigLocked,
  GetPadInputState,
  ReadGroupRegister,
  SidebandLockWrite,
  LockPadRegister,
  SetPadConfig,
  ArmGroupEvent,
  SampleBoardStraps,
  StrapReaderEntry,
  PadArmEntry,
  ResolveSegmentBase,
  ConfigSpaceAddress,
  HubConfigPointer,
  StoreAccess,   // B % 4: Get8 (board id), Get64 (PCIe base), GetPtr (segment table), Set8(board id, A)
  PokeRegister,  // the board changes between calls: register A, value B
  Count
};

const char *Describe(Op Value);

// Platform flags.
constexpr uint8_t NoStorePpi = 0x01;
constexpr uint8_t NoServicesPointer = 0x02;
constexpr uint8_t NullServicesTable = 0x04;
constexpr uint8_t InterfaceOnFailedLocate = 0x08;
constexpr uint8_t SegmentTableNull = 0x10;
// The store token numbers follow the flags: the library's record is set to them, as a
// platform build patches an image's, and the store answers at them.
constexpr uint8_t OtherTokenNumbers = 0x20;
// Bridge flags.
constexpr uint8_t BridgeHidden = 0x01;
// Call flags.
constexpr uint8_t ResetCachesFirst = 0x80;  // as if flash had ignored the cache stores
constexpr uint8_t RawPad = 0x40;            // A is the PadId as it stands
constexpr uint8_t RawArgs = 0x20;           // kinds, groups and indexes as they stand

struct Pick {
  uint8_t Choice = 0;
  uint32_t Raw = 0;
};

struct Poke {
  uint16_t Register = 0;  // index into Board::WindowRegisters(), modulo its size
  uint32_t Value = 0;
};

struct BoardRequest {
  Pick DeviceId;
  std::vector<Pick> Script;
  uint8_t PlatformFlags = 0;
  // With OtherTokenNumbers: the numbers by meaning; otherwise the images' defaults.
  uint32_t BoardIdToken = 0x7D, PcieBaseToken = 0x05, SegmentTableToken = 0x06;
  Pick Length;
  std::vector<Pick> Bases;
  Pick PcieBase;
  uint8_t BoardId = 0;
  uint8_t Set8Pick = 0;
  uint8_t BridgeFlags = 0;
  uint16_t VendorId = 0x1234;
  uint16_t IdleStatus = 0;
  uint8_t BusyBefore = 0;
  uint8_t BusyAfter = 0;
  uint8_t Response = 0;
  uint8_t Fill = 0;  // 0: none; bits 3:0 which fields, 5:4 sparseness
  uint32_t FillSeed = 0;
  std::vector<Poke> Pokes;
};

struct CallSpec {
  Op Operation = Op::GetPchFamily;
  uint8_t Flags = 0;
  uint32_t A = 0, B = 0, C = 0, D = 0;
};

struct Scenario {
  BoardRequest Board;
  std::vector<CallSpec> Calls;
};

Scenario Decode(const uint8_t *Data, size_t Size);
std::vector<uint8_t> Encode(const Scenario &Value);

// What the picks stand for.
uint16_t DeviceIdOf(const Pick &Value);
uint64_t BaseOf(const Pick &Value);      // a segment-table entry's 64-bit base
uint64_t PcieBaseOf(const Pick &Value);  // TokenPcieBase
uint32_t LengthOf(const Pick &Value, size_t Entries);
uint32_t Set8StatusOf(uint8_t Pick);
uint64_t BusyBeforeOf(uint8_t Pick);  // HubModel::BusyForever for a bridge that never clears
uint64_t BusyAfterOf(uint8_t Pick);

// Fill bits.
constexpr uint8_t FillOwnership = 0x01;
constexpr uint8_t FillLocks = 0x02;
constexpr uint8_t FillPadConfig = 0x04;
constexpr uint8_t FillBitRegisters = 0x08;  // host ownership, GPE, SMI and NMI enable

// The pad a call names: A as it stands with RawPad, else A folded onto the table and just
// beyond it (family tag 1, 1, 2 or 3; group 0-13; pad 0-25).
uint32_t PadOf(const CallSpec &Call);

std::string Describe(const CallSpec &Call);

}  // namespace Fuzz
