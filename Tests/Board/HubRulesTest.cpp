// The rules the hub model holds every software write to: registers the system only reads,
// pads it must leave alone, and the hide byte of the sideband bridge. A broken rule shows
// in Violations() (and so fails the test that broke it), the access is still traced.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "HubModel.h"

using namespace Board;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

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
  const char *Violation;  // nullptr: the write keeps every rule
};

void PrintTo(const WriteCase &Case, std::ostream *Out) { *Out << Case.Name; }

class HubWriteRules : public ::testing::TestWithParam<WriteCase> {};

TEST_P(HubWriteRules, FlagsTheWritesSoftwareMustNotMake) {
  const WriteCase &Case = GetParam();
  HubModel Hub;
  Hub.SetRegister(HostOwnership, 0x00000000);
  if (Case.Arrange != nullptr) Case.Arrange(Hub);
  Hub.Write(4, Case.Address, Case.Value);
  Access Traced = Write32(Case.Address, Case.Value);
  Traced.Expected = FindWindowRegister(Case.Address) != nullptr;
  EXPECT_THAT(Hub.GetTrace().Entries(), ElementsAre(Traced));
  if (Case.Violation == nullptr) {
    EXPECT_THAT(Hub.Violations(), IsEmpty());
  } else {
    EXPECT_THAT(Hub.Violations(), ElementsAre(HasSubstr(Case.Violation)));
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
        WriteCase{"OwnershipIsReadOnly", nullptr, Ownership, 0, "only ever read"},
        WriteCase{"SmiEnableIsReadOnly", nullptr, Group2SmiEnable, 1, "only ever read"},
        WriteCase{"FreePadConfiguration", nullptr, Dw0, 0x100, nullptr},
        WriteCase{"OwnedPadConfiguration", Pad12Owned, Dw0, 0x100, "owned by another agent or locked"},
        WriteCase{"OwnedPadDw1", Pad12Owned, Dw1, 0, "owned by another agent or locked"},
        WriteCase{"SlotHighBitsAreNotTheOwner", Pad12SlotHighBitsOnly, Dw0, 0x100, nullptr},
        WriteCase{"LockedPadConfigurationEvenUnchanged", Pad12Locked, Dw0, 0, "owned by another agent or locked"},
        WriteCase{"OutputLockAloneAllowsIt", Pad12OutputLocked, Dw0, 0x100, nullptr},
        WriteCase{"LockedPadHostBitChanged", Pad12Locked, HostOwnership, 1u << 12, "bit of pad 12 changed"},
        WriteCase{"LockedPadHostBitKept", Pad12LockedHostOwned, HostOwnership, 1u << 12 | 1u << 13, nullptr},
        WriteCase{"OwnedPadGpeBitChanged", Pad12Owned, GpeEnable, 1u << 12, "bit of pad 12 changed"},
        WriteCase{"OtherPadsBitNextToALockedOne", Pad12Locked, GpeEnable, 1u << 11, nullptr},
        WriteCase{"LastPadOfTheGroupLocked", Pad23Locked, GpeEnable, 1u << 23, "bit of pad 23 changed"},
        WriteCase{"UnmodelledAddress", nullptr, 0xFD110FF0, 1, "write to an address the hub does not model"},
        WriteCase{"NmiEnable", nullptr, 0xFDAE0174, 1, nullptr}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// The hide byte: a bridge found hidden is shown and hidden again; one found visible is
// left alone.
TEST(HubBridgeRules, HiddenBridgeShownAndHiddenAgainIsClean) {
  HubModel Hub;
  Hub.Sideband.Hidden = true;
  uint32_t Hide = Hub.DeviceConfigAddress(1) + 0xE1;
  Hub.Write(1, Hide, 0);
  EXPECT_THAT(Hub.StateViolations(), ElementsAre(HasSubstr("left visible")));
  Hub.Write(1, Hide, 1);
  EXPECT_THAT(Hub.StateViolations(), IsEmpty());
  EXPECT_THAT(Hub.Violations(), IsEmpty());
  EXPECT_TRUE(Hub.Sideband.Hidden);
}

TEST(HubBridgeRules, HideByteOfAVisibleBridgeIsFlagged) {
  for (uint32_t Value : {0u, 1u}) {
    HubModel Hub;
    Hub.Write(1, Hub.DeviceConfigAddress(1) + 0xE1, Value);
    EXPECT_THAT(Hub.Violations(), ElementsAre(HasSubstr("bridge is visible and was not shown")));
  }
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
  uint32_t Hide = Hub.DeviceConfigAddress(1) + 0xE1;
  Hub.Write(1, Hide, 0);
  EXPECT_THAT(Hub.Violations(), IsEmpty());
  Hub.Write(1, Hide, 0);
  EXPECT_THAT(Hub.Violations(), ElementsAre(HasSubstr("bridge is visible and was not shown")));
}

// A lock message is delivered only with the lock command (bits 15:8 0x13, bit 7 clear) and
// an address word whose bits 23:16 are 0. Group 6's ConfigLock dword is port 0x11, offset
// 0x060 (0xFD110060).
struct MessageCase {
  const char *Name;
  uint16_t Command;
  uint32_t AddressWord;
  const char *Violation;  // nullptr: delivered
};

class HubLockMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(HubLockMessage, IsDeliveredOnlyWhenWellFormed) {
  const MessageCase &Case = GetParam();
  HubModel Hub;
  uint32_t Bridge = Hub.DeviceConfigAddress(1);
  Hub.Write(4, Bridge + 0xD0, Case.AddressWord);
  Hub.Write(4, Bridge + 0xDC, 0);
  Hub.Write(2, Bridge + 0xDA, 0xF000);
  Hub.Write(4, Bridge + 0xD4, 0x00001000);
  Hub.Write(2, Bridge + 0xD8, Case.Command | 1u);
  EXPECT_EQ(Hub.Read(2, Bridge + 0xD8) & 1u, 0u);
  if (Case.Violation == nullptr) {
    EXPECT_THAT(Hub.Violations(), IsEmpty());
    EXPECT_EQ(Hub.Register(0xFD110060), 0x00001000u);
  } else {
    EXPECT_THAT(Hub.Violations(), ElementsAre(HasSubstr(Case.Violation)));
    EXPECT_EQ(Hub.Register(0xFD110060), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, HubLockMessage,
    ::testing::Values(MessageCase{"WellFormed", 0x1300, 0x11000060, nullptr},
                      MessageCase{"CommandBit7", 0x1380, 0x11000060, "started without command 0x13"},
                      MessageCase{"AddressBits23To16", 0x1300, 0x11010060, "not a lock register"}),
    [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
