/*
 * Writes a board description into the hub model and the configuration store. The configuration
 * base is checked and resolved first, since the later check of the device registers depends on it.
 * Then come the store's tokens, raw registers, straps, pads and sideband settings, where a later
 * step may overwrite what an earlier one wrote. A refusal leaves the hub partly changed and the
 * store untouched.
 */
#include "BoardSetup.h"

#include <algorithm>

#include "ConfigBase.h"
#include "RegisterNames.h"
#include "Placement.h"
#include "StrapWiring.h"

namespace Simulation {

namespace {

// The hub model has no setter for the NMI enable: its bit is set in the register itself.
void SetPadNmiEnable(Board::HubModel &Hub, uint32_t Group, uint32_t Pad, bool Enabled) {
  std::optional<Board::PadRegister> Nmi = Board::LocatePadRegister(Group, GroupRegister::NmiEnable, Pad);
  if (!Nmi) return;  // the reader has checked that the group has the register
  // Reads the register, replaces this pad's field and writes the whole value back, so the other
  // bits in the same register survive.
  Hub.SetRegister(Nmi->Address, SetField(Hub.Register(Nmi->Address), Nmi->Field, Enabled ? 1 : 0));
}

}  // namespace

std::vector<uint8_t> SegmentTableBytes(const BoardFiles::SegmentTableSetup &Table) {
  if (Table.Kind != BoardFiles::SegmentTableKind::Table) {
    return std::vector<uint8_t>(16, 0);  // a header of zeros: Length 0, no platform table
  }
  // The image is padded, never cut: if it came to 60 bytes with a declared length of 92, 32 zero
  // bytes would follow. The cap at the length for 256 entries keeps a huge declared length from
  // forcing a huge allocation here.
  std::vector<uint8_t> Bytes = Board::SegmentTableImage(Table.Bases, DeclaredLength(Table));
  size_t Held = std::min<size_t>(DeclaredLength(Table), SegmentTableLength(SegmentTableEntriesHeld));
  if (Bytes.size() < Held) Bytes.resize(Held, 0);
  return Bytes;
}

std::string SetUpBoard(const BoardFiles::BoardDescription &Board, Board::HubModel &Hub, Board::ConfigStore &Store) {
  Hub.DeviceId = Board.DeviceId;
  // The problem check comes before ResolveConfigBase, whose result is used without a further test.
  if (std::string Problem = ConfigBaseProblem(Board); !Problem.empty()) return Problem;
  Hub.EcamBase = ResolveConfigBase(Board).Base;
  if (std::string Problem = Foundation::DeviceRegistersProblem(Hub.ConfigRegisters()); !Problem.empty()) return Problem;

  Store.BoardId = Board.BoardId;
  Store.PcieBase = Board.PcieBase;
  Store.SegmentTableNull = Board.SegmentTable.Kind == BoardFiles::SegmentTableKind::Null;
  Store.SegmentTableBytes = SegmentTableBytes(Board.SegmentTable);

  for (const BoardFiles::RegisterSetup &Register : Board.Registers) {
    Hub.SetRegister(Register.Address, Register.Value);
  }
  for (uint32_t Strap = 0; Strap < BoardFiles::StrapCount; ++Strap) {
    // A strap the description leaves out is skipped, so its pad keeps the level it already had.
    if (Board.Straps[Strap]) {
      Hub.SetPadInput(BoardFiles::StrapWiring[Strap].Group, BoardFiles::StrapWiring[Strap].Pad, *Board.Straps[Strap]);
    }
  }
  for (const BoardFiles::PadSetup &Pad : Board.Pads) {
    // RegisterAddress returns an optional that is dereferenced unchecked, so group and pad must
    // name an existing pad by now. Input is applied after Dw0; where both affect the same bit, the
    // level given by Input stands.
    if (Pad.Dw0) Hub.SetRegister(*Board::RegisterAddress(Pad.Group, GroupRegister::Dw0, Pad.Pad), *Pad.Dw0);
    if (Pad.Dw1) Hub.SetRegister(*Board::RegisterAddress(Pad.Group, GroupRegister::Dw1, Pad.Pad), *Pad.Dw1);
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

}  // namespace Simulation
