// What the board ended as: every GPIO register dword the images touched with its value
// before the first image and after the last, and every pad they touched decoded (its
// configuration fields, owner, host ownership, GPE and NMI enable, locks).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "HubModel.h"
#include "PadFields.h"

namespace Simulation {

struct Event;

struct RegisterState {
  uint32_t Address = 0;
  std::string Where;
  uint32_t Before = 0;
  uint32_t After = 0;
};

struct PadState {
  uint32_t Group = 0;
  uint32_t Pad = 0;
  uint32_t Dw0 = 0;
  uint32_t Dw1 = 0;
  std::string Configuration;          // DW0's and DW1's fields, named, for the text report
  std::vector<PadFieldValue> Fields;  // the same fields as records
  uint32_t Owner = 0;                 // low 2 bits of the ownership slot: 0 is the host
  bool HostOwned = false;
  bool GpeEnabled = false;
  std::optional<bool> NmiEnabled;  // empty: the group has no NMI enable
  bool ConfigLocked = false;
  bool OutputLocked = false;
};

struct FinalState {
  std::vector<RegisterState> Registers;  // in address order
  std::vector<PadState> Pads;            // by group, then pad
};

// One pad as Hub holds it, decoded.
PadState DecodePad(const Board::HubModel &Hub, uint32_t Group, uint32_t Pad);

// Registers touched by any access of Events (port-window GPIO dwords only), and the pads
// they hold a field of whose value differs or that a write set (even to the value it
// had), or whose DW0 or DW1 was touched.
FinalState BoardFinalState(const std::vector<const std::vector<Event> *> &Events, const Board::HubModel &Initial,
                           const Board::HubModel &Final);

}  // namespace Simulation
