#include "ScenarioBoard.h"

#include <algorithm>
#include <vector>

#include "Invariants.h"

namespace Fuzz {

BoardFacts BuildBoard(const BoardRequest &B, Board::HubModel &Hub, Board::ConfigStore &Store) {
  BoardFacts Facts;
  SimPlatform::Options &Platform = Facts.Platform;
  Platform.NoServicesPointer = B.PlatformFlags & NoServicesPointer;
  Platform.NullServicesTable = B.PlatformFlags & NullServicesTable;
  Platform.InterfaceOnFailedLocate = B.PlatformFlags & InterfaceOnFailedLocate;
  Store.PpiInstalled = !(B.PlatformFlags & NoStorePpi);
  Facts.StoreReachable = Store.PpiInstalled && !Platform.NoServicesPointer && !Platform.NullServicesTable;
  // The record the library calls the store with and the numbers the store answers at.
  Platform.Tokens = {B.BoardIdToken, B.PcieBaseToken, B.SegmentTableToken};
  Store.Numbers = Platform.Tokens;

  // The platform table: what Length announces, as far as the buffer goes. A table that
  // announces more entries than it holds gets segment numbers within what it holds: the
  // library takes Length at its word.
  Facts.Length = LengthOf(B.Length, B.Bases.size());
  size_t Declared = Facts.Length < 16 ? 0 : (Facts.Length - 16) / 16;
  Facts.BufferEntries = std::max(B.Bases.size(), std::min(Declared, MaxEntries));
  std::vector<uint64_t> Bases(Facts.BufferEntries, 0);
  for (size_t I = 0; I < B.Bases.size(); ++I) Bases[I] = BaseOf(B.Bases[I]);
  Store.SegmentTableBytes = Board::SegmentTableImage(Bases, Facts.Length);
  Store.SegmentTableNull = B.PlatformFlags & SegmentTableNull;
  Facts.TableServed = Facts.StoreReachable && !Store.SegmentTableNull && Facts.Length != 0;
  Store.PcieBase = PcieBaseOf(B.PcieBase);
  Store.BoardId = B.BoardId;
  Store.Set8Status = Set8StatusOf(B.Set8Pick);

  Hub.DeviceId = DeviceIdOf(B.DeviceId);
  for (const Pick &Answer : B.Script) Hub.DeviceIdScript.push_back(DeviceIdOf(Answer));
  Hub.EcamBase = ResolveSegment(Facts, Store, 0);
  Hub.Sideband.Hidden = B.BridgeFlags & BridgeHidden;
  // 0xFFFF is how a hidden bridge answers; a visible one never does.
  Hub.Sideband.VendorId = B.VendorId == 0xFFFF ? 0xFFFE : B.VendorId;
  Hub.Sideband.Status = B.IdleStatus & 0xFFFE;
  Hub.Sideband.BusyReadsBeforeMessage = BusyBeforeOf(B.BusyBefore);
  Hub.Sideband.BusyReadsAfterMessage = BusyAfterOf(B.BusyAfter);
  Hub.Sideband.Response = B.Response & 3;

  const std::vector<Board::WindowRegister> &Window = Board::WindowRegisters();
  if (B.Fill != 0) {
    uint32_t State = B.FillSeed | 1;
    auto Random = [&State] {
      State ^= State << 13;
      State ^= State >> 17;
      State ^= State << 5;
      return State;
    };
    for (const Board::WindowRegister &R : Window) {
      uint8_t Kind = R.Kind == GroupRegister::PadOwnership                                        ? FillOwnership
                     : R.Kind == GroupRegister::ConfigLock || R.Kind == GroupRegister::OutputLock ? FillLocks
                     : R.Kind == GroupRegister::Dw0 || R.Kind == GroupRegister::Dw1               ? FillPadConfig
                                                                                                  : FillBitRegisters;
      uint32_t Value = Random();
      for (int I = 0; I < ((B.Fill >> 4) & 3); ++I) Value &= Random();
      if (B.Fill & Kind) Hub.SetRegister(R.Address, Value);
    }
  }
  for (const Poke &P : B.Pokes) Hub.SetRegister(Window[P.Register % Window.size()].Address, P.Value);
  return Facts;
}

uint32_t ResolveSegment(const BoardFacts &Facts, const Board::ConfigStore &Store, uint32_t Segment) {
  Segment &= 0xFFFF;
  uint64_t Base = 0;
  if (Facts.TableServed) {
    size_t Entries = Facts.Length < 16 ? 0 : (Facts.Length - 16) / 16;
    if (Segment < Entries) {
      const uint8_t *Entry = Store.SegmentTableBytes.data() + 16 + 16 * Segment;
      for (int I = 7; I >= 0; --I) Base = Base << 8 | Entry[I];
    }
  } else if (Segment == 0) {
    Base = 0x80000000;
  }
  // Dropping an unreachable base before the next test lets it fall back to PcieBase, just as a
  // zero entry does.
  if (Base >> 32) Base = 0;
  if (Base == 0 && Facts.StoreReachable) Base = static_cast<uint32_t>(Store.PcieBase);
  return static_cast<uint32_t>(Base);
}

uint32_t SegmentArgument(const BoardFacts &Facts, uint32_t Raw) {
  size_t Declared = Facts.Length < 16 ? 0 : (Facts.Length - 16) / 16;
  if (!Facts.TableServed || Declared <= Facts.BufferEntries) return Raw;
  // The divisor is at least 8 here, since only a table declaring more than MaxEntries can outgrow
  // its buffer. With eight entries, 0x0001000A becomes 0x00010002.
  return (Raw & 0xFFFF0000) | static_cast<uint32_t>((Raw & 0xFFFF) % Facts.BufferEntries);
}

}  // namespace Fuzz
