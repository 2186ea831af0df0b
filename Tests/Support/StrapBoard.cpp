/*
 * Prepares strap pads in the hub model and builds the access list that one sampling pass over them
 * must produce. The setters and the expected list draw on the same Straps table and the same level
 * encoding, so inputs and expectation agree. Straps are indexed from 0 here.
 */
#include "StrapBoard.h"

namespace StrapBoard {

using namespace Board;

namespace {

uint32_t Level(unsigned HighMask, unsigned Strap) { return (HighMask >> Strap) & 1 ? 0x00000002 : 0x00000000; }

}  // namespace

// Replaces the whole of DW0, so earlier contents are lost. HighMask 0x21 drives indexes 0 and 5
// high.
void SetInputs(HubModel &Hub, unsigned HighMask) {
  for (unsigned I = 0; I < 6; ++I) {
    Hub.SetRegister(Straps[I].Dw0, ResetDw0 | Level(HighMask, I));
  }
}

void SetOwner(HubModel &Hub, unsigned Strap, uint32_t Owner) {
  const StrapRegisters &S = Straps[Strap];
  // ORs into the register because pads share it: owner 3 for index 1 adds 0x00300000 and leaves
  // its neighbours alone.
  Hub.SetRegister(S.Ownership, Hub.Register(S.Ownership) | Owner << S.OwnerShift);
}

void SetConfigLock(HubModel &Hub, unsigned Strap) {
  const StrapRegisters &S = Straps[Strap];
  Hub.SetRegister(S.ConfigLock, Hub.Register(S.ConfigLock) | 1u << S.Bit);
}

std::vector<Access> ExpectedWindowPass(unsigned HighMask) {
  std::vector<Access> Expected;
  uint32_t HostBits[2] = {0, 0};  // port 0x11, port 0xAE
  for (unsigned I = 0; I < 6; ++I) {
    const StrapRegisters &S = Straps[I];
    uint32_t Dw0 = Level(HighMask, I);
    // Pads behind one port share a host-ownership register, so each read must show the bits set
    // before it: index 0 reads 0 and writes 0x1000, index 1 reads 0x1000 and writes 0x3000. Index
    // 5 starts again from 0.
    uint32_t &Host = HostBits[I == 5];
    // Mode 0, not inverted, transmit disabled and receive enabled in DW0 (0x100 besides
    // the level), DW1 written back as read, the pad's host-ownership bit set and the
    // GPE-enable register written back as read.
    std::vector<Access> Pad = {Read32(S.Ownership, 0),        Read32(S.ConfigLock, 0),
                               Read32(S.Dw0, ResetDw0 | Dw0), Write32(S.Dw0, Dw0 | 0x100),
                               Read32(S.Dw0 + 4, 0),          Write32(S.Dw0 + 4, 0),
                               Read32(S.HostOwnership, Host), Write32(S.HostOwnership, Host | 1u << S.Bit),
                               Read32(S.GpeEnable, 0),        Write32(S.GpeEnable, 0)};
    Host |= 1u << S.Bit;
    Expected.insert(Expected.end(), Pad.begin(), Pad.end());
  }
  // The levels are read in a second loop, when DW0 already holds the configured 0x100.
  for (unsigned I = 0; I < 6; ++I) {
    Expected.push_back(Read32(Straps[I].Ownership, 0));
    Expected.push_back(Read32(Straps[I].Dw0, Level(HighMask, I) | 0x100));
  }
  return Expected;
}

std::vector<Access> WindowOnly(const std::vector<Access> &Accesses) {
  std::vector<Access> Window;
  for (const Access &Entry : Accesses) {
    if ((Entry.Address & 0xFF000000) == 0xFD000000) Window.push_back(Entry);
  }
  return Window;
}

}  // namespace StrapBoard
