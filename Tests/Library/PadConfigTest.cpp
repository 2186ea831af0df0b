// The pad configuration writer: its checks and their order, nothing written on failure,
// every field of the request mapped to its register bits (against noisy register values,
// so that a read-modify-write that clobbers a neighbour shows), and the lock requests.
#include <cstdint>
#include <string>
#include <vector>

#include "BoardFixture.h"
#include "PadConfig.h"
#include "SidebandConversation.h"

using namespace Board;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Pad 12 of group 6 (port 0x11) on the shipped table.
constexpr PadId Pad = 0x0106000C;
constexpr uint32_t Ownership = 0xFD110024;  // bits 19:16
constexpr uint32_t ConfigLock = 0xFD110060;
constexpr uint32_t OutputLock = 0xFD110064;
constexpr uint32_t Dw0 = 0xFD110460;
constexpr uint32_t Dw1 = 0xFD110464;
constexpr uint32_t HostOwnership = 0xFD110080;
constexpr uint32_t GpeEnable = 0xFD110130;
constexpr uint32_t PadBit = 1u << 12;

// Register contents in which every bit is seen both set and clear.
constexpr uint32_t Noise[] = {0x5A3C96E1, 0xA5C3691E, 0x00000000, 0xFFFFFFFF};

class PadConfigTest : public BoardTest {
 protected:
  // A request with dwords 0 and 1; dword 2 is never read, so it carries noise.
  static EFI_STATUS Configure(PadId Target, uint32_t C, uint32_t D) {
    PadConfigRecord Config = {{C, D, 0xFFFFFFFF}};
    return SetPadConfig(Target, &Config);
  }

  Access DeviceIdReads(uint64_t Count) const { return Repeated(DeviceIdRead(), Count); }

  std::vector<Access> Writes() const {
    std::vector<Access> Result;
    for (const Access &Entry : Accesses()) {
      if (Entry.Dir == Direction::Write) Result.push_back(Entry);
    }
    return Result;
  }

  std::vector<Access> AccessesTo(uint32_t Address) const {
    std::vector<Access> Result;
    for (const Access &Entry : Accesses()) {
      if (Entry.Address == Address) Result.push_back(Entry);
    }
    return Result;
  }

  // The checks before writing: table, family, ownership, lock.
  std::vector<Access> Checks(uint32_t OwnershipValue = 0, uint32_t LockValue = 0) const {
    return {DeviceIdReads(2), Read32(Ownership, OwnershipValue), Read32(ConfigLock, LockValue)};
  }
};

// --- The strap module's request ---------------------------------------------------------

// Whole requests and the four registers each one reads and writes, in order: DW0, DW1,
// host ownership, GPE enable (the pad's bit 12), after the checks and with no lock message.
struct RequestCase {
  const char *Name;
  uint32_t C, D;       // request dwords 0 and 1
  uint32_t Before[4];  // DW0, DW1, host ownership, GPE enable as read
  uint32_t After[4];   // and as written
};

void PrintTo(const RequestCase &Case, std::ostream *Out) { *Out << Case.Name; }

class RequestTest : public PadConfigTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestTest, ReadsAndWritesTheFourRegisters) {
  const RequestCase &Case = GetParam();
  const uint32_t Registers[4] = {Dw0, Dw1, HostOwnership, GpeEnable};
  for (int I = 0; I < 4; ++I) Hub.SetRegister(Registers[I], Case.Before[I]);
  EXPECT_EQ(Configure(Pad, Case.C, Case.D), EFI_SUCCESS);
  std::vector<Access> Expected = Checks();
  for (int I = 0; I < 4; ++I) {
    Expected.push_back(Read32(Registers[I], Case.Before[I]));
    Expected.push_back(Write32(Registers[I], Case.After[I]));
  }
  EXPECT_THAT(Accesses(), ElementsAreArray(Expected));
}

