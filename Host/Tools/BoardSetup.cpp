/*
 * Fills the hub model and the configuration store from a board description. SetUpBoard checks the
 * configuration base first and returns a problem's text before it touches the store or a pad
 * register. It then writes in layers, where a later one overrides an earlier one: raw registers,
 * strap levels, pad entries. The sideband settings come last and are copied as they stand.
 */
#include "BoardSetup.h"

#include <cstdio>

#include "ConfigBase.h"
#include "Emulator.h"
#include "GroupRegisters.h"
#include "StrapReader.h"

namespace Tools {

namespace {

// The description's busy counts go into the hub model unchanged, so both sides must use the same
// value for an endless busy state.
static_assert(BusyForever == Board::HubModel::BusyForever);

// The hub model has no setter for the NMI enable: its bit is set in the register itself.
void SetPadNmiEnable(Board::HubModel &Hub, uint32_t Group, uint32_t Pad, bool Enabled) {
  std::optional<uint32_t> Address = RegisterAddress(Group, GroupRegister::NmiEnable, Pad);
  if (!Address) return;  // the reader has checked that the group has the register
  uint32_t Bit = 1u << PadShift(GroupRegister::NmiEnable, Pad);
  // The register is shared by several pads, so it is read and written back with one bit changed. A
  // shift of 5 gives the mask 0x20 and leaves the other 31 bits alone.
  Hub.SetRegister(*Address, Enabled ? Hub.Register(*Address) | Bit : Hub.Register(*Address) & ~Bit);
}

}  // namespace

StrapPadLocation StrapPad(uint32_t Strap) {
  // The leading :: picks the global type, since inside Tools this name means the function. Strap
  // indexes the table without a range check, so it must be below StrapCount.
  const ::StrapPad &Entry = StrapPads[Strap];
  return {PadGroupIndex(Entry.Pad), PadNumber(Entry.Pad), Entry.IdentifierBit};
}

std::vector<uint8_t> SegmentTableBytes(const SegmentTableSetup &Table) {
  if (Table.Kind != SegmentTableKind::Table) {
    return std::vector<uint8_t>(16, 0);  // a header of zeros: Length 0, no platform table
  }
  return Board::SegmentTableImage(Table.Bases, DeclaredLength(Table));
}

std::string HubRegistersProblem(uint32_t ConfigBase) {
  if (ConfigBase == 0) return {};
  // The sums need 64 bits: a base of 0xFFF80000 puts the last register at 0x100079FFF, which 32
  // bits would wrap to a low address that passes the check below.
  uint64_t First = uint64_t{ConfigBase} + HubRegistersFirst, Last = uint64_t{ConfigBase} + HubRegistersLast;
  auto Overlaps = [&](uint64_t Low, uint64_t High) { return First <= High && Low <= Last; };
  char Text[160];
  // This test goes first because the overlap message narrows both ends to 32 bits.
  if (Last > 0xFFFFFFFF) {
    std::snprintf(Text, sizeof Text, "the hub's configuration space at 0x%08X runs past 4 GiB", ConfigBase);
    return Text;
  }
  if (Overlaps(Emulator::RamBase, Emulator::RamBase + uint64_t{Emulator::RamSize} - 1) ||
      Overlaps(Emulator::PortWindowFirst, Emulator::PortWindowLast)) {
    std::snprintf(Text, sizeof Text,
                  "the hub's configuration registers at 0x%08X-0x%08X would overlap the emulator's RAM "
                  "(0x%08X-0x%08X) or the port window",
                  static_cast<uint32_t>(First), static_cast<uint32_t>(Last), Emulator::RamBase,
                  Emulator::RamBase + Emulator::RamSize - 1);
    return Text;
  }
  return {};
}

std::string SetUpBoard(const BoardDescription &Board, Board::HubModel &Hub, Board::ConfigStore &Store) {
  Hub.DeviceId = Board.DeviceId;
  if (std::string Problem = ConfigBaseProblem(Board); !Problem.empty()) return Problem;
  Hub.EcamBase = ResolveConfigBase(Board).Base;
  // The check needs the resolved base, so the hub already holds its device identifier and base
  // when this returns a problem.
  if (std::string Problem = HubRegistersProblem(Hub.EcamBase); !Problem.empty()) return Problem;

  Store.BoardId = Board.BoardId;
  Store.PcieBase = Board.PcieBase;
  Store.SegmentTableNull = Board.SegmentTable.Kind == SegmentTableKind::Null;
  Store.SegmentTableBytes = SegmentTableBytes(Board.SegmentTable);

  for (const RegisterSetup &Register : Board.Registers) {
    Hub.SetRegister(Register.Address, Register.Value);
  }
  for (uint32_t Strap = 0; Strap < StrapCount; ++Strap) {
    // A strap without a level keeps the input that the raw registers gave its pad.
    if (Board.Straps[Strap]) {
      StrapPadLocation Where = StrapPad(Strap);
      Hub.SetPadInput(Where.Group, Where.Pad, *Board.Straps[Strap]);
    }
  }
  for (const PadSetup &Pad : Board.Pads) {
    // Whole dwords go in before the single settings below; written later, a raw DW0 would undo the
    // input level. The address is used untested, so the group and pad must exist.
    if (Pad.Dw0) Hub.SetRegister(*RegisterAddress(Pad.Group, GroupRegister::Dw0, Pad.Pad), *Pad.Dw0);
    if (Pad.Dw1) Hub.SetRegister(*RegisterAddress(Pad.Group, GroupRegister::Dw1, Pad.Pad), *Pad.Dw1);
    if (Pad.Input) Hub.SetPadInput(Pad.Group, Pad.Pad, *Pad.Input);
    if (Pad.Owner) Hub.SetPadOwnerSlot(Pad.Group, Pad.Pad, *Pad.Owner);
    if (Pad.HostOwned) Hub.SetPadHostOwnership(Pad.Group, Pad.Pad, *Pad.HostOwned);
    if (Pad.GpeEnabled) Hub.SetPadGpeEnable(Pad.Group, Pad.Pad, *Pad.GpeEnabled);
    if (Pad.NmiEnabled) SetPadNmiEnable(Hub, Pad.Group, Pad.Pad, *Pad.NmiEnabled);
    if (Pad.ConfigLocked) Hub.SetPadConfigLock(Pad.Group, Pad.Pad, *Pad.ConfigLocked);
    if (Pad.OutputLocked) Hub.SetPadOutputLock(Pad.Group, Pad.Pad, *Pad.OutputLocked);
  }
  Hub.Sideband.Hidden = Board.Sideband.Hidden;
  Hub.Sideband.BusyReadsBeforeMessage = Board.Sideband.BusyBefore;
  Hub.Sideband.BusyReadsAfterMessage = Board.Sideband.BusyAfter;
  Hub.Sideband.Response = Board.Sideband.Response;
  return {};
}

}  // namespace Tools
