// The strap pads of the board on the shipped group table, and the bus conversation of one
// strap-sampling pass, for the host tests of the sampler and the image tests alike.
#pragma once

#include <cstdint>
#include <vector>

#include "Access.h"
#include "HubModel.h"

namespace StrapBoard {

// Group 6 lies behind port 0x11, group 2 behind port 0xAE.
struct StrapRegisters {
  uint32_t Ownership;
  uint32_t OwnerShift;
  uint32_t ConfigLock;
  uint32_t Dw0;
  uint32_t HostOwnership;
  uint32_t GpeEnable;
  uint32_t Bit;
};

inline constexpr StrapRegisters Straps[6] = {
    {0xFD110024, 16, 0xFD110060, 0xFD110460, 0xFD110080, 0xFD110130, 12},  // 0x0106000C
    {0xFD110024, 20, 0xFD110060, 0xFD110468, 0xFD110080, 0xFD110130, 13},  // 0x0106000D
    {0xFD110024, 24, 0xFD110060, 0xFD110470, 0xFD110080, 0xFD110130, 14},  // 0x0106000E
    {0xFD110024, 28, 0xFD110060, 0xFD110478, 0xFD110080, 0xFD110130, 15},  // 0x0106000F
    {0xFD110028, 0, 0xFD110060, 0xFD110480, 0xFD110080, 0xFD110130, 16},   // 0x01060010
    {0xFDAE0024, 20, 0xFDAE0060, 0xFDAE0468, 0xFDAE0080, 0xFDAE0130, 13},  // 0x0102000D
};

constexpr uint32_t TokenBoardId = 0x7D;

// What a strap pad's DW0 holds before the sampler runs, besides its level: a native
// function (mode 1, bits 12:10), receive inverted (bit 23), both buffers enabled. The
// sampler must leave mode 0, not inverted, transmit disabled.
constexpr uint32_t ResetDw0 = 0x00800400;

// Input levels: bit i of HighMask drives strap i+1 (DW0 bit 1), in pads holding ResetDw0.
void SetInputs(Board::HubModel &Hub, unsigned HighMask);
void SetOwner(Board::HubModel &Hub, unsigned Strap, uint32_t Owner);
void SetConfigLock(Board::HubModel &Hub, unsigned Strap);

// Every port-window access of one pass on a server hub whose strap pads start with DW0
// holding ResetDw0 and their input level and every other register 0: the six pads configured as
// inputs (ownership and lock checks, DW0, DW1, host ownership, GPE enable), then read.
std::vector<Board::Access> ExpectedWindowPass(unsigned HighMask);

// Only the accesses to the port window.
std::vector<Board::Access> WindowOnly(const std::vector<Board::Access> &Accesses);

}  // namespace StrapBoard
