/*
 * Holds the dispatch cases as tables, with functions that prepare the models for a case and state
 * what must be seen afterwards. A test calls SetUpBoard, dispatches the module, then hands the
 * recorded accesses to ExpectOutcome or ExpectTrace, or compares them with the result of
 * ExpectedTrace. The strap cases take register addresses and the expected window pass from
 * StrapBoard, so a change there shifts these expectations too.
 */
#include "ModuleCases.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StrapBoard.h"

namespace ModuleCases {

using namespace Board;

// The owned and locked columns are zero-based, so 3 means strap 4. Mask 0b010101 raises straps 1,
// 3 and 5, giving bits 0, 2 and 5, or 0x25. An owned strap counts as low even when driven high:
// 0x77 without bit 4 is 0x67.
const std::vector<StrapDispatch> StrapDispatches = {
    {"AllLowStillStored", 0xA1C1, true, 0b000000, -1, -1, 0x00},
    {"AllHigh", 0xA1C1, true, 0b111111, -1, -1, 0x77},
    // Straps 1-3 land in bits 0-2 and straps 4-6 in bits 4-6; bits 3 and 7 stay clear.
    {"OnlyStrap1", 0xA1C1, true, 0b000001, -1, -1, 0x01},
    {"OnlyStrap4", 0xA1C1, true, 0b001000, -1, -1, 0x10},
    {"OnlyStrap6", 0xA1C1, true, 0b100000, -1, -1, 0x40},
    {"Straps1To3StrapFourOwned", 0xA1C1, true, 0b000111, 3, -1, 0x07},
    {"AllHighStrapFourOwned", 0xA1C1, true, 0b111111, 3, -1, 0x67},
    {"StrapTwoLockedStillRead", 0xA1C1, true, 0b000010, -1, 1, 0x02},
    {"OtherServerIdentifier", 0xA24F, true, 0b010101, -1, -1, 0x25},
    {"LowPowerHub", 0x9D46, false, 0b111111, -1, -1, 0x00},
    {"OutsideTheServerRange", 0xA250, false, 0b111111, -1, -1, 0x00},
    {"UnrecognisedHub", 0xFFFF, false, 0b111111, -1, -1, 0x00},
};

void SetUpBoard(const StrapDispatch &Case, HubModel &Hub) {
  Hub.DeviceId = Case.DeviceId;
  StrapBoard::SetInputs(Hub, Case.HighMask);
  // For index 3 this puts 3 << 28, or 0x30000000, into the ownership register at 0xFD110024.
  if (Case.OwnedStrap >= 0) StrapBoard::SetOwner(Hub, Case.OwnedStrap, 3);
  if (Case.LockedStrap >= 0) StrapBoard::SetConfigLock(Hub, Case.LockedStrap);
}

void ExpectOutcome(const StrapDispatch &Case, const std::vector<Access> &Accesses, const ConfigStore &Store) {
  std::vector<StoreCall> Writes;
  for (const StoreCall &Call : Store.Calls()) {
    if (Call.Op == StoreOp::Set8) Writes.push_back(Call);
  }
  // ElementsAre with one element demands exactly one write, so an identifier of 0x00 must be
  // stored as well, also on hubs outside the server family.
  EXPECT_THAT(Writes, ::testing::ElementsAre(StoreCall{StoreOp::Set8, StrapBoard::TokenBoardId, Case.Identifier}));
  EXPECT_EQ(Store.BoardId, Case.Identifier);
  for (int Strap : {Case.OwnedStrap, Case.LockedStrap}) {
    if (Strap < 0) continue;
    uint32_t Dw0 = StrapBoard::Straps[Strap].Dw0;
    for (const Access &Entry : Accesses) {
      // A pad's configuration is two adjacent words, for index 3 at 0xFD110478 and 0xFD11047C.
      // Reading them is allowed; only writes fail.
      bool PadConfig = Entry.Address == Dw0 || Entry.Address == Dw0 + 4;
      EXPECT_FALSE(PadConfig && Entry.Dir == Direction::Write) << Describe(Entry);
    }
  }
  if (!Case.ServerHub) EXPECT_THAT(StrapBoard::WindowOnly(Accesses), ::testing::IsEmpty());
}

// In the last row straps 1, 3, 4 and 6 are high: bits 0 and 2 give 0x05, bits 4 and 6 give 0x50,
// together 0x55.
const std::vector<StrapTrace> StrapTraces = {
    {"IdentifierAlreadySetTouchesNothing", 0x05, 0b000000, 0x05},
    {"Strap1HighConfiguresEveryPadBeforeReadingAny", 0x00, 0b000001, 0x01},
    {"DefaultBoard", 0x00, 0b101101, 0x55},
};

// Leaves Hub.DeviceId as it is; the window pass that ExpectTrace demands holds only for a server
// hub.
void SetUpBoard(const StrapTrace &Case, HubModel &Hub, ConfigStore &Store) {
  StrapBoard::SetInputs(Hub, Case.HighMask);
  Store.BoardId = Case.StoredBefore;
}

void ExpectTrace(const StrapTrace &Case, const std::vector<Access> &Accesses, const ConfigStore &Store,
                 const Access &DeviceIdRead) {
  const uint32_t Token = StrapBoard::TokenBoardId;
  EXPECT_EQ(Store.BoardId, Case.Identifier);
  // A stored identifier must end the dispatch after one lookup and one read of the store, before
  // any hub access, so the rest of the checks do not apply.
  if (Case.StoredBefore != 0) {
    EXPECT_THAT(Accesses, ::testing::IsEmpty());
    EXPECT_THAT(Store.Calls(), ::testing::ElementsAre(StoreCall{StoreOp::LocatePpi, 0, 0},
                                                      StoreCall{StoreOp::Get8, Token, Case.StoredBefore}));
    return;
  }
  // The table lookup and then the family test read the device identifier; afterwards
  // both answers are remembered.
  std::vector<Access> Expected = {Repeated(DeviceIdRead, 2)};
  // Ten configuring accesses for each of six pads, then two reads for each, 72 in all. They are
  // compared in order, so swapping two accesses fails the test.
  std::vector<Access> Window = StrapBoard::ExpectedWindowPass(Case.HighMask);
  Expected.insert(Expected.end(), Window.begin(), Window.end());
  EXPECT_THAT(Accesses, ::testing::ElementsAreArray(Expected));
  std::vector<StoreCall> Writes;
  for (const StoreCall &Call : Store.Calls()) {
    if (Call.Op == StoreOp::Set8) Writes.push_back(Call);
  }
  EXPECT_THAT(Writes, ::testing::ElementsAre(StoreCall{StoreOp::Set8, Token, Case.Identifier}));
}

// The armed rows include both ends of 0xA1C0-0xA1CF and 0xA240-0xA24F; 0xA1BF, 0xA23F and 0xA250
// lie just outside. The starting values show that the other 31 bits survive.
const std::vector<ArmDispatch> ArmDispatches = {
    {"ClearRegister", 0xA1C1, 0x00000000, true},
    {"KeepsBits1To31", 0xA1C1, 0xFFFFFFFE, true},
    {"RewritesASetBit", 0xA1C1, 0x00000001, true},
    {"MixedBits", 0xA1C1, 0x8F3C56A4, true},
    {"FirstServerIdentifier", 0xA1C0, 0xFFFFFFFE, true},
    {"LastOfTheFirstRange", 0xA1CF, 0x5A5A5A5A, true},
    {"SecondRange", 0xA240, 0x00000000, true},
    {"LastOfTheSecondRange", 0xA24F, 0xFFFFFFFF, true},
    {"LowPower9D46", 0x9D46, 0xFFFFFFFE, false},
    {"LowPower9D40", 0x9D40, 0xFFFFFFFE, false},
    {"LowPower9D48", 0x9D48, 0xFFFFFFFE, false},
    {"NotLowPower9D44", 0x9D44, 0xFFFFFFFE, false},
    {"AboveTheSecondRange", 0xA250, 0xFFFFFFFE, false},
    {"BelowTheFirstRange", 0xA1BF, 0xFFFFFFFE, false},
    {"BelowTheSecondRange", 0xA23F, 0xFFFFFFFE, false},
    {"Absent", 0xFFFF, 0xFFFFFFFE, false},
    {"Zero", 0x0000, 0xFFFFFFFE, false},
};

void SetUpBoard(const ArmDispatch &Case, HubModel &Hub) {
  Hub.DeviceId = Case.DeviceId;
  Hub.SetRegister(NmiEnable, Case.Before);
}

std::vector<Access> ExpectedTrace(const ArmDispatch &Case, const Access &DeviceIdRead) {
  std::vector<Access> Expected = {Repeated(DeviceIdRead, 2)};
  if (Case.Armed) {
    Expected.push_back(Read32(NmiEnable, Case.Before));
    // The write is expected even when bit 0 is already set: 0x00000001 is written back unchanged,
    // while 0x8F3C56A4 becomes 0x8F3C56A5.
    Expected.push_back(Write32(NmiEnable, Case.Before | 1));
  }
  return Expected;
}

// GoogleTest finds these by argument-dependent lookup, so they must stay in the namespace of the
// case types.
void PrintTo(const StrapDispatch &Case, std::ostream *Out) { *Out << Case.Name; }
void PrintTo(const StrapTrace &Case, std::ostream *Out) { *Out << Case.Name; }
void PrintTo(const ArmDispatch &Case, std::ostream *Out) { *Out << Case.Name; }

}  // namespace ModuleCases
