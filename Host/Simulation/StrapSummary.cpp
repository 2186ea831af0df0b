/*
 * Builds the strap records from two sources: the hub model as it stood before the first image, and
 * the event lists of the images. One pass over the events finds the identifier last published;
 * then each strap takes its starting pad state from the hub and the events are scanned again for
 * reads of its DW0. Later matches overwrite earlier ones, so the lists must come in run order.
 */
#include "StrapSummary.h"

#include "RegisterNames.h"
#include "Simulation.h"
#include "StrapWiring.h"

namespace Simulation {

namespace {

bool PadBit(const Board::HubModel &Hub, uint32_t Group, GroupRegister Register, uint32_t Pad) {
  return Board::PadFieldValue(Hub, Group, Register, Pad) != 0;
}

}  // namespace

std::vector<StrapSummary> SummarizeStraps(const Board::HubModel &Initial,
                                          const std::vector<const std::vector<Event> *> &Events) {
  std::optional<uint8_t> Published;
  for (const std::vector<Event> *Run : Events) {
    for (const Event &Entry : *Run) {
      // A call that returned a non-zero status published nothing, so it leaves an earlier value
      // standing.
      if (Entry.Type == Event::Kind::StoreCall && Entry.Call.Op == Board::StoreOp::Set8 &&
          Entry.Meaning == TokenMeaning::BoardId && Entry.CallStatus == 0) {
        Published = static_cast<uint8_t>(Entry.Call.Value);
      }
    }
  }
  std::vector<StrapSummary> Straps;
  for (uint32_t Index = 0; Index < BoardFiles::StrapCount; ++Index) {
    const BoardFiles::StrapWire &Wire = BoardFiles::StrapWiring[Index];
    StrapSummary Strap;
    Strap.Strap = Index + 1;
    Strap.Group = Wire.Group;
    Strap.Pad = Wire.Pad;
    Strap.PadId = MakePadId(ServerFamily.PadTag, Wire.Group, Wire.Pad);
    Strap.IdentifierBit = BoardFiles::StrapIdentifierBit[Index];
    uint32_t Dw0 = *Board::RegisterAddress(Wire.Group, GroupRegister::Dw0, Wire.Pad);
    Strap.Owner = Board::PadFieldValue(Initial, Wire.Group, GroupRegister::PadOwnership, Wire.Pad);
    Strap.HostOwned = PadBit(Initial, Wire.Group, GroupRegister::HostOwnership, Wire.Pad);
    Strap.ConfigLocked = PadBit(Initial, Wire.Group, GroupRegister::ConfigLock, Wire.Pad);
    Strap.OutputLocked = PadBit(Initial, Wire.Group, GroupRegister::OutputLock, Wire.Pad);
    Strap.BoardLevel = GetField(Initial.Register(Dw0), PadInputState);
    for (const std::vector<Event> *Run : Events) {
      for (const Event &Entry : *Run) {
        const Board::Access &A = Entry.Access;
        // Narrower reads and reads of the pad's other registers do not count, so LevelRead can
        // stay empty.
        if (Entry.Type == Event::Kind::Access && A.Dir == Board::Direction::Read && A.Width == 4 && A.Address == Dw0 &&
            A.Expected) {
          Strap.LevelRead = (A.Value >> 1) & 1;
        }
      }
    }
    // With 0x15 published, a strap on bit 2 gives (0x15 >> 2) & 1 = 1.
    if (Published) Strap.BitGiven = (*Published >> Strap.IdentifierBit) & 1;
    Straps.push_back(Strap);
  }
  return Straps;
}

}  // namespace Simulation
