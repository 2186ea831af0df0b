/*
 * Works out which pad registers a run touched and what state the affected pads ended in. A first
 * pass over the events collects the touched dwords and the bits written as ones; a second compares
 * each dword in the initial and final hub and picks the pads concerned. Only then is each picked
 * pad decoded, from the final hub alone. Ordered sets keep registers sorted by address and pads by
 * group and number, without duplicates.
 */
#include "FinalState.h"

#include <map>
#include <set>
#include <utility>

#include "RegisterNames.h"
#include "Simulation.h"
#include "TraceDecoder.h"

namespace Simulation {

namespace {

bool PadBit(const Board::HubModel &Hub, uint32_t Group, GroupRegister Register, uint32_t Pad) {
  return Board::PadFieldValue(Hub, Group, Register, Pad) != 0;
}

// Takes the decoder from the caller so that one instance serves a whole list of pads. The pad must
// exist, because the Dw0 and Dw1 addresses are dereferenced unchecked.
PadState PadOf(const Board::HubModel &Hub, uint32_t Group, uint32_t Pad, const TraceDecoder &Decoder) {
  PadState State;
  State.Group = Group;
  State.Pad = Pad;
  uint32_t Dw0Address = *Board::RegisterAddress(Group, GroupRegister::Dw0, Pad);
  uint32_t Dw1Address = *Board::RegisterAddress(Group, GroupRegister::Dw1, Pad);
  State.Dw0 = Hub.Register(Dw0Address);
  State.Dw1 = Hub.Register(Dw1Address);
  State.Configuration = Decoder.Value(Dw0Address, 4, State.Dw0) + "; " + Decoder.Value(Dw1Address, 4, State.Dw1);
  State.Fields = DecodePadFields(State.Dw0, State.Dw1);
  State.Owner = Board::PadFieldValue(Hub, Group, GroupRegister::PadOwnership, Pad);
  State.HostOwned = PadBit(Hub, Group, GroupRegister::HostOwnership, Pad);
  State.GpeEnabled = PadBit(Hub, Group, GroupRegister::GpeEnable, Pad);
  // Not each group has an NMI enable register; without one the field keeps its default rather than
  // being read.
  if (Board::RegisterAddress(Group, GroupRegister::NmiEnable, Pad)) {
    State.NmiEnabled = PadBit(Hub, Group, GroupRegister::NmiEnable, Pad);
  }
  State.ConfigLocked = PadBit(Hub, Group, GroupRegister::ConfigLock, Pad);
  State.OutputLocked = PadBit(Hub, Group, GroupRegister::OutputLock, Pad);
  return State;
}

}  // namespace

PadState DecodePad(const Board::HubModel &Hub, uint32_t Group, uint32_t Pad) {
  return PadOf(Hub, Group, Pad, TraceDecoder(0));
}

FinalState BoardFinalState(const std::vector<const std::vector<Event> *> &Events, const Board::HubModel &Initial,
                           const Board::HubModel &Final) {
  std::set<uint32_t> Touched;
  std::map<uint32_t, uint32_t> WrittenSet;  // per dword: the bits any write set
  for (const std::vector<Event> *Run : Events) {
    for (const Event &Entry : *Run) {
      if (Entry.Type != Event::Kind::Access) continue;
      // Rounds down to the dword, so byte and word accesses count towards the register that
      // contains them. Reads count as touching too.
      uint32_t Dword = Entry.Access.Address & ~3u;
      if (Board::RegisterUsesAt(Dword).empty()) continue;
      Touched.insert(Dword);
      if (Entry.Access.Dir == Board::Direction::Write) {
        uint32_t Shift = 8 * (Entry.Access.Address & 3u);
        // Moves a narrow write to its place in the dword: value 0x80 written as one byte at offset
        // 2 is shifted by 16 and recorded as 0x00800000. Widths of 4 and more are handled apart
        // because a width of 8 would shift by 64, which is undefined.
        uint64_t Mask = Entry.Access.Width >= 4 ? 0xFFFFFFFFull : (1ull << (8 * Entry.Access.Width)) - 1;
        WrittenSet[Dword] |= static_cast<uint32_t>((Entry.Access.Value & Mask) << Shift);
      }
    }
  }
  TraceDecoder Decoder(0);
  FinalState State;
  std::set<std::pair<uint32_t, uint32_t>> Pads;
  for (uint32_t Address : Touched) {
    RegisterState Register{Address, Decoder.Describe(Address, 4), Initial.Register(Address), Final.Register(Address)};
    for (const Board::RegisterUse &Use : Board::RegisterUsesAt(Address)) {
      for (uint32_t Pad = Use.FirstPad; Pad <= Use.LastPad; ++Pad) {
        uint32_t Slot = FieldMask(PadSlotOf(Use.Register, Pad));
        // A pad an image wrote stays in the list even when the write left its field as it
        // was (PadArm's NMI enable on a board where it is already set).
        uint32_t Set = WrittenSet.count(Address) ? WrittenSet.at(Address) : 0;
        // For a per-pad register, any access lists the pad, even a read. A register shared by many
        // pads lists only those whose own slot changed or had a one written: if pad 2's slot were
        // 0x4, a change from 0 to 0x4 would list pad 2 and not its neighbours.
        if (Board::IsPerPad(Use.Register) || ((Register.Before ^ Register.After) & Slot) != 0 || (Set & Slot) != 0) {
          Pads.insert({Use.Group, Pad});
        }
      }
    }
    // Moved only after the pad loop, which still reads Before and After.
    State.Registers.push_back(std::move(Register));
  }
  for (const auto &[Group, Pad] : Pads) State.Pads.push_back(PadOf(Final, Group, Pad, Decoder));
  return State;
}

}  // namespace Simulation
