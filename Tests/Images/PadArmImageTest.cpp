// The built PadArm image, dispatched in the emulator against the simulated board: the
// exact physical accesses and configuration-store calls one dispatch makes.
#include <gtest/gtest.h>

#include "BoardFixture.h"
#include "Emulator.h"
#include "ImageFiles.h"
#include "ModuleCases.h"

using namespace Board;
using Emulator::DispatchOptions;
using Emulator::DispatchResult;

namespace {

constexpr uint32_t NmiEnable = 0xFDAE0174;  // port 0xAE, offset 0x174: group 3's NMI enable
constexpr uint32_t EfiSuccess = 0;
constexpr uint32_t EfiNotFound = 0x8000000E;

class PadArmImageTest : public BoardTest {
 protected:
  void SetUp() override { ASSERT_EQ(PadArmImage().Error, ""); }

  DispatchResult Dispatch(DispatchOptions Options = {}) {
    DispatchResult Result = Emulator::Dispatch(PadArmImage().Image, Hub, Store, Options);
    EXPECT_TRUE(Result.Completed()) << Emulator::Describe(Result.Result) << ": " << Result.Message;
    EXPECT_EQ(Result.Status, EfiSuccess);
    EXPECT_TRUE(Result.CalleeSavedIntact);
    EXPECT_GT(Result.ImageInstructions, 0u);
    // PadArm neither reads nor writes the board identifier.
    for (const StoreCall &Call : StoreCalls()) {
      EXPECT_TRUE(Call.Op != StoreOp::Get8 && Call.Op != StoreOp::Set8) << Describe(Call);
    }
    return Result;
  }

  // One dispatch reads the device identifier twice: once for the group-table lookup, once
  // for the family test, each while its cache is undecided. When flash drops the stores
  // the caches never become decided, so every detection call reads it; PadArm makes two
  // detection calls, so the count is the same.
  Access DeviceIdReads() const { return Repeated(Read16(Hub.DeviceConfigAddress(0) + 2, Hub.DeviceId), 2); }

