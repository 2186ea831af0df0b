// Hub family detection, the group table hand-out, their detection caches, and the pad
// family check.
#include <cstdio>
#include <string>

#include "BoardFixture.h"
#include "HubFamily.h"
#include "PlatformAccess.h"

using namespace Board;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr uint32_t DeviceIdAddress = 0x800F8002;  // default base, bus 0, device 31, function 0

Access IdRead(uint16_t Value) { return Read16(DeviceIdAddress, Value); }

std::string Hex(uint32_t Value) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "%X", Value);
  return Text;
}

class HubFamilyTest : public BoardTest {};

// ---------------------------------------------------------------------------------------
// Classification

struct FamilyCase {
  uint16_t DeviceId;
  PchFamily Family;
};

std::vector<FamilyCase> FamilyCases() {
  std::vector<FamilyCase> Cases;
  for (uint16_t Id = 0xA1C0; Id <= 0xA1CF; ++Id) Cases.push_back({Id, PchFamilyServer});
  for (uint16_t Id = 0xA240; Id <= 0xA24F; ++Id) Cases.push_back({Id, PchFamilyServer});
  for (uint16_t Id : {0x9D40, 0x9D41, 0x9D42, 0x9D43, 0x9D46, 0x9D48}) Cases.push_back({Id, PchFamilyLowPower});
  // Neighbours of both ranges and of the low-power list, and identifiers that only a
  // loose mask would take for a known hub.
  for (uint16_t Id : {0xA1BF, 0xA1D0, 0xA23F, 0xA250, 0x21C0, 0xA0C0, 0xE1C0, 0x9D3F, 0x9D44, 0x9D45, 0x9D47, 0x9D49,
                      0x1D46, 0x9C46, 0x0000, 0xFFFF}) {
    Cases.push_back({Id, PchFamilyUnknown});
  }
  return Cases;
}

void PrintTo(const FamilyCase &Case, std::ostream *Out) {
  *Out << "device id " << Hex(Case.DeviceId) << ", family " << Case.Family;
}

class Classification : public HubFamilyTest, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(Classification, FamilyAndTable) {
  const FamilyCase &Case = GetParam();
  const bool Server = Case.Family == PchFamilyServer;
  Hub.DeviceId = Case.DeviceId;

  EXPECT_EQ(GetPchFamily(), Case.Family);
  UINT32 Count = 0xDEAD;
  const PadGroupRecord *Table = GetPadGroupTable(&Count);
  EXPECT_EQ(Table, Server ? PadGroupTable : nullptr);
  EXPECT_EQ(Count, Server ? PadGroupCount : 0u);
  EXPECT_EQ(IsServerFamily(), Server);

  // One read each for the family and the table; the family test answers from the cache
  // unless the hub went unrecognised.
  uint64_t Reads = Case.Family == PchFamilyUnknown ? 3 : 2;
  EXPECT_THAT(Accesses(), ElementsAre(Repeated(IdRead(Case.DeviceId), Reads)));
}

INSTANTIATE_TEST_SUITE_P(DeviceIds, Classification, ::testing::ValuesIn(FamilyCases()),
                         [](const ::testing::TestParamInfo<FamilyCase> &Info) {
                           return "Id" + Hex(Info.param.DeviceId);
                         });

// ---------------------------------------------------------------------------------------
// Detection caches: a hub whose outcome equals a cache's initial value is asked again.

TEST_F(HubFamilyTest, UnrecognisedHubIsAskedOnEveryCall) {
  Hub.DeviceIdScript = {0xFFFF, 0xFFFF, 0xA1C1};
  EXPECT_EQ(GetPchFamily(), PchFamilyUnknown);
  EXPECT_EQ(GetPchFamily(), PchFamilyUnknown);
  EXPECT_EQ(GetPchFamily(), PchFamilyServer);  // recognised on the third read...
  EXPECT_EQ(GetPchFamily(), PchFamilyServer);  // ...and remembered
  EXPECT_THAT(Accesses(), ElementsAre(Repeated(IdRead(0xFFFF), 2), IdRead(0xA1C1)));
}

TEST_F(HubFamilyTest, LowPowerHubTableAskedEveryCallFamilyOnce) {
  Hub.DeviceId = 0x9D46;
  UINT32 Count = 0xDEAD;
  EXPECT_EQ(GetPchFamily(), PchFamilyLowPower);
  for (int Call = 0; Call < 3; ++Call) {
    SCOPED_TRACE("call " + std::to_string(Call));
    EXPECT_EQ(GetPadGroupTable(&Count), nullptr);
    EXPECT_EQ(Count, 0u);
    EXPECT_EQ(GetPchFamily(), PchFamilyLowPower);
  }
  EXPECT_THAT(Accesses(), ElementsAre(Repeated(IdRead(0x9D46), 4)));
}