INSTANTIATE_TEST_SUITE_P(
    WholeRequests, RequestTest,
    ::testing::Values(
        // Dword 0 = 0x2F1, the strap module's request: mode 0, receive enabled, transmit
        // disabled, not inverted, host owned.
        RequestCase{"StrapInputRequestOnAllOnesRegisters",
                    0x2F1,
                    0,
                    {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
                    {0xFF7FE1FF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
        RequestCase{"StrapInputRequestOnClearRegisters", 0x2F1, 0, {0, 0, 0, 0}, {0x00000100, 0, PadBit, 0}},
        // An empty request still reads and writes back each of the four, unchanged.
        RequestCase{"EmptyRequestWritesEveryRegisterBackAsRead",
                    0,
                    0,
                    {0x5A3C96E3, 0xA5C3691E, 0x0F0F0F0F, 0xF0F0F0F0},
                    {0x5A3C96E3, 0xA5C3691E, 0x0F0F0F0F, 0xF0F0F0F0}}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// --- Field mapping of dwords 0 and 1 ----------------------------------------------------

struct MappingCase {
  const char *Name;
  uint32_t C, D;  // the request's dwords 0 and 1
  uint32_t Dw0Mask, Dw0Value;
  uint32_t Dw1Mask, Dw1Value;
};

void PrintTo(const MappingCase &Case, std::ostream *Out) { *Out << Case.Name; }

class FieldMappingTest : public PadConfigTest, public ::testing::WithParamInterface<MappingCase> {};

TEST_P(FieldMappingTest, ChangesExactlyTheTargetBits) {
  const MappingCase &Case = GetParam();
  for (uint32_t Before : Noise) {
    SCOPED_TRACE(::testing::Message() << std::hex << Before);
    uint32_t Before1 = Before ^ 0x0F0FF0F0;
    Hub.SetRegister(Dw0, Before);
    Hub.SetRegister(Dw1, Before1);
    Hub.SetRegister(ConfigLock, 0);  // undo the lock a request may have set last time
    Hub.SetRegister(OutputLock, 0);
    Hub.ClearTrace();
    EXPECT_EQ(Configure(Pad, Case.C, Case.D), EFI_SUCCESS);
    EXPECT_THAT(AccessesTo(Dw0),
                ElementsAre(Read32(Dw0, Before), Write32(Dw0, (Before & ~Case.Dw0Mask) | Case.Dw0Value)));
    EXPECT_THAT(AccessesTo(Dw1),
                ElementsAre(Read32(Dw1, Before1), Write32(Dw1, (Before1 & ~Case.Dw1Mask) | Case.Dw1Value)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, FieldMappingTest,
    ::testing::Values(MappingCase{"AllOnes", 0xFFFFFFFF, 0xFFFFFFFF, 0xD69E1F01, 0xD69E1F01, 0x02003C00, 0x02003C00},
                      MappingCase{"Nothing", 0, 0, 0, 0, 0, 0},
                      MappingCase{"StrapInput", 0x2F1, 0, 0x00801F00, 0x00000100, 0, 0},
                      // Mode, bits 3:0 -> DW0 12:10.
                      MappingCase{"Mode0", 0x1, 0, 0x1C00, 0x0000, 0, 0},
                      MappingCase{"Mode1", 0x3, 0, 0x1C00, 0x0400, 0, 0},
                      MappingCase{"Mode7", 0xF, 0, 0x1C00, 0x1C00, 0, 0},
                      MappingCase{"Mode4WithoutChangeFlag", 0x8, 0, 0x1C00, 0x1000, 0, 0},
                      // Host-ownership bits 5:4 do not reach the configuration dwords.
                      MappingCase{"HostOwnerOnly", 0x30, 0, 0, 0, 0, 0},
                      // Buffer, bits 8:6 -> DW0 9:8 (receive and transmit disable).
                      MappingCase{"BufferFlagOnly", 0x40, 0, 0x300, 0x000, 0, 0},
                      MappingCase{"BufferTxDisabled", 0xC0, 0, 0x300, 0x100, 0, 0},
                      MappingCase{"BufferRxDisabledWithoutFlag", 0x100, 0, 0x300, 0x200, 0, 0},
                      MappingCase{"InputOnlyBuffer", 0xB << 6, 0, 0x00800300, 0x00000100, 0, 0},
                      // Inversion, bits 10:9 -> DW0 23.
                      MappingCase{"InversionOff", 0x200, 0, 0x800000, 0, 0, 0},
                      MappingCase{"InversionOnWithoutFlag", 0x400, 0, 0x800000, 0x800000, 0, 0},
                      // Transmit state, bits 12:11 -> DW0 0.
                      MappingCase{"TxStateLow", 0x800, 0, 0x1, 0x0, 0, 0},
                      MappingCase{"TxStateHighWithoutFlag", 0x2 << 11, 0, 0x1, 0x1, 0, 0},
                      // Interrupt routing, bits 17:13 -> DW0 20:17.
                      MappingCase{"RoutingFlagOnly", 0x2000, 0, 0x1E0000, 0, 0, 0},
                      MappingCase{"RoutingAll", 0x3E000, 0, 0x1E0000, 0x1E0000, 0, 0},
                      MappingCase{"RoutingLowestBitWithoutFlag", 0x4000, 0, 0x1E0000, 0x020000, 0, 0},
                      // Receive event trigger, bits 20:18 -> DW0 26:25.
                      MappingCase{"TriggerFlagOnly", 0x40000, 0, 0x6000000, 0, 0, 0},
                      MappingCase{"TriggerBoth", 0x1C0000, 0, 0x6000000, 0x6000000, 0, 0},
                      MappingCase{"TriggerHighBitWithoutFlag", 0x100000, 0, 0x6000000, 0x4000000, 0, 0},
                      // Pad reset, bits 23:21 -> DW0 31:30.
                      MappingCase{"ResetFlagOnly", 0x200000, 0, 0xC0000000, 0, 0, 0},
                      MappingCase{"ResetBoth", 0xE00000, 0, 0xC0000000, 0xC0000000, 0, 0},
                      MappingCase{"ResetLowBitWithoutFlag", 0x400000, 0, 0xC0000000, 0x40000000, 0, 0},
                      MappingCase{"Bit24Unused", 0x1000000, 0, 0, 0, 0, 0},
                      // Termination, bits 29:25 -> DW1 13:10.
                      MappingCase{"TerminationFlagOnly", 0x2000000, 0, 0, 0, 0x3C00, 0},
                      MappingCase{"TerminationAll", 0x3E000000, 0, 0, 0, 0x3C00, 0x3C00},
                      MappingCase{"TerminationLowBitWithoutFlag", 0x4000000, 0, 0, 0, 0x3C00, 0x0400},
                      // Tolerance, bits 31:30 -> DW1 25.
                      MappingCase{"ToleranceFlagOnly", 0x40000000, 0, 0, 0, 0x2000000, 0},
                      MappingCase{"ToleranceOnWithoutFlag", 0x80000000, 0, 0, 0, 0x2000000, 0x2000000},
                      // Receive override, dword 1 bits 4:3 -> DW0 28.
                      MappingCase{"OverrideFlagOnly", 0, 0x8, 0x10000000, 0, 0, 0},
                      MappingCase{"OverrideOnWithoutFlag", 0, 0x10, 0x10000000, 0x10000000, 0, 0},
                      MappingCase{"Dword1HighBitsUnused", 0, 0xFFFFFFE0, 0, 0, 0, 0}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// DW0 bit 1 is the pad's input level; the writer hands it back as it read it.
TEST_F(PadConfigTest, InputLevelIsWrittenBackAsRead) {
  for (bool High : {false, true}) {
    Hub.SetRegister(Dw0, 0);
    Hub.SetPadInput(6, 12, High);
    Hub.ClearTrace();
    EXPECT_EQ(Configure(Pad, 0xFFFFFFFF, 0x18), EFI_SUCCESS);
    EXPECT_THAT(AccessesTo(Dw0), ElementsAre(Read32(Dw0, High ? 2 : 0), Write32(Dw0, 0xD69E1F01 | (High ? 2 : 0))));
  }
}

// --- Host ownership and GPE enable ------------------------------------------------------

struct BitCase {
  const char *Name;
  uint32_t C;
  uint32_t Register;
  int Effect;  // -1 clears the pad's bit, +1 sets it, 0 leaves it
};

void PrintTo(const BitCase &Case, std::ostream *Out) { *Out << Case.Name; }

class PadBitTest : public PadConfigTest, public ::testing::WithParamInterface<BitCase> {};

// Pad 12 and pad 16 of group 6, against noisy registers with the pad's bit both set and
// clear: only the pad's own bit may change.
TEST_P(PadBitTest, ChangesOnlyThePadsBit) {
  const BitCase &Case = GetParam();
  for (uint32_t N : {12u, 16u}) {
    for (uint32_t Before : Noise) {
      SCOPED_TRACE(::testing::Message() << "pad " << N << " register " << std::hex << Before);
      Hub.SetRegister(Case.Register, Before);
      Hub.ClearTrace();
      EXPECT_EQ(Configure(0x01060000 | N, Case.C, 0), EFI_SUCCESS);
      uint32_t Bit = 1u << N;
      uint32_t After = Case.Effect < 0 ? Before & ~Bit : Case.Effect > 0 ? Before | Bit : Before;
      EXPECT_THAT(AccessesTo(Case.Register), ElementsAre(Read32(Case.Register, Before), Write32(Case.Register, After)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(HostAndGpe, PadBitTest,
                         ::testing::Values(BitCase{"HostOwnerFlagOnlyClears", 0x10, HostOwnership, -1},
                                           BitCase{"HostOwnerValueWithoutFlagSets", 0x20, HostOwnership, +1},
                                           BitCase{"HostOwnerOneSets", 0x30, HostOwnership, +1},
                                           BitCase{"HostOwnerUntouched", 0xFFFFFFCF, HostOwnership, 0},
                                           BitCase{"GpeBit13Clears", 0x2000, GpeEnable, -1},
                                           BitCase{"GpeBit16Sets", 0x10000, GpeEnable, +1},
                                           BitCase{"GpeBoth", 0x12000, GpeEnable, +1},
                                           BitCase{"GpeUntouched", 0xFFFEDFFF, GpeEnable, 0}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// --- Checks, their order, and nothing written on failure --------------------------------

struct RejectCase {
  const char *Name;
  std::vector<uint16_t> DeviceIds;  // answers to successive device-identifier reads
  PadId Pad;
  uint32_t OwnerSlot;  // of pad 12 in group 6
  bool ConfigLocked;   // pad 12 in group 6
  EFI_STATUS Status;
  std::vector<Access> Window;  // the GPIO registers read before the request is refused
};

void PrintTo(const RejectCase &Case, std::ostream *Out) { *Out << Case.Name; }

class RejectTest : public PadConfigTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(RejectTest, WritesNothing) {
  const RejectCase &Case = GetParam();
  Hub.DeviceIdScript.assign(Case.DeviceIds.begin(), Case.DeviceIds.end());
  Hub.DeviceId = Case.DeviceIds.back();
  Hub.SetPadOwnerSlot(6, 12, Case.OwnerSlot);
  Hub.SetPadConfigLock(6, 12, Case.ConfigLocked);
  EXPECT_EQ(Configure(Case.Pad, 0xFFFFFFFF, 0xFFFFFFFF), Case.Status);
  EXPECT_THAT(WindowAccesses(), ElementsAreArray(Case.Window));
  EXPECT_THAT(Writes(), IsEmpty());
  EXPECT_EQ(Hub.SidebandMessageCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rejected, RejectTest,
    ::testing::Values(
        RejectCase{"LowPowerTagOnServerHub", {0xA1C1}, 0x0206000C, 0, false, EFI_UNSUPPORTED, {}},
        RejectCase{"UnknownHub", {0xFFFF}, Pad, 0, false, EFI_UNSUPPORTED, {}},
        // The family test passes; without a table the ownership query and the range
        // checks both refuse the pad.
        RejectCase{"LowPowerHub", {0x9D46}, 0x0206000C, 0, false, EFI_INVALID_PARAMETER, {}},
        RejectCase{"OwnedByAnotherAgent", {0xA1C1}, Pad, 0x2, false, EFI_UNSUPPORTED, {Read32(Ownership, 0x00020000)}},
        RejectCase{"OwnedSlotThree", {0xA1C1}, Pad, 0x7, false, EFI_UNSUPPORTED, {Read32(Ownership, 0x00070000)}},
        // Ownership is consulted before the lock.
        RejectCase{"OwnedAndLocked", {0xA1C1}, Pad, 0x1, true, EFI_UNSUPPORTED, {Read32(Ownership, 0x00010000)}},
        RejectCase{"ConfigLocked",
                   {0xA1C1},
                   Pad,
                   0x0,
                   true,
                   EFI_WRITE_PROTECTED,
                   {Read32(Ownership, 0), Read32(ConfigLock, PadBit)}},
        RejectCase{"GroupBeyondTheTable", {0xA1C1}, 0x010D0000, 0, false, EFI_INVALID_PARAMETER, {}},
        RejectCase{"PadBeyondA24PadGroup", {0xA1C1}, 0x01060018, 0, false, EFI_INVALID_PARAMETER, {}},
        RejectCase{"PadBeyondA13PadGroup", {0xA1C1}, 0x0104000D, 0, false, EFI_INVALID_PARAMETER, {}},
        // The first read (table) says low-power, the next ones say server: the ownership
        // query finds a table of its own and is consulted before the range checks, which
        // then find none in the writer's lookup.
        RejectCase{
            "DetectionsDisagree", {0x9D46, 0xA1C1}, Pad, 0x0, false, EFI_INVALID_PARAMETER, {Read32(Ownership, 0)}},
        RejectCase{"DetectionsDisagreeOwned",
                   {0x9D46, 0xA1C1},
                   Pad,
                   0x1,
                   false,
                   EFI_UNSUPPORTED,
                   {Read32(Ownership, 0x00010000)}}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(PadConfigTest, OwnershipSlotHighBitsDoNotCount) {
  Hub.SetPadOwnerSlot(6, 12, 0xC);
  EXPECT_EQ(Configure(Pad, 0, 0), EFI_SUCCESS);
}

// Only the configuration lock stops the writer.
TEST_F(PadConfigTest, OutputLockAloneDoesNotStopTheWrite) {
  Hub.SetPadOutputLock(6, 12);
  EXPECT_EQ(Configure(Pad, 0x2F1, 0), EFI_SUCCESS);
  EXPECT_THAT(AccessesTo(Dw0), ElementsAre(Read32(Dw0, 0), Write32(Dw0, 0x100)));
}

// --- Lock requests ----------------------------------------------------------------------

struct LockRequestCase {
  const char *Name;
  uint32_t D;
  bool ConfigLock, OutputLock;
};

void PrintTo(const LockRequestCase &Case, std::ostream *Out) { *Out << Case.Name; }

class LockRequestTest : public PadConfigTest, public ::testing::WithParamInterface<LockRequestCase> {};

// After the four register updates: the configuration-lock message, then the output-lock
// message, each with the lock dword as read plus the pad's bit.
TEST_P(LockRequestTest, SendsTheRequestedLockMessagesInOrder) {
  const LockRequestCase &Case = GetParam();
  Hub.SetRegister(ConfigLock, 0x00000001);
  Hub.SetRegister(OutputLock, 0x00800000);
  EXPECT_EQ(Configure(Pad, 0, Case.D), EFI_SUCCESS);

  std::vector<Access> Expected = Checks(0, 0x00000001);
  const Access Update[] = {Read32(Dw0, 0),       Write32(Dw0, 0),          Read32(Dw1, 0),
                           Write32(Dw1, 0),      Read32(HostOwnership, 0), Write32(HostOwnership, 0),
                           Read32(GpeEnable, 0), Write32(GpeEnable, 0)};
  Expected.insert(Expected.end(), std::begin(Update), std::end(Update));
  Sideband::BridgeBehaviour Bridge;
  if (Case.ConfigLock) {
    Expected.push_back(Read32(ConfigLock, 0x00000001));
    auto Exchange = Sideband::Conversation(Bridge, {0x11000060, 0, 0x00001001});
    Expected.insert(Expected.end(), Exchange.begin(), Exchange.end());
    Bridge.IdleStatus = 0x1300;  // as the completed message left it
  }
  if (Case.OutputLock) {
    Expected.push_back(Read32(OutputLock, 0x00800000));
    auto Exchange = Sideband::Conversation(Bridge, {0x11000064, 0, 0x00801000});
    Expected.insert(Expected.end(), Exchange.begin(), Exchange.end());
  }
  EXPECT_THAT(Accesses(), ElementsAreArray(Expected));
  EXPECT_EQ(Hub.Register(ConfigLock), Case.ConfigLock ? 0x00001001u : 0x00000001u);
  EXPECT_EQ(Hub.Register(OutputLock), Case.OutputLock ? 0x00801000u : 0x00800000u);
}

INSTANTIATE_TEST_SUITE_P(
    Dword1, LockRequestTest,
    ::testing::Values(LockRequestCase{"None", 0x0, false, false}, LockRequestCase{"One", 0x1, false, false},
                      LockRequestCase{"Two", 0x2, false, false}, LockRequestCase{"Config", 0x3, true, false},
                      LockRequestCase{"Four", 0x4, false, false}, LockRequestCase{"Output", 0x5, false, true},
                      LockRequestCase{"Six", 0x6, false, false}, LockRequestCase{"Both", 0x7, true, true},
                      LockRequestCase{"BothWithHighBits", 0xFFFFFFE7, true, true}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// A lock that fails does not change the writer's result.
TEST_F(PadConfigTest, FailedLocksStillReportSuccess) {
  Hub.Sideband.Response = 1;
  EXPECT_EQ(Configure(Pad, 0x2F1, 0x7), EFI_SUCCESS);
  EXPECT_EQ(Hub.SidebandMessageCount(), 2u);
  EXPECT_EQ(Hub.Register(ConfigLock), 0u);
  EXPECT_EQ(Hub.Register(OutputLock), 0u);
  EXPECT_THAT(AccessesTo(Dw0), ElementsAre(Read32(Dw0, 0), Write32(Dw0, 0x100)));
}

}  // namespace
