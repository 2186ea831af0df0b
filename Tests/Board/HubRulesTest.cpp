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
  EXPECT_THAT(Hub.GetTrace().Entries(), ElementsAre(Write32(Case.Address, Case.Value)));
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

}  // namespace
