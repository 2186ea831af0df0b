// Lock messages through the sideband bridge (bus 0, device 31, function 1): the exact
// bridge conversation on every outcome, the hiding and restoring of a hidden bridge, the
// response out-value, and the pad-lock requests built on top.
#include <cstdint>
#include <string>
#include <vector>

#include "BoardFixture.h"
#include "PlatformPrimitives.h"
#include "SidebandConversation.h"
#include "SidebandLock.h"

using namespace Board;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

using namespace Sideband;

constexpr uint64_t Forever = HubModel::BusyForever;
constexpr uint8_t ResponseUntouched = 0xAA;
constexpr uint32_t Group6ConfigLock = 0xFD110060;

class SidebandLockTest : public BoardTest {
 protected:
  void SetBridge(const BridgeBehaviour &B) {
    Hub.Sideband.Hidden = B.Hidden;
    Hub.Sideband.VendorId = B.VendorId;
    Hub.Sideband.Status = B.IdleStatus;
    Hub.Sideband.BusyReadsBeforeMessage = B.BusyBefore;
    Hub.Sideband.BusyReadsAfterMessage = B.BusyAfter;
    Hub.Sideband.Response = B.Response;
  }
  Access DeviceIdReads(uint64_t Count) const { return Repeated(DeviceIdRead(), Count); }
};

// --- SidebandLockWrite ------------------------------------------------------------------

struct OutcomeCase {
  const char *Name;
  BridgeBehaviour Bridge;
  EFI_STATUS Status;
  uint8_t Response;  // out-value afterwards
};

void PrintTo(const OutcomeCase &Case, std::ostream *Out) { *Out << Case.Name; }

class SidebandOutcomeTest : public SidebandLockTest, public ::testing::WithParamInterface<OutcomeCase> {};

// Locking pad 12 of group 6 while pad 0 is already locked: port 0x11, offset 0x60,
// data 0x1001. The lock bit arrives only with a message that completes with response 0,
// and a bridge found hidden is hidden again whatever the outcome.
TEST_P(SidebandOutcomeTest, ExactBridgeConversation) {
  const OutcomeCase &Case = GetParam();
  SetBridge(Case.Bridge);
  Hub.SetRegister(Group6ConfigLock, 0x00000001);
  UINT8 Response = ResponseUntouched;
  EXPECT_EQ(SidebandLockWrite(0x11, 0x60, 0x00001001, &Response), Case.Status);
  EXPECT_EQ(Response, Case.Response);
  EXPECT_THAT(Accesses(), ElementsAreArray(Conversation(Case.Bridge, {0x11000060, 0, 0x00001001})));
  EXPECT_EQ(Hub.Sideband.Hidden, Case.Bridge.Hidden);
  EXPECT_EQ(Hub.Register(Group6ConfigLock), Case.Status == EFI_SUCCESS ? 0x00001001u : 0x00000001u);
}

