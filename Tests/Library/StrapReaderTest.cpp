#include <cstdint>
#include <vector>

#include "BoardFixture.h"
#include "StrapReader.h"

using namespace Board;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **);

namespace {

constexpr uint32_t Token = 0x7D;

// Registers of the strap pads on the shipped table: group 6 lies behind port 0x11, group 2
// behind port 0xAE.
struct StrapRegisters {
  uint32_t Ownership;
  uint32_t OwnerShift;
  uint32_t ConfigLock;
  uint32_t Dw0;
  uint32_t HostOwnership;
  uint32_t GpeEnable;
  uint32_t Bit;
};

constexpr StrapRegisters Straps[6] = {
    {0xFD110024, 16, 0xFD110060, 0xFD110460, 0xFD110080, 0xFD110130, 12},
    {0xFD110024, 20, 0xFD110060, 0xFD110468, 0xFD110080, 0xFD110130, 13},
    {0xFD110024, 24, 0xFD110060, 0xFD110470, 0xFD110080, 0xFD110130, 14},
    {0xFD110024, 28, 0xFD110060, 0xFD110478, 0xFD110080, 0xFD110130, 15},
    {0xFD110028, 0, 0xFD110060, 0xFD110480, 0xFD110080, 0xFD110130, 16},
    {0xFDAE0024, 20, 0xFDAE0060, 0xFDAE0468, 0xFDAE0080, 0xFDAE0130, 13},
};

class StrapReaderTest : public BoardTest {
 protected:
  void SetInputs(unsigned HighMask) {
    for (unsigned I = 0; I < 6; ++I) {
      Hub.SetRegister(Straps[I].Dw0, (HighMask >> I) & 1 ? 0x00000002 : 0x00000000);
    }
  }
  void SetOwner(unsigned Strap, uint32_t Owner) {
    const StrapRegisters &S = Straps[Strap];
    Hub.SetRegister(S.Ownership, Hub.Register(S.Ownership) | Owner << S.OwnerShift);
  }
  void SetConfigLock(unsigned Strap) {
    const StrapRegisters &S = Straps[Strap];
    Hub.SetRegister(S.ConfigLock, Hub.Register(S.ConfigLock) | 1u << S.Bit);
  }
  std::vector<Access> WritesTo(uint32_t Address) const {
    std::vector<Access> Writes;
    for (const Access &Entry : Accesses()) {
      if (Entry.Dir == Direction::Write && Entry.Address == Address) Writes.push_back(Entry);
    }
    return Writes;
  }
  std::vector<StoreCall> Sets() const {
    std::vector<StoreCall> Result;
    for (const StoreCall &Call : StoreCalls()) {
      if (Call.Op == StoreOp::Set8) Result.push_back(Call);
    }
    return Result;
  }
};

TEST_F(StrapReaderTest, IdentifierAlreadySetLeavesHubAndStoreAlone) {
  Store.BoardId = 0x05;
  EXPECT_EQ(_ModuleEntryPoint(nullptr, nullptr), EFI_SUCCESS);
  EXPECT_THAT(Accesses(), IsEmpty());
  EXPECT_THAT(StoreCalls(), ElementsAre(StoreCall{StoreOp::LocatePpi, 0, 0}, StoreCall{StoreOp::Get8, Token, 0x05}));

  // Called on its own, the sampler checks the token again and reports it unchanged.
  Store.ClearCalls();
  EXPECT_EQ(SampleBoardStraps(), 0x05);
  EXPECT_THAT(Accesses(), IsEmpty());
  EXPECT_THAT(Sets(), IsEmpty());
  EXPECT_THAT(StoreCalls(), ElementsAre(StoreCall{StoreOp::LocatePpi, 0, 0}, StoreCall{StoreOp::Get8, Token, 0x05},
                                        StoreCall{StoreOp::LocatePpi, 0, 0}, StoreCall{StoreOp::Get8, Token, 0x05}));
}

// The whole bus conversation of one pass on a server hub with every strap pad at reset
// values but strap 1 high: all six pads configured, then all six read.
TEST_F(StrapReaderTest, ConfiguresEveryPadBeforeReadingAny) {
  SetInputs(0b000001);
  EXPECT_EQ(_ModuleEntryPoint(nullptr, nullptr), EFI_SUCCESS);

  const Access DeviceId = DeviceIdRead();
  std::vector<Access> Expected = {Repeated(DeviceId, 2)};  // table lookup, then family test
  uint32_t HostBits[2] = {0, 0};                         // port 0x11, port 0xAE
  for (unsigned I = 0; I < 6; ++I) {
    const StrapRegisters &S = Straps[I];
    uint32_t Dw0 = I == 0 ? 2 : 0;
    uint32_t &Host = HostBits[I == 5];
    // Ownership and lock checks, then DW0 (mode 0, input buffer), DW1 unchanged, the
    // host-ownership bit set and the GPE-enable register unchanged.
    std::vector<Access> Pad = {
        Read32(S.Ownership, 0), Read32(S.ConfigLock, 0),
        Read32(S.Dw0, Dw0), Write32(S.Dw0, Dw0 | 0x100),
        Read32(S.Dw0 + 4, 0), Write32(S.Dw0 + 4, 0),
        Read32(S.HostOwnership, Host), Write32(S.HostOwnership, Host | 1u << S.Bit),
        Read32(S.GpeEnable, 0), Write32(S.GpeEnable, 0)};
    Host |= 1u << S.Bit;
    Expected.insert(Expected.end(), Pad.begin(), Pad.end());
  }
  for (unsigned I = 0; I < 6; ++I) {
    Expected.push_back(Read32(Straps[I].Ownership, 0));
    Expected.push_back(Read32(Straps[I].Dw0, I == 0 ? 0x102 : 0x100));
  }
  EXPECT_THAT(Accesses(), ElementsAreArray(Expected));
  EXPECT_EQ(Store.BoardId, 0x01);
}

TEST_F(StrapReaderTest, TokenIsReadTwiceBeforeSamplingAndOnceAfterTheWrite) {
  SetInputs(0b111111);
  EXPECT_EQ(_ModuleEntryPoint(nullptr, nullptr), EFI_SUCCESS);
  std::vector<StoreCall> TokenCalls;
  for (const StoreCall &Call : StoreCalls()) {
    if (Call.Token == Token) TokenCalls.push_back(Call);
  }
  EXPECT_THAT(TokenCalls, ElementsAre(StoreCall{StoreOp::Get8, Token, 0}, StoreCall{StoreOp::Get8, Token, 0},
                                      StoreCall{StoreOp::Set8, Token, 0x77}, StoreCall{StoreOp::Get8, Token, 0x77}));
}

struct IdentifierCase {
  const char *Name;
  unsigned HighMask;  // bit i: strap i+1 reads high
  int OwnedStrap;     // -1: none
  uint8_t Identifier;
};

void PrintTo(const IdentifierCase &Case, std::ostream *Out) { *Out << Case.Name; }

class StrapIdentifierTest : public StrapReaderTest, public ::testing::WithParamInterface<IdentifierCase> {};

// Straps 1-3 land in bits 0-2 and straps 4-6 in bits 4-6; bits 3 and 7 stay clear.
TEST_P(StrapIdentifierTest, ComposesAndStoresTheIdentifier) {
  const IdentifierCase &Case = GetParam();
  SetInputs(Case.HighMask);
  if (Case.OwnedStrap >= 0) SetOwner(Case.OwnedStrap, 1);
  EXPECT_EQ(SampleBoardStraps(), Case.Identifier);
  EXPECT_THAT(Sets(), ElementsAre(StoreCall{StoreOp::Set8, Token, Case.Identifier}));
}

INSTANTIATE_TEST_SUITE_P(
    Straps, StrapIdentifierTest,
    ::testing::Values(IdentifierCase{"AllLow", 0b000000, -1, 0x00}, IdentifierCase{"AllHigh", 0b111111, -1, 0x77},
                      IdentifierCase{"OnlyStrap1", 0b000001, -1, 0x01},
                      IdentifierCase{"OnlyStrap4", 0b001000, -1, 0x10},
                      IdentifierCase{"OnlyStrap6", 0b100000, -1, 0x40},
                      IdentifierCase{"Straps1To3StrapFourOwned", 0b000111, 3, 0x07},
                      IdentifierCase{"AllHighStrapFourOwned", 0b111111, 3, 0x67}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(StrapReaderTest, PadOwnedByAnotherAgentIsNeitherWrittenNorCounted) {
  SetInputs(0b111111);
  SetOwner(3, 2);
  EXPECT_EQ(SampleBoardStraps(), 0x67);
  EXPECT_THAT(WritesTo(Straps[3].Dw0), IsEmpty());
  EXPECT_THAT(WritesTo(Straps[3].Dw0 + 4), IsEmpty());
  // Its DW0 is never read either: the ownership check comes first.
  for (const Access &Entry : Accesses()) EXPECT_NE(Entry.Address, Straps[3].Dw0);
}

TEST_F(StrapReaderTest, LockedPadKeepsItsConfigurationButIsStillRead) {
  SetInputs(0b000010);
  Hub.SetRegister(Straps[1].Dw0, 0x40000702);  // whatever configuration it was locked in
  SetConfigLock(1);
  EXPECT_EQ(SampleBoardStraps(), 0x02);
  EXPECT_THAT(WritesTo(Straps[1].Dw0), IsEmpty());
  EXPECT_THAT(WritesTo(Straps[1].Dw0 + 4), IsEmpty());
  // The other pads still had their host-ownership bits set; the locked pad's stayed clear.
  EXPECT_EQ(Hub.Register(Straps[1].HostOwnership) & (1u << Straps[1].Bit), 0u);
  EXPECT_EQ(Hub.Register(Straps[0].HostOwnership) & (1u << Straps[0].Bit), 1u << Straps[0].Bit);
}

TEST_F(StrapReaderTest, HubOutsideTheServerFamilyStoresZero) {
  for (uint16_t DeviceId : {uint16_t{0x9D46}, uint16_t{0xA250}, uint16_t{0xFFFF}}) {
    SCOPED_TRACE(DeviceId);
    ResetCaches();
    Hub.DeviceId = DeviceId;
    Hub.ClearTrace();
    Store.BoardId = 0;
    Store.ClearCalls();
    SetInputs(0b111111);
    EXPECT_EQ(_ModuleEntryPoint(nullptr, nullptr), EFI_SUCCESS);
    EXPECT_THAT(WindowAccesses(), IsEmpty());
    EXPECT_THAT(Sets(), ElementsAre(StoreCall{StoreOp::Set8, Token, 0x00}));
  }
}

}  // namespace