TEST_F(HubFamilyTest, ServerHubReadOncePerCache) {
  Hub.DeviceId = 0xA1C5;
  UINT32 Count = 0;
  for (int Call = 0; Call < 3; ++Call) {
    SCOPED_TRACE("call " + std::to_string(Call));
    EXPECT_EQ(GetPchFamily(), PchFamilyServer);
    EXPECT_EQ(GetPadGroupTable(&Count), PadGroupTable);
    EXPECT_EQ(Count, PadGroupCount);
    EXPECT_TRUE(IsServerFamily());
  }
  EXPECT_THAT(Accesses(), ElementsAre(Repeated(IdRead(0xA1C5), 2)));
}

// The table lookup keeps its own cache and test: a decided family does not stand in for it.
TEST_F(HubFamilyTest, TableLookupDoesNotConsultTheFamily) {
  Hub.DeviceIdScript = {0xA1C1, 0x9D46};
  EXPECT_EQ(GetPchFamily(), PchFamilyServer);
  UINT32 Count = 0xDEAD;
  EXPECT_EQ(GetPadGroupTable(&Count), nullptr);
  EXPECT_EQ(Count, 0u);
  EXPECT_THAT(Accesses(), ElementsAre(IdRead(0xA1C1), IdRead(0x9D46)));
}

// ---------------------------------------------------------------------------------------
// Where the identifier is read

TEST_F(HubFamilyTest, DeviceIdReadAtTheResolvedBase) {
  struct {
    const char *Name;
    std::vector<uint8_t> Table;
    uint64_t PcieBase;
    uint32_t Base;
  } const Cases[] = {
      {"default table", std::vector<uint8_t>(16, 0), 0xC0000000, 0x80000000},
      {"platform table", SegmentTableImage({0xE0000000}), 0xC0000000, 0xE0000000},
      {"TokenPcieBase", SegmentTableImage({0}), 0x3C0000000ull, 0xC0000000},
  };
  Hub.DeviceId = 0x9D44;  // unrecognised: read again at every call
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Store.SegmentTableBytes = Case.Table;
    Store.PcieBase = Case.PcieBase;
    Hub.EcamBase = Case.Base;
    Hub.ClearTrace();
    EXPECT_EQ(GetPchFamily(), PchFamilyUnknown);
    EXPECT_THAT(Accesses(), ElementsAre(Read16(Case.Base + 0xF8002, Hub.DeviceId)));
  }
}

// No configuration space at all: the hub reads as absent, and nothing goes to the bare
// offset in low memory.
TEST_F(HubFamilyTest, NoConfigurationSpaceReadsAsAbsentHub) {
  Store.SegmentTableBytes = SegmentTableImage({0});
  Store.PcieBase = 0;
  Hub.EcamBase = 0;
  UINT32 Count = 0xDEAD;
  EXPECT_EQ(GetPchFamily(), PchFamilyUnknown);
  EXPECT_EQ(GetPadGroupTable(&Count), nullptr);
  EXPECT_EQ(Count, 0u);
  EXPECT_FALSE(IsServerFamily());
  EXPECT_FALSE(IsPadIdValid(0x0106000C));
  EXPECT_THAT(Accesses(), IsEmpty());
}

// ---------------------------------------------------------------------------------------
// Pad family check: only the tag in bits 31:24 counts.

struct PadCase {
  uint16_t DeviceId;
  PadId Pad;
  bool Valid;
};

const PadCase PadCases[] = {
    {0xA1C1, 0x0106000C, true},  {0xA1C1, 0x0206000C, false}, {0xA1C1, 0x01FF0000, true},  {0xA1C1, 0x0100FFFF, true},
    {0xA1C1, 0x0006000C, false}, {0xA1C1, 0x1106000C, false}, {0xA1C1, 0x0306000C, false}, {0x9D46, 0x0106000C, false},
    {0x9D46, 0x0206000C, true},  {0x9D46, 0x02FF0000, true},  {0x9D46, 0x1206000C, false}, {0xFFFF, 0x0106000C, false},
    {0xFFFF, 0x0206000C, false}, {0xFFFF, 0x0306000C, false}, {0x9D44, 0x0106000C, false},
};

void PrintTo(const PadCase &Case, std::ostream *Out) {
  *Out << "device id " << Hex(Case.DeviceId) << ", pad " << Hex(Case.Pad) << (Case.Valid ? " valid" : " invalid");
}

class PadFamilyCheck : public HubFamilyTest, public ::testing::WithParamInterface<PadCase> {};

TEST_P(PadFamilyCheck, TagMatchesDetectedFamily) {
  Hub.DeviceId = GetParam().DeviceId;
  EXPECT_EQ(IsPadIdValid(GetParam().Pad), GetParam().Valid);
  EXPECT_THAT(Accesses(), ElementsAre(IdRead(GetParam().DeviceId)));  // no GPIO access
}

INSTANTIATE_TEST_SUITE_P(Pads, PadFamilyCheck, ::testing::ValuesIn(PadCases),
                         [](const ::testing::TestParamInfo<PadCase> &Info) {
                           return "Id" + Hex(Info.param.DeviceId) + "Pad" + Hex(Info.param.Pad);
                         });

}  // namespace
