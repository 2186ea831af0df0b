// Pad ownership, configuration lock, input state and raw group registers: which register
// each query reads, which bits it takes from it, and that a failing query touches nothing
// and leaves its out-value alone.
#include <cstdint>
#include <vector>

#include "BoardFixture.h"
#include "PadQueries.h"

using namespace Board;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr uint32_t Untouched = 0xA5A5A5A5;
constexpr uint16_t LowPowerHub = 0x9D46;

class PadQueriesTest : public BoardTest {
 protected:
  Access DeviceIdReads(uint64_t Count) const { return Repeated(DeviceIdRead(), Count); }
};

// --- GetPadOwnership --------------------------------------------------------------------

struct OwnershipCase {
  const char *Name;
  PadId Pad;
  uint32_t Register;  // physical address of the pad's ownership dword
  uint32_t Shift;     // its 4-bit slot
};

void PrintTo(const OwnershipCase &Case, std::ostream *Out) { *Out << Case.Name; }

class OwnershipSlotTest : public PadQueriesTest, public ::testing::WithParamInterface<OwnershipCase> {};

// The slot is (n mod 8) of dword (n div 8); only its low two bits are the owner. The
// other slots of the dword carry a noisy pattern that must not leak into the answer.
TEST_P(OwnershipSlotTest, ReadsTheLowTwoBitsOfThePadsSlot) {
  const OwnershipCase &Case = GetParam();
  for (uint32_t Slot : {0x0u, 0x1u, 0x2u, 0x3u, 0x4u, 0xCu, 0xEu, 0xFu}) {
    SCOPED_TRACE(Slot);
    uint32_t Noise = (Slot & 1) ? 0x5A3C96E1u : 0xA5C3691Eu;
    uint32_t Value = (Noise & ~(0xFu << Case.Shift)) | Slot << Case.Shift;
    Hub.SetRegister(Case.Register, Value);
    Hub.ClearTrace();
    UINT32 Owner = Untouched;
    EXPECT_EQ(GetPadOwnership(Case.Pad, &Owner), EFI_SUCCESS);
    EXPECT_EQ(Owner, Slot & 3);
    EXPECT_THAT(WindowAccesses(), ElementsAre(Read32(Case.Register, Value)));
  }
}

