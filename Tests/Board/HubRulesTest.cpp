// The rules the hub model holds every software access to: registers the system only
// reads, pads it must leave alone, lock registers that take only sideband messages, and
// the sideband bridge's hide byte and message registers. A broken rule shows in
// Violations() as a record of the rule, what exactly, and the access (and so fails the
// test that broke it); the access is still traced.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "HubModel.h"

using namespace Board;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Optional;

namespace {

// Group 6 (port 0x11): pad 12's ownership slot is bits 19:16 of 0xFD110024, its DW0 at
// 0xFD110460; the group's host-ownership dword is 0xFD110080, its lock dword 0xFD110060.
constexpr uint32_t Ownership = 0xFD110024;
constexpr uint32_t Dw0 = 0xFD110460;
constexpr uint32_t Dw1 = 0xFD110464;
constexpr uint32_t HostOwnership = 0xFD110080;
constexpr uint32_t GpeEnable = 0xFD110130;
constexpr uint32_t Group2SmiEnable = 0xFDAE0150;

struct WriteCase {
  const char *Name;
  void (*Arrange)(HubModel &);
  uint32_t Address;
  uint32_t Value;
  std::optional<Rule> Broken;  // nullopt: the write keeps every rule
  const char *Detail = "";
};

// A violation of Broken whose detail holds Detail and whose access is Entry.
auto BrokeRule(Rule Broken, const std::string &Detail, const Access &Entry) {
  return AllOf(Field(&Violation::Broken, Broken), Field(&Violation::Detail, HasSubstr(Detail)),
               Field(&Violation::Entry, Optional(Entry)));
}

auto BrokeRule(Rule Broken) { return Field(&Violation::Broken, Broken); }

void PrintTo(const WriteCase &Case, std::ostream *Out) { *Out << Case.Name; }

class HubWriteRules : public ::testing::TestWithParam<WriteCase> {};

TEST_P(HubWriteRules, FlagsTheWritesSoftwareMustNotMake) {
  const WriteCase &Case = GetParam();
  HubModel Hub;
  Hub.SetRegister(HostOwnership, 0x00000000);
  if (Case.Arrange != nullptr) Case.Arrange(Hub);
  Hub.Write(4, Case.Address, Case.Value);
  EXPECT_THAT(Hub.GetTrace().Entries(), ElementsAre(Write32(Case.Address, Case.Value)));
  if (!Case.Broken) {
    EXPECT_THAT(Hub.Violations(), IsEmpty());
  } else {
    EXPECT_THAT(Hub.Violations(), ElementsAre(BrokeRule(*Case.Broken, Case.Detail, Write32(Case.Address, Case.Value))));
  }
}

void Pad12Owned(HubModel &Hub) { Hub.SetPadOwnerSlot(6, 12, 0x2); }
void Pad12SlotHighBitsOnly(HubModel &Hub) { Hub.SetPadOwnerSlot(6, 12, 0xC); }  // owner 0
void Pad12Locked(HubModel &Hub) { Hub.SetPadConfigLock(6, 12); }
void Pad12OutputLocked(HubModel &Hub) { Hub.SetPadOutputLock(6, 12); }
void Pad23Locked(HubModel &Hub) { Hub.SetPadConfigLock(6, 23); }  // the group's last pad
void Pad12LockedHostOwned(HubModel &Hub) {
  Hub.SetPadConfigLock(6, 12);
  Hub.SetPadHostOwnership(6, 12);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, HubWriteRules,
    ::testing::Values(
        WriteCase{"OwnershipIsReadOnly", nullptr, Ownership, 0, Rule::ReadOnlyRegisterWritten,
                  "pad ownership of group 6"},
        WriteCase{"SmiEnableIsReadOnly", nullptr, Group2SmiEnable, 1, Rule::ReadOnlyRegisterWritten,
                  "SMI enable of group 2"},
        WriteCase{"FreePadConfiguration", nullptr, Dw0, 0x100, std::nullopt},
        WriteCase{"OwnedPadConfiguration", Pad12Owned, Dw0, 0x100, Rule::ProtectedPadWritten, "DW0 of group 6, pad 12"},
        WriteCase{"OwnedPadDw1", Pad12Owned, Dw1, 0, Rule::ProtectedPadWritten, "DW1 of group 6, pad 12"},
        WriteCase{"SlotHighBitsAreNotTheOwner", Pad12SlotHighBitsOnly, Dw0, 0x100, std::nullopt},
        WriteCase{"LockedPadConfigurationEvenUnchanged", Pad12Locked, Dw0, 0, Rule::ProtectedPadWritten,
                  "DW0 of group 6, pad 12"},
        WriteCase{"OutputLockAloneAllowsIt", Pad12OutputLocked, Dw0, 0x100, std::nullopt},
        WriteCase{"LockedPadHostBitChanged", Pad12Locked, HostOwnership, 1u << 12, Rule::ProtectedPadWritten,
                  "host ownership of group 6, bit of pad 12"},
        WriteCase{"LockedPadHostBitKept", Pad12LockedHostOwned, HostOwnership, 1u << 12 | 1u << 13, std::nullopt},
        WriteCase{"OwnedPadGpeBitChanged", Pad12Owned, GpeEnable, 1u << 12, Rule::ProtectedPadWritten,
                  "GPE enable of group 6, bit of pad 12"},
        WriteCase{"OtherPadsBitNextToALockedOne", Pad12Locked, GpeEnable, 1u << 11, std::nullopt},
        WriteCase{"LastPadOfTheGroupLocked", Pad23Locked, GpeEnable, 1u << 23, Rule::ProtectedPadWritten,
                  "GPE enable of group 6, bit of pad 23"},
        WriteCase{"NmiEnable", nullptr, 0xFDAE0174, 1, std::nullopt},
        // Group 6 has 24 pads: bits 31:24 of its shared dwords belong to no pad and are no
        // pad's to protect, even with the last pad locked.
        WriteCase{"BitsAboveTheGroupsLastPad", Pad23Locked, GpeEnable, 0xFF000000, std::nullopt}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// The hide byte: a bridge found hidden is shown and hidden again; one found visible is
// left alone.
TEST(HubBridgeRules, HiddenBridgeShownAndHiddenAgainIsClean) {
  HubModel Hub;
  Hub.Sideband.Hidden = true;
  uint32_t Hide = Hub.DeviceConfigAddress(1) + 0xE1;
  Hub.Write(1, Hide, 0);
  EXPECT_THAT(Hub.StateViolations(), ElementsAre(Violation{Rule::BridgeLeftVisible, "", std::nullopt}));
  Hub.Write(1, Hide, 1);
  EXPECT_THAT(Hub.StateViolations(), IsEmpty());
  EXPECT_THAT(Hub.Violations(), IsEmpty());
  EXPECT_TRUE(Hub.Sideband.Hidden);
}

TEST(HubBridgeRules, HideByteOfAVisibleBridgeIsFlagged) {
  for (uint32_t Value : {0u, 1u}) {
    HubModel Hub;
    Hub.Write(1, Hub.DeviceConfigAddress(1) + 0xE1, Value);
    EXPECT_THAT(Hub.Violations(), ElementsAre(BrokeRule(Rule::HideByteOfVisibleBridge, "", Write8(0x800F90E1, Value))));
  }
}

// Lock registers take writes only as sideband messages: one through the port window is
// lost, and a message may set lock bits but never clear one.
TEST(HubLockRules, LockRegisterWrittenThroughThePortWindowIsLost) {
  HubModel Hub;
  Hub.Write(4, 0xFD110064, 0x00001000);
  EXPECT_THAT(Hub.GetTrace().Entries(), ElementsAre(Write32(0xFD110064, 0x00001000)));
  EXPECT_THAT(Hub.Violations(), ElementsAre(BrokeRule(Rule::LockRegisterThroughWindow, "output lock of group 6",
                                                      Write32(0xFD110064, 0x00001000))));
  EXPECT_EQ(Hub.Register(0xFD110064), 0u);
}

// One complete lock message to port 0x11 offset 0x60 (group 6's configuration lock):
// address, data, routing and extended address, then the start bit with command 0x13,
// then the status read that completes it.
void SendLockMessage(HubModel &Hub, uint32_t Data) {
  Hub.Write(4, 0x800F90D0, 0x11000060);
  Hub.Write(4, 0x800F90D4, Data);
  Hub.Write(2, 0x800F90DA, 0xF000);
  Hub.Write(4, 0x800F90DC, 0);
  Hub.Write(2, 0x800F90D8, 0x1301);
  Hub.Read(2, 0x800F90D8);
}

TEST(HubLockRules, MessageSetsLockBitsButNeverClearsOne) {
  HubModel Hub;
  Hub.SetRegister(0xFD110060, 0x00001001);
  SendLockMessage(Hub, 0x00000001);
  EXPECT_THAT(Hub.TakeViolations(),
              ElementsAre(BrokeRule(Rule::LockBitCleared, "port 0x11", Read16(0x800F90D8, 0x1300))));
  EXPECT_EQ(Hub.Register(0xFD110060), 0x00001001u);

  SendLockMessage(Hub, 0x00003001);
  EXPECT_THAT(Hub.Violations(), IsEmpty());
  EXPECT_EQ(Hub.Register(0xFD110060), 0x00003001u);
}

// The bridge's registers read back at their own width only (bus 0, device 31, function 1
// at 0x800F9000: message address 0xD0, data 0xD4, status 0xD8 and routing 0xDA 16-bit,
// extended address 0xDC); any other read of a visible bridge is all ones and flagged.
struct BridgeReadCase {
  const char *Name;
  uint8_t Width;
  uint32_t Address;
  uint32_t Value;
  bool Modelled;
};

void PrintTo(const BridgeReadCase &Case, std::ostream *Out) { *Out << Case.Name; }

class HubBridgeRead : public ::testing::TestWithParam<BridgeReadCase> {};

TEST_P(HubBridgeRead, ReturnsTheRegisterOrFlagsTheRead) {
  const BridgeReadCase &Case = GetParam();
  HubModel Hub;
  Hub.Write(4, 0x800F90D0, 0x11000060);
  Hub.Write(4, 0x800F90D4, 0x00001001);
  Hub.Write(4, 0x800F90DC, 0x00000002);
  Hub.Write(2, 0x800F90DA, 0xF000);
  ASSERT_THAT(Hub.TakeViolations(), IsEmpty());
  EXPECT_EQ(Hub.Read(Case.Width, Case.Address), Case.Value);
  if (Case.Modelled) {
    EXPECT_THAT(Hub.TakeViolations(), IsEmpty());
  } else {
    EXPECT_THAT(Hub.TakeViolations(), ElementsAre(BrokeRule(Rule::UnmodelledBridgeRegister)));
  }
}

INSTANTIATE_TEST_SUITE_P(Reads, HubBridgeRead,
                         ::testing::Values(BridgeReadCase{"MessageAddress", 4, 0x800F90D0, 0x11000060, true},
                                           BridgeReadCase{"MessageData", 4, 0x800F90D4, 0x00001001, true},
                                           BridgeReadCase{"ExtendedAddress", 4, 0x800F90DC, 0x00000002, true},
                                           BridgeReadCase{"Routing", 2, 0x800F90DA, 0xF000, true},
                                           BridgeReadCase{"VendorIdAs32Bits", 4, 0x800F9000, 0xFFFFFFFF, false},
                                           BridgeReadCase{"Unmodelled32BitOffset", 4, 0x800F90E4, 0xFFFFFFFF, false},
                                           BridgeReadCase{"StatusAs32Bits", 4, 0x800F90D8, 0xFFFFFFFF, false},
                                           BridgeReadCase{"DataAs16Bits", 2, 0x800F90D4, 0xFFFF, false},
                                           BridgeReadCase{"AddressAsAByte", 1, 0x800F90D0, 0xFF, false}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST(HubBridgeRules, BridgeAccessesWhileHiddenOrBusyAreFlagged) {
  HubModel Hub;
  Hub.Sideband.Hidden = true;
  EXPECT_EQ(Hub.Read(2, 0x800F90D8), 0xFFFFu);
  Hub.Write(4, 0x800F90D4, 1);
  EXPECT_THAT(Hub.TakeViolations(),
              ElementsAre(BrokeRule(Rule::HiddenBridgeAccessed), BrokeRule(Rule::HiddenBridgeAccessed)));

  Hub.Sideband.Hidden = false;
  Hub.Sideband.BusyReadsBeforeMessage = 1;
  Hub.Write(4, 0x800F90D0, 0x11000060);
  EXPECT_THAT(Hub.TakeViolations(),
              ElementsAre(BrokeRule(Rule::MessageRegisterWhileBusy, "", Write32(0x800F90D0, 0x11000060))));
  Hub.Write(2, 0x800F90D8, 0x0001);  // start bit with no command or routing
  EXPECT_THAT(Hub.TakeViolations(),
              ElementsAre(BrokeRule(Rule::MessageRegisterWhileBusy),
                          BrokeRule(Rule::MalformedMessage, "status 0x1, routing 0x0", Write16(0x800F90D8, 0x0001))));
}

// A write the hub does not model is traced as unexpected and reported, never lost.
TEST(HubWriteRules, WriteToAnAddressTheHubDoesNotModelIsReported) {
  HubModel Hub;
  Hub.Write(4, 0xFD110FF0, 1);
  Access Unexpected = Write32(0xFD110FF0, 1);
  Unexpected.Expected = false;
  EXPECT_THAT(Hub.GetTrace().Entries(), ElementsAre(Unexpected));
  EXPECT_THAT(Hub.Violations(), ElementsAre(BrokeRule(Rule::UnmodelledAddress)));
}

// A loop that repeats one wrong access keeps one report with its count, not one per
// iteration; a report that differs starts a new one. Two rules broken by one write fold
// as a pair.
TEST(HubWriteRules, RepeatedReportsFold) {
  HubModel Hub;
  for (int I = 0; I < 3; ++I) Hub.Write(4, 0xFD110FF0, 1);
  Hub.Write(4, 0xFD110FF0, 2);
  Access First = Write32(0xFD110FF0, 1), Second = Write32(0xFD110FF0, 2);
  First.Expected = Second.Expected = false;
  EXPECT_THAT(Hub.Violations(), ElementsAre(Violation{Rule::UnmodelledAddress, Hub.Violations()[0].Detail, First, 3},
                                            Violation{Rule::UnmodelledAddress, Hub.Violations()[1].Detail, Second, 1}));

  // A start bit with no command, while the bridge is busy: two rules per write.
  HubModel Busy;
  Busy.Sideband.BusyReadsBeforeMessage = 1;
  for (int I = 0; I < 4; ++I) Busy.Write(2, 0x800F90D8, 0x0001);
  EXPECT_THAT(Busy.Violations(),
              ElementsAre(BrokeRule(Rule::MessageRegisterWhileBusy), BrokeRule(Rule::MalformedMessage)));
  EXPECT_EQ(Busy.Violations()[0].Repeat, 4u);
  EXPECT_EQ(Busy.Violations()[1].Repeat, 4u);
  EXPECT_EQ(Busy.BrokenAccessCount(), 4u);
}

// DW0 bit 1 is the pad's input level: software writes leave it as the pin drives it.
TEST(HubPadInput, SoftwareCannotDriveTheInputBit) {
  for (bool High : {false, true}) {
    HubModel Hub;
    Hub.SetPadInput(6, 12, High);
    Hub.Write(4, Dw0, High ? 0x100 : 0x102);
    EXPECT_EQ(Hub.Register(Dw0), High ? 0x102u : 0x100u);
    EXPECT_THAT(Hub.Violations(), IsEmpty());
  }
}

TEST(HubBridgeRules, ShowingTheBridgeTwiceIsFlagged) {
  HubModel Hub;
  Hub.Sideband.Hidden = true;
  Hub.Write(1, 0x800F90E1, 0);
  EXPECT_THAT(Hub.Violations(), IsEmpty());
  Hub.Write(1, 0x800F90E1, 0);
  EXPECT_THAT(Hub.Violations(), ElementsAre(BrokeRule(Rule::HideByteOfVisibleBridge, "", Write8(0x800F90E1, 0))));
}

// A lock message is delivered only with the lock command (status bits 15:8 0x13, bit 7
// clear) and an address word whose bits 23:16 are 0.
struct MessageCase {
  const char *Name;
  uint16_t Start;  // the status word written with the start bit
  uint32_t AddressWord;
  std::optional<Rule> Broken;  // nullopt: delivered
};

class HubLockMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(HubLockMessage, IsDeliveredOnlyWhenWellFormed) {
  const MessageCase &Case = GetParam();
  HubModel Hub;
  Hub.Write(4, 0x800F90D0, Case.AddressWord);
  Hub.Write(4, 0x800F90D4, 0x00001000);
  Hub.Write(2, 0x800F90DA, 0xF000);
  Hub.Write(4, 0x800F90DC, 0);
  Hub.Write(2, 0x800F90D8, Case.Start);
  Hub.Read(2, 0x800F90D8);
  if (!Case.Broken) {
    EXPECT_THAT(Hub.Violations(), IsEmpty());
    EXPECT_EQ(Hub.Register(0xFD110060), 0x00001000u);
  } else {
    EXPECT_THAT(Hub.Violations(), ElementsAre(BrokeRule(*Case.Broken)));
    EXPECT_EQ(Hub.Register(0xFD110060), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Messages, HubLockMessage,
                         ::testing::Values(MessageCase{"WellFormed", 0x1301, 0x11000060, std::nullopt},
                                           MessageCase{"CommandBit7", 0x1381, 0x11000060, Rule::MalformedMessage},
                                           MessageCase{"AddressBits23To16", 0x1301, 0x11010060,
                                                       Rule::MessageToOtherRegister}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
