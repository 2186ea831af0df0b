// The cases of each module's dispatch, one table per behaviour, and what each case must
// leave on the board. The host library tests run them through the module's entry point
// linked against the simulated board; the image tests run the same cases through the
// built image in the emulator.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "Access.h"
#include "ConfigStore.h"
#include "HubModel.h"

namespace ModuleCases {

// StrapReader on a board with the identifier still 0.
struct StrapDispatch {
  const char *Name;
  uint16_t DeviceId;
  bool ServerHub;     // the identifier lies in a server-family range
  unsigned HighMask;  // bit i: strap i+1 reads high
  int OwnedStrap;     // -1: none; else owned by agent 3
  int LockedStrap;    // -1: none
  uint8_t Identifier;
};
extern const std::vector<StrapDispatch> StrapDispatches;

void SetUpBoard(const StrapDispatch &Case, Board::HubModel &Hub);
// The identifier stored once; owned and locked pads never written; no port-window access
// at all without the server family.
void ExpectOutcome(const StrapDispatch &Case, const std::vector<Board::Access> &Accesses,
                   const Board::ConfigStore &Store);

// StrapReader's whole conversation with the hub and the store on a server hub: the two
// detections' identifier reads and the window pass of StrapBoard (every pad configured
// before any is read), or no access at all when the store already holds an identifier.
struct StrapTrace {
  const char *Name;
  uint8_t StoredBefore;  // the identifier the store holds at dispatch; 0: none yet
  unsigned HighMask;     // bit i: strap i+1 reads high
  uint8_t Identifier;    // what the store holds after
};
extern const std::vector<StrapTrace> StrapTraces;

void SetUpBoard(const StrapTrace &Case, Board::HubModel &Hub, Board::ConfigStore &Store);
// DeviceIdRead is the board's identifier read.
void ExpectTrace(const StrapTrace &Case, const std::vector<Board::Access> &Accesses, const Board::ConfigStore &Store,
                 const Board::Access &DeviceIdRead);

// PadArm: group 3's NMI-enable register 0xFDAE0174 before and after one dispatch.
struct ArmDispatch {
  const char *Name;
  uint16_t DeviceId;
  uint32_t Before;
  bool Armed;  // server family: read, bit 0 set, written back; otherwise untouched
};
extern const std::vector<ArmDispatch> ArmDispatches;

constexpr uint32_t NmiEnable = 0xFDAE0174;  // port 0xAE, offset 0x174
void SetUpBoard(const ArmDispatch &Case, Board::HubModel &Hub);
// The whole trace: the two detections' identifier reads (DeviceIdRead is the board's
// read), then the read-modify-write when armed.
std::vector<Board::Access> ExpectedTrace(const ArmDispatch &Case, const Board::Access &DeviceIdRead);

void PrintTo(const StrapDispatch &Case, std::ostream *Out);
void PrintTo(const StrapTrace &Case, std::ostream *Out);
void PrintTo(const ArmDispatch &Case, std::ostream *Out);

}  // namespace ModuleCases
