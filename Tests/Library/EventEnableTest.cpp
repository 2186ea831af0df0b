// The event-enable module: one read-modify-write of group 3's NMI-enable register on a
// server-family hub, nothing in the port window otherwise.
#include <cstdio>
#include <string>

#include "BoardFixture.h"
#include "Internal/DetectionCache.h"
#include "ModuleCases.h"
#include "PadArm.h"
#include "PlatformAccess.h"

using namespace Board;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **);

namespace {

constexpr uint32_t NmiEnable = 0xFDAE0174;  // group 3: port 0xAE, offset 0x174

std::string Hex(uint32_t Value) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "%X", Value);
  return Text;
}

class EventEnableTest : public BoardTest {};

// As at a fresh dispatch, for loops that run several dispatches in one test.
void ResetDetectionCaches() {
  PchFamilyCache = FamilyCacheUndecided;
  PadGroupTableCache = TableCacheUndecided;
}

TEST_F(EventEnableTest, EntrySetsBitZeroAndKeepsTheRest) {
  Hub.SetRegister(NmiEnable, 0xFFFFFFFE);
  EXPECT_EQ(_ModuleEntryPoint(nullptr, nullptr), EFI_SUCCESS);
  // The table lookup and the family test each read the device identifier.
  EXPECT_THAT(Accesses(),
              ElementsAre(Repeated(DeviceIdRead(), 2), Read32(NmiEnable, 0xFFFFFFFE), Write32(NmiEnable, 0xFFFFFFFF)));
}

// Bit 0 of the request replaces bit 0 of the register; bits 1-31 are written back as
// read, and the write happens even when nothing changes.
struct ArmCase {
  uint32_t Before;
  uint32_t Request;
  uint32_t After;
};

const ArmCase ArmCases[] = {
    {0x00000000, 1, 0x00000001},          {0xFFFFFFFE, 1, 0xFFFFFFFF},          {0x00000001, 1, 0x00000001},
    {0xFFFFFFFF, 1, 0xFFFFFFFF},          {0x00000001, 0xFFFFFFFE, 0x00000000}, {0x00000000, 3, 0x00000001},
    {0x5A5A5A5A, 0x80000001, 0x5A5A5A5B}, {0xA5A5A5A5, 0, 0xA5A5A5A4},
};

void PrintTo(const ArmCase &Case, std::ostream *Out) {
  *Out << "register " << Hex(Case.Before) << ", request " << Hex(Case.Request) << " -> " << Hex(Case.After);
}

class ArmRegister : public EventEnableTest, public ::testing::WithParamInterface<ArmCase> {};

TEST_P(ArmRegister, ReadModifyWrite) {
  const ArmCase &Case = GetParam();
  Hub.SetRegister(NmiEnable, Case.Before);
  EXPECT_EQ(ArmGroupEvent(&Case.Request), EFI_SUCCESS);
  EXPECT_THAT(Accesses(),
              ElementsAre(Repeated(DeviceIdRead(), 2), Read32(NmiEnable, Case.Before), Write32(NmiEnable, Case.After)));
}

INSTANTIATE_TEST_SUITE_P(Values, ArmRegister, ::testing::ValuesIn(ArmCases),
                         [](const ::testing::TestParamInfo<ArmCase> &Info) {
                           return "Reg" + Hex(Info.param.Before) + "Req" + Hex(Info.param.Request);
                         });

// The dispatch table the image tests run too.
class ArmDispatchOnHost : public EventEnableTest, public ::testing::WithParamInterface<ModuleCases::ArmDispatch> {};

TEST_P(ArmDispatchOnHost, ArmsOnlyAServerHub) {
  ModuleCases::SetUpBoard(GetParam(), Hub);
  EXPECT_EQ(_ModuleEntryPoint(nullptr, nullptr), EFI_SUCCESS);
  EXPECT_THAT(Accesses(), ::testing::ElementsAreArray(ModuleCases::ExpectedTrace(GetParam(), DeviceIdRead())));
}