  // Each device-identifier read resolves the segment base: LocatePpi, then GetPtr(6).
  std::vector<StoreCall> PlatformTableLookups() const {
    StoreCall Locate{StoreOp::LocatePpi, 0, EfiSuccess};
    StoreCall Table{StoreOp::GetPtr, 6, Emulator::SegmentTableCopyAddress};
    return {Locate, Table, Locate, Table};
  }
};

// The default board: server hub 0xA1C1 at configuration base 0x80000000 (no platform
// table), NMI enable reading 0.
TEST_F(PadArmImageTest, DefaultDispatch) {
  DispatchResult Result = Dispatch();
  // The trace folds identical neighbours: the group-table lookup's read, then the family
  // test's.
  EXPECT_EQ(Accesses(), (std::vector<Access>{Repeated(Read16(0x800F8002, 0xA1C1), 2), Read32(0xFDAE0174, 0x00000000),
                                             Write32(0xFDAE0174, 0x00000001)}));
  EXPECT_EQ(Hub.GetTrace().AccessCount(), 4u);
  EXPECT_EQ(StoreCalls(), (std::vector<StoreCall>{{StoreOp::LocatePpi, 0, EfiSuccess},
                                                  {StoreOp::GetPtr, 6, Emulator::SegmentTableCopyAddress},
                                                  {StoreOp::LocatePpi, 0, EfiSuccess},
                                                  {StoreOp::GetPtr, 6, Emulator::SegmentTableCopyAddress}}));
  EXPECT_EQ(Result.IgnoredStores, 0u);
  EXPECT_GT(Result.MaxStackDepth, 0u);
}

// The dispatch table the host library tests run too.
class ArmDispatchInImage : public PadArmImageTest, public ::testing::WithParamInterface<ModuleCases::ArmDispatch> {};

TEST_P(ArmDispatchInImage, ArmsOnlyAServerHub) {
  ModuleCases::SetUpBoard(GetParam(), Hub);
  Dispatch();
  EXPECT_EQ(Accesses(), ModuleCases::ExpectedTrace(GetParam(), DeviceIdRead()));
  EXPECT_EQ(StoreCalls(), PlatformTableLookups());
}

INSTANTIATE_TEST_SUITE_P(Image, ArmDispatchInImage, ::testing::ValuesIn(ModuleCases::ArmDispatches),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// The table lookup comes before the family test, and each reads the identifier itself.
TEST_F(PadArmImageTest, TableLookupThenFamilyTestEachReadTheIdentifier) {
  Hub.DeviceIdScript = {0xA1C1, 0x9D46};  // table given, then not the server family
  Dispatch();
  uint32_t Id = Hub.DeviceConfigAddress(0) + 2;
  EXPECT_EQ(Accesses(), (std::vector<Access>{Read16(Id, 0xA1C1), Read16(Id, 0x9D46)}));

  Hub.ClearTrace();
  Hub.DeviceIdScript = {0x9D46, 0xA1C1};  // no table, then the server family
  Dispatch();
  EXPECT_EQ(Accesses(), (std::vector<Access>{Read16(Id, 0x9D46), Read16(Id, 0xA1C1)}));
}

// Where configuration space lies steers the device-identifier read: the platform table
// (token 6), else the default table (0x80000000), else TokenPcieBase (token 5).
struct BaseCase {
  const char *Name;
  std::vector<uint8_t> SegmentTable;
  bool TableNull;
  uint64_t PcieBase;
  uint32_t EcamBase;
  bool ReadsPcieBase;
};

class PadArmConfigBase : public PadArmImageTest, public ::testing::WithParamInterface<BaseCase> {};

TEST_P(PadArmConfigBase, SteersTheDeviceIdRead) {
  Store.SegmentTableBytes = GetParam().SegmentTable;
  Store.SegmentTableNull = GetParam().TableNull;
  Store.PcieBase = GetParam().PcieBase;
  Hub.EcamBase = GetParam().EcamBase;
  Hub.SetRegister(NmiEnable, 0x00000010);
  Dispatch();
  EXPECT_EQ(Accesses(), (std::vector<Access>{Repeated(Read16(GetParam().EcamBase + 0xF8002, 0xA1C1), 2),
                                             Read32(NmiEnable, 0x00000010), Write32(NmiEnable, 0x00000011)}));

  StoreCall Locate{StoreOp::LocatePpi, 0, EfiSuccess};
  StoreCall Table{StoreOp::GetPtr, 6, GetParam().TableNull ? 0 : Emulator::SegmentTableCopyAddress};
  std::vector<StoreCall> Resolution = {Locate, Table};
  if (GetParam().ReadsPcieBase) {
    Resolution.push_back(Locate);
    Resolution.push_back({StoreOp::Get64, 5, GetParam().PcieBase});
  }
  std::vector<StoreCall> Expected = Resolution;
  Expected.insert(Expected.end(), Resolution.begin(), Resolution.end());
  EXPECT_EQ(StoreCalls(), Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Image, PadArmConfigBase,
    ::testing::Values(BaseCase{"PlatformTable", SegmentTableImage({0xE0000000}), false, 0xC0000000, 0xE0000000, false},
                      BaseCase{"PlatformTableOfEight", SegmentTableImage({0xB0000000, 0, 0, 0, 0, 0, 0, 0}), false, 0,
                               0xB0000000, false},
                      BaseCase{"DefaultTable", std::vector<uint8_t>(16, 0), false, 0xC0000000, 0x80000000, false},
                      BaseCase{"NullTableTakesTheDefault", {}, true, 0xC0000000, 0x80000000, false},
                      BaseCase{"PcieBaseToken", SegmentTableImage({0}), false, 0xC0000000, 0xC0000000, true},
                      BaseCase{"PcieBaseTokenLowHalf", SegmentTableImage({0}), false, 0x00000001C0000000, 0xC0000000,
                               true}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// Without the configuration-store PPI no table can be fetched; the default table applies.
TEST_F(PadArmImageTest, WithoutTheStorePpiTheDefaultTableApplies) {
  Store.PpiInstalled = false;
  Dispatch();
  EXPECT_EQ(Accesses(), (std::vector<Access>{DeviceIdReads(), Read32(NmiEnable, 0), Write32(NmiEnable, 1)}));
  StoreCall Locate{StoreOp::LocatePpi, 0, EfiNotFound};
  EXPECT_EQ(StoreCalls(), (std::vector<StoreCall>{Locate, Locate}));
}

}  // namespace