constexpr BridgeBehaviour Visible{};
constexpr BridgeBehaviour Hidden{.Hidden = true};
constexpr BridgeBehaviour With(BridgeBehaviour B, uint64_t Before, uint64_t After, uint8_t Response = 0) {
  B.BusyBefore = Before;
  B.BusyAfter = After;
  B.Response = Response;
  return B;
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, SidebandOutcomeTest,
    ::testing::Values(OutcomeCase{"Success", Visible, EFI_SUCCESS, 0},
                      OutcomeCase{"SuccessHidden", Hidden, EFI_SUCCESS, 0},
                      OutcomeCase{"VendorIdZeroIsVisible", {.VendorId = 0x0000}, EFI_SUCCESS, 0},
                      OutcomeCase{"VendorIdFFFEIsVisible", {.VendorId = 0xFFFE}, EFI_SUCCESS, 0},
                      OutcomeCase{"BusyForAFewReads", With(Visible, 3, 5), EFI_SUCCESS, 0},
                      OutcomeCase{"BusyForAFewReadsHidden", With(Hidden, 1, 2), EFI_SUCCESS, 0},
                      // Bits 6:0 of the status word are kept, bit 7 and the command byte replaced;
                      // stale response bits are overwritten when the message completes.
                      OutcomeCase{"KeepsLowStatusBits", {.IdleStatus = 0xFFFE}, EFI_SUCCESS, 0},
                      OutcomeCase{"ResponseOne", With(Visible, 0, 0, 1), EFI_DEVICE_ERROR, 1},
                      OutcomeCase{"ResponseTwo", With(Visible, 0, 0, 2), EFI_DEVICE_ERROR, 2},  // status 0x1304
                      OutcomeCase{"ResponseThreeHidden", With(Hidden, 0, 4, 3), EFI_DEVICE_ERROR, 3},
                      OutcomeCase{"ClearsOnTheLastAllowedReadBefore", With(Visible, PollLimit - 1, 0), EFI_SUCCESS, 0},
                      OutcomeCase{"ClearsOnTheLastAllowedReadAfter", With(Visible, 0, PollLimit - 1), EFI_SUCCESS, 0},
                      // Busy before the message: no message register is written, the response stays.
                      OutcomeCase{"TimeOutBefore", With(Visible, Forever, 0), EFI_DEVICE_ERROR, ResponseUntouched},
                      OutcomeCase{"TimeOutBeforeHidden", With(Hidden, Forever, 0), EFI_DEVICE_ERROR, ResponseUntouched},
                      // Busy after the start bit: the response holds 4.
                      OutcomeCase{"TimeOutAfter", With(Visible, 0, Forever), EFI_DEVICE_ERROR, 4},
                      OutcomeCase{"TimeOutAfterHidden", With(Hidden, 2, Forever), EFI_DEVICE_ERROR, 4}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(SidebandLockTest, ResponseTwoShowsAsStatusWord1304) {
  Hub.Sideband.Response = 2;
  UINT8 Response = ResponseUntouched;
  EXPECT_EQ(SidebandLockWrite(0x11, 0x60, 0x00001000, &Response), EFI_DEVICE_ERROR);
  EXPECT_EQ(Accesses().back(), Read16(Status, 0x1304));
}

// Bits 15:0 of the offset go into the address word, bits 47:16 into the extended address.
TEST_F(SidebandLockTest, SplitsTheOffsetAcrossBothAddressRegisters) {
  struct {
    uint8_t Port;
    uint64_t Offset;
    uint32_t AddressWord;
    uint32_t Extended;
  } const Cases[] = {
      {0xAE, 0x0000ABCD12340074, 0xAE000074, 0xABCD1234},
      {0xFF, 0x1234ABCD5678FFFF, 0xFF00FFFF, 0xABCD5678},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.AddressWord);
    Hub.ClearTrace();
    Hub.Sideband.Status = 0;
    UINT8 Response = ResponseUntouched;
    EXPECT_EQ(SidebandLockWrite(Case.Port, Case.Offset, 0x00000010, &Response), EFI_SUCCESS);
    EXPECT_EQ(Response, 0);
    EXPECT_THAT(Accesses(), ElementsAreArray(Conversation(Visible, {Case.AddressWord, Case.Extended, 0x10})));
    // The hub has no such register: the message lands nowhere.
    EXPECT_THAT(Hub.TakeViolations(), ElementsAre(::testing::Field(&Violation::Broken, Rule::MessageToOtherRegister)));
  }
}

TEST_F(SidebandLockTest, NoConfigurationSpaceIsADeviceErrorWithoutAnyAccess) {
  // A platform table whose segment 0 has base 0, and base token 0: nowhere to go.
  Store.SegmentTableBytes = SegmentTableImage({0});
  Store.PcieBase = 0;
  Hub.Sideband.Hidden = true;
  UINT8 Response = ResponseUntouched;
  EXPECT_EQ(SidebandLockWrite(0x11, 0x60, 0x00001001, &Response), EFI_DEVICE_ERROR);
  EXPECT_EQ(Response, ResponseUntouched);
  EXPECT_THAT(Accesses(), IsEmpty());
  EXPECT_EQ(Hub.SidebandMessageCount(), 0u);
}

// --- LockPadRegister --------------------------------------------------------------------

TEST_F(SidebandLockTest, LockingPad12OfGroup6) {
  Hub.SetPadConfigLock(6, 0);  // lock register reads 0x00000001
  EXPECT_EQ(LockPadRegister(4, 0x0106000C), EFI_SUCCESS);
  EXPECT_THAT(Accesses(),
              ElementsAre(DeviceIdReads(2),  // table lookup, then family test
                          Read32(0xFD110060, 0x00000001), Read16(VendorId, 0x1234), Read16(Status, 0x0000),
                          Write32(MessageAddress, 0x11000060), Write32(ExtAddress, 0x00000000), Read16(Status, 0x0000),
                          Write16(Status, 0x1300), Write16(RoutingWord, 0xF000), Write32(MessageData, 0x00001001),
                          Read16(Status, 0x1300), Write16(Status, 0x1301), Read16(Status, 0x1300)));
  EXPECT_EQ(Hub.Register(0xFD110060), 0x00001001u);
  EXPECT_EQ(IsPadConfigLocked(6, 12), TRUE);
}

struct LockCase {
  const char *Name;
  RegisterKind Kind;
  PadId Pad;
  uint32_t LockRegister;
  uint32_t Before;
  uint32_t AddressWord;
  uint32_t Data;
};

void PrintTo(const LockCase &Case, std::ostream *Out) { *Out << Case.Name; }

class LockPadTest : public SidebandLockTest, public ::testing::WithParamInterface<LockCase> {};

// The current lock dword is read through the port window, the pad's bit added, and the
// result sent to the same register by message.
TEST_P(LockPadTest, SendsTheLockDwordWithThePadsBitAdded) {
  const LockCase &Case = GetParam();
  Hub.SetRegister(Case.LockRegister, Case.Before);
  EXPECT_EQ(LockPadRegister(Case.Kind, Case.Pad), EFI_SUCCESS);
  std::vector<Access> Expected = {DeviceIdReads(2), Read32(Case.LockRegister, Case.Before)};
  std::vector<Access> Exchange = Conversation(Visible, {Case.AddressWord, 0, Case.Data});
  Expected.insert(Expected.end(), Exchange.begin(), Exchange.end());
  EXPECT_THAT(Accesses(), ElementsAreArray(Expected));
  EXPECT_EQ(Hub.Register(Case.LockRegister), Case.Data);
}

INSTANTIATE_TEST_SUITE_P(ShippedTable, LockPadTest,
                         ::testing::Values(
                             // Row 0 has an output-lock register at 0x64 (though no NMI registers).
                             LockCase{"OutputLockRow0", 5, 0x01000003, 0xFDAF0064, 0x00F00000, 0xAF000064, 0x00F00008},
                             LockCase{"ConfigLockRow0LastPad", 4, 0x01000017, 0xFDAF0060, 0x00000000, 0xAF000060,
                                      0x00800000},
                             LockCase{"OutputLockRow11", 5, 0x010B0013, 0xFD110074, 0x0000FFFF, 0x11000074, 0x0008FFFF},
                             LockCase{"ConfigLockRow12", 4, 0x010C000B, 0xFDAD0060, 0x000007FF, 0xAD000060, 0x00000FFF},
                             // A bit already set is sent again as it is.
                             LockCase{"AlreadyLocked", 4, 0x0102000D, 0xFDAE0060, 0x00002000, 0xAE000060, 0x00002000}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(SidebandLockTest, LockFailureIsTheMessagesStatus) {
  Hub.Sideband.Response = 1;
  EXPECT_EQ(LockPadRegister(5, 0x0106000C), EFI_DEVICE_ERROR);
  EXPECT_EQ(Hub.SidebandMessageCount(), 1u);
  EXPECT_EQ(Hub.Register(0xFD110064), 0u);
}

// Only kinds 4 and 5 name a lock register; any other is refused before the store or the
// hub is asked anything.
TEST_F(SidebandLockTest, OtherKindsAreRejectedBeforeAnyAccess) {
  for (RegisterKind Kind : {0u, 1u, 2u, 3u, 6u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(Kind);
    EXPECT_EQ(LockPadRegister(Kind, 0x0106000C), EFI_INVALID_PARAMETER);
  }
  EXPECT_THAT(Accesses(), IsEmpty());
  EXPECT_THAT(StoreCalls(), IsEmpty());
}

struct LockRejectCase {
  const char *Name;
  std::vector<uint16_t> DeviceIds;  // answers to successive device-identifier reads
  RegisterKind Kind;
  PadId Pad;
  EFI_STATUS Status;
};

void PrintTo(const LockRejectCase &Case, std::ostream *Out) { *Out << Case.Name; }

class LockRejectTest : public SidebandLockTest, public ::testing::WithParamInterface<LockRejectCase> {};

// The device identifier is read (table lookup, then family test) and nothing else: no
// GPIO register, no bridge register, no message.
TEST_P(LockRejectTest, SendsNoMessage) {
  const LockRejectCase &Case = GetParam();
  Hub.DeviceIdScript.assign(Case.DeviceIds.begin(), Case.DeviceIds.end());
  Hub.DeviceId = Case.DeviceIds.back();
  EXPECT_EQ(LockPadRegister(Case.Kind, Case.Pad), Case.Status);
  Trace Expected;
  Expected.Record(Read16(0x800F8002, Case.DeviceIds.front()));
  Expected.Record(Read16(0x800F8002, Case.DeviceIds.back()));
  EXPECT_THAT(Accesses(), ElementsAreArray(Expected.Entries()));
  EXPECT_EQ(Hub.SidebandMessageCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rejected, LockRejectTest,
    ::testing::Values(LockRejectCase{"LowPowerTagOnServerHub", {0xA1C1}, 4, 0x0206000C, EFI_UNSUPPORTED},
                      LockRejectCase{"UnknownHub", {0xFFFF}, 5, 0x0106000C, EFI_UNSUPPORTED},
                      LockRejectCase{"LowPowerHubHasNoTable", {0x9D46}, 4, 0x0206000C, EFI_INVALID_PARAMETER},
                      LockRejectCase{"GroupBeyondTheTable", {0xA1C1}, 4, 0x010D0000, EFI_INVALID_PARAMETER},
                      LockRejectCase{"PadBeyondA24PadGroup", {0xA1C1}, 4, 0x01060018, EFI_INVALID_PARAMETER},
                      LockRejectCase{"PadBeyondA13PadGroup", {0xA1C1}, 5, 0x0104000D, EFI_INVALID_PARAMETER},
                      // The table read says low-power, the family read says server.
                      LockRejectCase{"DetectionsDisagree", {0x9D46, 0xA1C1}, 4, 0x0106000C, EFI_INVALID_PARAMETER}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// In flash the detection caches keep nothing, so reading the lock dword detects the hub
// again. When that third answer disagrees, the read fails and the message carries the
// pad's own bit alone (0x00001000 for pad 12), never a bit of another pad.
TEST_F(SidebandLockTest, InFlashAFailedLockReadSendsThePadsBitAlone) {
  SimPlatform::DropModuleGlobalStores = true;
  Hub.DeviceIdScript = {0xA1C1, 0xA1C1, 0x9D46};
  Hub.DeviceId = 0xA1C1;
  EXPECT_EQ(LockPadRegister(4, 0x0106000C), EFI_SUCCESS);
  SimPlatform::DropModuleGlobalStores = false;
  EXPECT_THAT(Accesses(),
              ElementsAre(Repeated(Read16(0x800F8002, 0xA1C1), 2),  // table lookup, family test
                          Read16(0x800F8002, 0x9D46),               // the lock read's own detection
                          Read16(VendorId, 0x1234), Read16(Status, 0x0000), Write32(MessageAddress, 0x11000060),
                          Write32(ExtAddress, 0x00000000), Read16(Status, 0x0000), Write16(Status, 0x1300),
                          Write16(RoutingWord, 0xF000), Write32(MessageData, 0x00001000), Read16(Status, 0x1300),
                          Write16(Status, 0x1301), Read16(Status, 0x1300)));
  EXPECT_EQ(Hub.Register(0xFD110060), 0x00001000u);
}

}  // namespace