INSTANTIATE_TEST_SUITE_P(Library, ArmDispatchOnHost, ::testing::ValuesIn(ModuleCases::ArmDispatches),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Any other hub: EFI_UNSUPPORTED, the port window untouched, and the entry still succeeds.
struct OtherHubCase {
  uint16_t DeviceId;
  uint64_t LaterReads;  // identifier reads of a later dispatch: the table lookup always,
                        // the family test too unless the family was recognised
};

const OtherHubCase OtherHubCases[] = {{0x9D46, 1}, {0x9D40, 1}, {0x9D44, 2}, {0xA250, 2}, {0xFFFF, 2}};

void PrintTo(const OtherHubCase &Case, std::ostream *Out) { *Out << "device id " << Hex(Case.DeviceId); }

class OtherHub : public EventEnableTest, public ::testing::WithParamInterface<OtherHubCase> {};

TEST_P(OtherHub, LeavesThePortWindowAlone) {
  Hub.DeviceId = GetParam().DeviceId;
  const UINT32 Arm = 1;
  EXPECT_EQ(ArmGroupEvent(&Arm), EFI_UNSUPPORTED);
  EXPECT_THAT(Accesses(), ElementsAre(Repeated(DeviceIdRead(), 2)));

  Hub.ClearTrace();
  EXPECT_EQ(_ModuleEntryPoint(nullptr, nullptr), EFI_SUCCESS);
  EXPECT_THAT(Accesses(), ElementsAre(Repeated(DeviceIdRead(), GetParam().LaterReads)));
}

INSTANTIATE_TEST_SUITE_P(DeviceIds, OtherHub, ::testing::ValuesIn(OtherHubCases),
                         [](const ::testing::TestParamInfo<OtherHubCase> &Info) {
                           return "Id" + Hex(Info.param.DeviceId);
                         });

// The table lookup runs before the family test, each with its own read of the identifier:
// a hub that changes its answer between the two shows which step saw which.
TEST_F(EventEnableTest, TableLookupPrecedesFamilyTest) {
  struct {
    uint16_t First;   // seen by the table lookup
    uint16_t Second;  // seen by the family test
    EFI_STATUS Status;
  } const Cases[] = {
      {0x9D46, 0xA1C1, EFI_INVALID_PARAMETER},  // server family, but no table was handed out
      {0xA1C1, 0x9D46, EFI_UNSUPPORTED},
      {0xA1C1, 0xFFFF, EFI_UNSUPPORTED},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE("device ids " + Hex(Case.First) + ", " + Hex(Case.Second));
    ResetDetectionCaches();
    Hub.DeviceIdScript = {Case.First, Case.Second};
    Hub.ClearTrace();
    const UINT32 Arm = 1;
    EXPECT_EQ(ArmGroupEvent(&Arm), Case.Status);
    uint32_t Id = Hub.DeviceConfigAddress(0) + 2;
    EXPECT_THAT(Accesses(), ElementsAre(Read16(Id, Case.First), Read16(Id, Case.Second)));
  }
}

// A second dispatch rewrites the same bit; the decided caches spare the identifier reads.
TEST_F(EventEnableTest, SecondDispatchRewritesTheBit) {
  EXPECT_EQ(_ModuleEntryPoint(nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(_ModuleEntryPoint(nullptr, nullptr), EFI_SUCCESS);
  EXPECT_THAT(Accesses(), ElementsAre(Repeated(DeviceIdRead(), 2), Read32(NmiEnable, 0), Write32(NmiEnable, 1),
                                      Read32(NmiEnable, 1), Write32(NmiEnable, 1)));
}

// With no configuration space the hub counts as absent: no access anywhere.
TEST_F(EventEnableTest, NoConfigurationSpaceTouchesNothing) {
  Store.SegmentTableBytes = SegmentTableImage({0});
  Store.PcieBase = 0;
  Hub.EcamBase = 0;
  const UINT32 Arm = 1;
  EXPECT_EQ(ArmGroupEvent(&Arm), EFI_UNSUPPORTED);
  EXPECT_THAT(Accesses(), IsEmpty());
}

// Without a configuration store the default table still finds the hub.
TEST_F(EventEnableTest, ArmsWithoutAConfigurationStore) {
  Rebind({.NoServicesPointer = true});
  EXPECT_EQ(_ModuleEntryPoint(nullptr, nullptr), EFI_SUCCESS);
  EXPECT_THAT(StoreCalls(), IsEmpty());
  EXPECT_THAT(Accesses(),
              ElementsAre(Repeated(Read16(0x800F8002, 0xA1C1), 2), Read32(NmiEnable, 0), Write32(NmiEnable, 1)));
}

// The device identifier is found through the platform segment table, one full resolution
// (store located afresh) per read.
TEST_F(EventEnableTest, DeviceIdFoundThroughThePlatformTable) {
  Store.SegmentTableBytes = SegmentTableImage({0xE0000000});
  Hub.EcamBase = 0xE0000000;
  EXPECT_EQ(_ModuleEntryPoint(nullptr, nullptr), EFI_SUCCESS);
  EXPECT_THAT(Accesses(),
              ElementsAre(Repeated(Read16(0xE00F8002, 0xA1C1), 2), Read32(NmiEnable, 0), Write32(NmiEnable, 1)));
  StoreCall Located{StoreOp::LocatePpi, 0, EFI_SUCCESS};
  StoreCall Table{StoreOp::GetPtr, TokenSegmentTable, reinterpret_cast<uintptr_t>(Store.SegmentTableBytes.data())};
  EXPECT_THAT(StoreCalls(), ElementsAre(Located, Table, Located, Table));
}

}  // namespace
