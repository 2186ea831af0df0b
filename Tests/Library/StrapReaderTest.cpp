#include <cstdint>
#include <vector>

#include "BoardFixture.h"
#include "ModuleCases.h"
#include "StrapBoard.h"
#include "StrapReader.h"

using namespace Board;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **);

namespace {

constexpr uint32_t Token = StrapBoard::TokenBoardId;
using StrapBoard::Straps;

class StrapReaderTest : public BoardTest {
 protected:
  void SetInputs(unsigned HighMask) { StrapBoard::SetInputs(Hub, HighMask); }
  void SetOwner(unsigned Strap, uint32_t Owner) { StrapBoard::SetOwner(Hub, Strap, Owner); }
  void SetConfigLock(unsigned Strap) { StrapBoard::SetConfigLock(Hub, Strap); }
  std::vector<Access> WritesTo(uint32_t Address) const {
    std::vector<Access> Writes;
    for (const Access &Entry : Accesses()) {
      if (Entry.Dir == Direction::Write && Entry.Address == Address) Writes.push_back(Entry);
    }
    return Writes;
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
  EXPECT_THAT(StoreWrites(), IsEmpty());
  EXPECT_THAT(StoreCalls(), ElementsAre(StoreCall{StoreOp::LocatePpi, 0, 0}, StoreCall{StoreOp::Get8, Token, 0x05},
                                        StoreCall{StoreOp::LocatePpi, 0, 0}, StoreCall{StoreOp::Get8, Token, 0x05}));
}

// The whole bus conversation of one pass on a server hub with every strap pad at reset
// values but strap 1 high: all six pads configured, then all six read.
TEST_F(StrapReaderTest, ConfiguresEveryPadBeforeReadingAny) {
  SetInputs(0b000001);
  EXPECT_EQ(_ModuleEntryPoint(nullptr, nullptr), EFI_SUCCESS);

  // The table lookup and then the family test read the device identifier; afterwards
  // both answers are remembered.
  std::vector<Access> Expected = {Repeated(DeviceIdRead(), 2)};
  std::vector<Access> Window = StrapBoard::ExpectedWindowPass(0b000001);
  Expected.insert(Expected.end(), Window.begin(), Window.end());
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

// The dispatch table the image tests run too.
class StrapDispatchOnHost : public StrapReaderTest,
                            public ::testing::WithParamInterface<ModuleCases::StrapDispatch> {};

TEST_P(StrapDispatchOnHost, PublishesTheIdentifier) {
  ModuleCases::SetUpBoard(GetParam(), Hub);
  EXPECT_EQ(_ModuleEntryPoint(nullptr, nullptr), EFI_SUCCESS);
  ModuleCases::ExpectOutcome(GetParam(), Accesses(), Store);
}

INSTANTIATE_TEST_SUITE_P(Library, StrapDispatchOnHost, ::testing::ValuesIn(ModuleCases::StrapDispatches),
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

}  // namespace