INSTANTIATE_TEST_SUITE_P(ShippedTable, OwnershipSlotTest,
                         ::testing::Values(OwnershipCase{"Group6Pad12", 0x0106000C, 0xFD110024, 16},
                                           OwnershipCase{"Group6Pad16", 0x01060010, 0xFD110028, 0},
                                           OwnershipCase{"Group0Pad0", 0x01000000, 0xFDAF0020, 0},
                                           OwnershipCase{"Group0Pad7", 0x01000007, 0xFDAF0020, 28},
                                           OwnershipCase{"Group1Pad23", 0x01010017, 0xFDAF0034, 28},
                                           OwnershipCase{"Group4Pad12", 0x0104000C, 0xFDAE003C, 16},
                                           OwnershipCase{"Group11Pad19", 0x010B0013, 0xFD110040, 12},
                                           OwnershipCase{"Group12Pad11", 0x010C000B, 0xFDAD0024, 12}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(PadQueriesTest, OwnershipIgnoresTheFamilyTag) {
  Hub.SetPadOwnerSlot(6, 12, 0x2);
  UINT32 Owner = Untouched;
  EXPECT_EQ(GetPadOwnership(0x0206000C, &Owner), EFI_SUCCESS);
  EXPECT_EQ(Owner, 2u);
  EXPECT_THAT(Accesses(), ElementsAre(DeviceIdRead(), Read32(0xFD110024, 0x00020000)));
}

struct RejectedPad {
  const char *Name;
  uint16_t DeviceId;
  PadId Pad;
};

void PrintTo(const RejectedPad &Case, std::ostream *Out) { *Out << Case.Name; }

class OwnershipRejectTest : public PadQueriesTest, public ::testing::WithParamInterface<RejectedPad> {};

TEST_P(OwnershipRejectTest, ReadsNoGpioRegisterAndLeavesOwnerAlone) {
  Hub.DeviceId = GetParam().DeviceId;
  UINT32 Owner = Untouched;
  EXPECT_EQ(GetPadOwnership(GetParam().Pad, &Owner), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Owner, Untouched);
  EXPECT_THAT(Accesses(), ElementsAre(DeviceIdRead()));
}

INSTANTIATE_TEST_SUITE_P(OutOfRange, OwnershipRejectTest,
                         ::testing::Values(RejectedPad{"PadBeyondA24PadGroup", 0xA1C1, 0x01060018},
                                           RejectedPad{"PadBeyondA13PadGroup", 0xA1C1, 0x0104000D},
                                           RejectedPad{"GroupBeyondTheTable", 0xA1C1, 0x010D0000},
                                           RejectedPad{"GroupIndex255", 0xA1C1, 0x01FF0000},
                                           RejectedPad{"LowPowerHubHasNoTable", LowPowerHub, 0x0206000C},
                                           RejectedPad{"UnknownHubHasNoTable", 0xFFFF, 0x0106000C}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// --- IsPadConfigLocked ------------------------------------------------------------------

// The caller has found the table already: the query makes no detection of its own, so
// the lock register is its only access.
TEST_F(PadQueriesTest, ConfigLockIsThePadsBitOfDwordZero) {
  struct {
    uint32_t Value;
    BOOLEAN Locked;
  } const Cases[] = {{0x00001000, TRUE}, {0xFFFFEFFF, FALSE}, {0xFFFFFFFF, TRUE}, {0x00000000, FALSE}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Value);
    Hub.SetRegister(0xFD110060, Case.Value);
    Hub.ClearTrace();
    EXPECT_EQ(IsPadConfigLocked(6, 12), Case.Locked);
    EXPECT_THAT(Accesses(), ElementsAre(Read32(0xFD110060, Case.Value)));
  }
  // Pad 19 of group 11 (port 0x11, lock register 0x70).
  Hub.SetPadConfigLock(11, 19);
  Hub.ClearTrace();
  EXPECT_EQ(IsPadConfigLocked(11, 19), TRUE);
  EXPECT_THAT(Accesses(), ElementsAre(Read32(0xFD110070, 0x00080000)));
}

// Callers check the range first; given a row or pad the constant table lacks, the query
// touches nothing at all (not even the device identifier) and answers locked, so that
// nothing gets written to such a pad.
TEST_F(PadQueriesTest, ConfigLockOutsideTheTableTouchesNothingAndCountsAsLocked) {
  EXPECT_EQ(IsPadConfigLocked(13, 0), TRUE);
  EXPECT_EQ(IsPadConfigLocked(0xFFFFFFFF, 0), TRUE);
  EXPECT_EQ(IsPadConfigLocked(6, 24), TRUE);
  EXPECT_EQ(IsPadConfigLocked(4, 13), TRUE);
  EXPECT_EQ(IsPadConfigLocked(12, 12), TRUE);
  EXPECT_THAT(Accesses(), IsEmpty());
}

// --- GetPadInputState -------------------------------------------------------------------

TEST_F(PadQueriesTest, InputStateIsBitOneOfDw0InPlace) {
  struct {
    uint32_t Dw0;
    UINT32 State;
  } const Cases[] = {{0x00000003, 2}, {0x00000001, 0}, {0x00000002, 2}, {0xFFFFFFFD, 0}, {0xFFFFFFFF, 2}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Dw0);
    Hub.SetRegister(0xFD110460, Case.Dw0);
    Hub.SetRegister(0xFD110024, 0x11101111);  // every other pad of the dword owned elsewhere
    Hub.ClearTrace();
    UINT32 State = Untouched;
    EXPECT_EQ(GetPadInputState(0x0106000C, &State), EFI_SUCCESS);
    EXPECT_EQ(State, Case.State);
    EXPECT_THAT(WindowAccesses(), ElementsAre(Read32(0xFD110024, 0x11101111), Read32(0xFD110460, Case.Dw0)));
  }
}

TEST_F(PadQueriesTest, InputStateReadsOwnershipThenDw0) {
  Hub.SetPadInput(2, 13, true);
  UINT32 State = Untouched;
  EXPECT_EQ(GetPadInputState(0x0102000D, &State), EFI_SUCCESS);
  EXPECT_EQ(State, 2u);
  // The family test reads the device identifier, then the table lookup reads it again.
  EXPECT_THAT(Accesses(), ElementsAre(DeviceIdReads(2), Read32(0xFDAE0024, 0), Read32(0xFDAE0468, 2)));
}

TEST_F(PadQueriesTest, InputOfAPadOwnedElsewhereIsUnsupportedAndDw0IsNotRead) {
  for (uint32_t Slot : {0x1u, 0x2u, 0x3u, 0x5u, 0xFu}) {
    SCOPED_TRACE(Slot);
    Hub.SetPadOwnerSlot(6, 12, Slot);
    Hub.SetPadInput(6, 12, true);
    Hub.ClearTrace();
    UINT32 State = Untouched;
    EXPECT_EQ(GetPadInputState(0x0106000C, &State), EFI_UNSUPPORTED);
    EXPECT_EQ(State, Untouched);
    EXPECT_THAT(WindowAccesses(), ElementsAre(Read32(0xFD110024, Slot << 16)));
  }
}

struct InputRejectCase {
  const char *Name;
  std::vector<uint16_t> DeviceIds;  // answers to successive device-identifier reads
  PadId Pad;
  EFI_STATUS Status;
};

void PrintTo(const InputRejectCase &Case, std::ostream *Out) { *Out << Case.Name; }

class InputRejectTest : public PadQueriesTest, public ::testing::WithParamInterface<InputRejectCase> {};

// Nothing in the port window is read, and the state is left as it was.
TEST_P(InputRejectTest, TouchesNoGpioRegister) {
  const InputRejectCase &Case = GetParam();
  Hub.DeviceIdScript.assign(Case.DeviceIds.begin(), Case.DeviceIds.end());
  Hub.DeviceId = Case.DeviceIds.back();
  UINT32 State = Untouched;
  EXPECT_EQ(GetPadInputState(Case.Pad, &State), Case.Status);
  EXPECT_EQ(State, Untouched);
  EXPECT_THAT(WindowAccesses(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Rejected, InputRejectTest,
    ::testing::Values(InputRejectCase{"LowPowerTagOnServerHub", {0xA1C1}, 0x0206000C, EFI_UNSUPPORTED},
                      InputRejectCase{"ServerTagOnLowPowerHub", {LowPowerHub}, 0x0106000C, EFI_UNSUPPORTED},
                      InputRejectCase{"UnknownHub", {0xA250}, 0x0106000C, EFI_UNSUPPORTED},
                      // The family test passes, but a low-power hub has no table.
                      InputRejectCase{"LowPowerPadOnLowPowerHub", {LowPowerHub}, 0x0206000C, EFI_INVALID_PARAMETER},
                      InputRejectCase{"PadBeyondA24PadGroup", {0xA1C1}, 0x01060018, EFI_INVALID_PARAMETER},
                      InputRejectCase{"GroupBeyondTheTable", {0xA1C1}, 0x010D0000, EFI_INVALID_PARAMETER},
                      // The family read says server, the table read says low-power: no table to index.
                      InputRejectCase{"DetectionsDisagree", {0xA1C1, LowPowerHub}, 0x0106000C, EFI_INVALID_PARAMETER}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// --- ReadGroupRegister ------------------------------------------------------------------

struct GroupRegisterCase {
  RegisterKind Kind;
  uint32_t Group;
  uint32_t Address;
};

TEST_F(PadQueriesTest, EachKindReadsItsRegister) {
  const GroupRegisterCase Cases[] = {
      // Group 1 has every register.
      {0, 1, 0xFDAF0084},
      {1, 1, 0xFDAF0134},
      {2, 1, 0xFDAF0154},
      {3, 1, 0xFDAF0174},
      {4, 1, 0xFDAF0068},
      {5, 1, 0xFDAF006C},
      {4, 6, 0xFD110060},
      {5, 6, 0xFD110064},
      {3, 4, 0xFDAE0178},
      {0, 12, 0xFDAD0080},
      // Only the low 8 bits of the group count.
      {4, 0x106, 0xFD110060},
      {1, 0xFFFFFF0B, 0xFD110138},
  };
  for (const GroupRegisterCase &Case : Cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << Case.Kind << " group " << Case.Group);
    Hub.SetRegister(Case.Address, Case.Address ^ 0x13579BDF);
    Hub.ClearTrace();
    UINT32 Value = Untouched;
    EXPECT_EQ(ReadGroupRegister(Case.Kind, Case.Group, 0, &Value), EFI_SUCCESS);
    EXPECT_EQ(Value, Case.Address ^ 0x13579BDF);
    EXPECT_THAT(WindowAccesses(), ElementsAre(Read32(Case.Address, Case.Address ^ 0x13579BDF)));
  }
}

TEST_F(PadQueriesTest, GroupRegisterRejectsWhatTheTableDoesNotHold) {
  struct {
    const char *Name;
    RegisterKind Kind;
    uint32_t Group;
    uint32_t DwordIndex;
  } const Cases[] = {
      {"NoNmiRegisterInRow0", 3, 0, 0},       {"NoSmiRegisterInRow6", 2, 6, 0},     {"DwordOneOf24Pads", 4, 6, 1},
      {"DwordOneOf11Pads", 0, 8, 1},          {"HugeDwordIndex", 0, 1, 0xFFFFFFFF}, {"GroupBeyondTheTable", 4, 13, 0},
      {"LowByteBeyondTheTable", 4, 0x1FF, 0},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Hub.ClearTrace();
    UINT32 Value = Untouched;
    EXPECT_EQ(ReadGroupRegister(Case.Kind, Case.Group, Case.DwordIndex, &Value), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Value, Untouched);
    EXPECT_THAT(WindowAccesses(), IsEmpty());
  }
}

TEST_F(PadQueriesTest, GroupRegisterWithoutATableIsRejected) {
  Hub.DeviceId = LowPowerHub;
  UINT32 Value = Untouched;
  EXPECT_EQ(ReadGroupRegister(4, 6, 0, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Value, Untouched);
  EXPECT_THAT(Accesses(), ElementsAre(Read16(0x800F8002, LowPowerHub)));
}

// An unknown kind is refused before the hub or the store is asked anything.
TEST_F(PadQueriesTest, UnknownKindIsRejectedBeforeAnyAccess) {
  for (RegisterKind Kind : {6u, 7u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(Kind);
    UINT32 Value = Untouched;
    EXPECT_EQ(ReadGroupRegister(Kind, 1, 0, &Value), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Value, Untouched);
  }
  EXPECT_THAT(Accesses(), IsEmpty());
  EXPECT_THAT(StoreCalls(), IsEmpty());
}

}  // namespace
