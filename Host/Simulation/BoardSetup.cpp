#include "BoardSetup.h"

#include "GroupRegisters.h"
#include "Placement.h"
#include "StrapWiring.h"

namespace Tools {

namespace {

uint32_t DeclaredLength(const SegmentTableSetup &Table) {
  return Table.Length ? *Table.Length : static_cast<uint32_t>(16 + 16 * Table.Bases.size());
}

// The hub model has no setter for the NMI enable: its bit is set in the register itself.
void SetPadNmiEnable(Board::HubModel &Hub, uint32_t Group, uint32_t Pad, bool Enabled) {
  std::optional<uint32_t> Address = RegisterAddress(Group, GroupRegister::NmiEnable, Pad);
  if (!Address) return;  // the reader has checked that the group has the register
  uint32_t Bit = 1u << PadShift(GroupRegister::NmiEnable, Pad);
  Hub.SetRegister(*Address, Enabled ? Hub.Register(*Address) | Bit : Hub.Register(*Address) & ~Bit);
}

}  // namespace

uint32_t HubConfigBase(const BoardDescription &Board) {
  if (Board.ConfigBase) return *Board.ConfigBase;
  uint64_t Base = Board::HubModel::DefaultEcamBase;
  const SegmentTableSetup &Table = Board.SegmentTable;
  if (Table.Kind == SegmentTableKind::Table && DeclaredLength(Table) != 0) {
    Base = Table.Bases.empty() ? 0 : Table.Bases[0];
  }
  if (Base == 0 || Base > 0xFFFFFFFF) Base = static_cast<uint32_t>(Board.PcieBase);
  return static_cast<uint32_t>(Base);
}

std::vector<uint8_t> SegmentTableBytes(const SegmentTableSetup &Table) {
  if (Table.Kind != SegmentTableKind::Table) {
    return std::vector<uint8_t>(16, 0);  // a header of zeros: Length 0, no platform table
  }
  return Board::SegmentTableImage(Table.Bases, DeclaredLength(Table));
}

std::string SetUpBoard(const BoardDescription &Board, Board::HubModel &Hub, Board::ConfigStore &Store) {
  Hub.DeviceId = Board.DeviceId;
  Hub.EcamBase = HubConfigBase(Board);
  if (std::string Problem = Emulator::DeviceRegistersProblem(Hub.ConfigRegisters()); !Problem.empty()) return Problem;

  Store.BoardId = Board.BoardId;
  Store.PcieBase = Board.PcieBase;
  Store.SegmentTableNull = Board.SegmentTable.Kind == SegmentTableKind::Null;
  Store.SegmentTableBytes = SegmentTableBytes(Board.SegmentTable);

  for (const RegisterSetup &Register : Board.Registers) {
    Hub.SetRegister(Register.Address, Register.Value);
  }
  for (uint32_t Strap = 0; Strap < StrapCount; ++Strap) {
    if (Board.Straps[Strap]) {
      Hub.SetPadInput(StrapWiring[Strap].Group, StrapWiring[Strap].Pad, *Board.Straps[Strap]);
    }
  }
  for (const PadSetup &Pad : Board.Pads) {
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
