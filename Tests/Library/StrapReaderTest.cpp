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

// The tests pass null for both arguments and still expect store calls, so the module must not
// depend on them to reach the services table.
extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **);

namespace {

constexpr uint32_t Token = StrapBoard::TokenBoardId;
using StrapBoard::Straps;

class StrapReaderTest : public BoardTest {
 protected:
  void SetInputs(unsigned HighMask) { StrapBoard::SetInputs(Hub, HighMask); }
  void SetOwner(unsigned Strap, uint32_t Owner) { StrapBoard::SetOwner(Hub, Strap, Owner); }
  void SetConfigLock(unsigned Strap) { StrapBoard::SetConfigLock(Hub, Strap); }
  // Matches the exact address and keeps the order of the trace. A pad's second configuration
  // dword, at Dw0 + 4, needs a query of its own.
  std::vector<Access> WritesTo(uint32_t Address) const {
    std::vector<Access> Writes;
    for (const Access &Entry : Accesses()) {
      if (Entry.Dir == Direction::Write && Entry.Address == Address) Writes.push_back(Entry);
    }
    return Writes;
  }
};

// The library and the sampler take every number from the host's record: set to other
// numbers (as a platform build patches an image), with the store answering there, the
// calls go to those numbers alone and the hub sees what it sees with the built-in ones.
// The segment table's entry 0 holds base 0, so that both configuration tokens are called.
TEST_F(StrapReaderTest, CallsTheStoreAtTheNumbersOfItsRecord) {
  auto SetUpBoard = [](HubModel &H, ConfigStore &S) {
    StrapBoard::SetInputs(H, 0b100101);
    S.SegmentTableBytes = SegmentTableImage({0});
    S.PcieBase = 0x80000000;
  };
  HubModel DefaultHub;
  ConfigStore DefaultStore;
  SetUpBoard(DefaultHub, DefaultStore);
  SimPlatform::Attach(&DefaultHub, &DefaultStore);
  EXPECT_EQ(_ModuleEntryPoint(nullptr, nullptr), EFI_SUCCESS);
  EXPECT_THAT(DefaultStore.Unexpected(), IsEmpty());

  SetUpBoard(Hub, Store);
  Store.Numbers = {0x11, 0x22, 0x33};
  ResetCaches();
  Rebind({.Tokens = {0x11, 0x22, 0x33}});
  EXPECT_EQ(_ModuleEntryPoint(nullptr, nullptr), EFI_SUCCESS);
  const StoreCall Located{StoreOp::LocatePpi, 0, 0};
  const uint64_t Table = reinterpret_cast<uintptr_t>(Store.SegmentTableBytes.data());
  EXPECT_THAT(StoreCalls(),
              ElementsAre(Located, StoreCall{StoreOp::Get8, 0x11, 0}, Located, StoreCall{StoreOp::Get8, 0x11, 0},
                          Located, StoreCall{StoreOp::GetPtr, 0x33, Table}, Located,
                          StoreCall{StoreOp::Get64, 0x22, 0x80000000}, Located, StoreCall{StoreOp::GetPtr, 0x33, Table},
                          Located, StoreCall{StoreOp::Get64, 0x22, 0x80000000}, Located,
                          StoreCall{StoreOp::Set8, 0x11, 0x45}, Located, StoreCall{StoreOp::Get8, 0x11, 0x45}));
  EXPECT_EQ(Accesses(), DefaultHub.GetTrace().Entries());
  EXPECT_FALSE(Accesses().empty());
}

// The whole conversations the image tests state too.
class StrapTraceOnHost : public StrapReaderTest, public ::testing::WithParamInterface<ModuleCases::StrapTrace> {};

TEST_P(StrapTraceOnHost, MakesExactlyTheseAccesses) {
  ModuleCases::SetUpBoard(GetParam(), Hub, Store);
  EXPECT_EQ(_ModuleEntryPoint(nullptr, nullptr), EFI_SUCCESS);
  ModuleCases::ExpectTrace(GetParam(), Accesses(), Store, DeviceIdRead());
}

INSTANTIATE_TEST_SUITE_P(Library, StrapTraceOnHost, ::testing::ValuesIn(ModuleCases::StrapTraces),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Called on its own while the identifier is set, the sampler checks the token again and
// reports it unchanged.
TEST_F(StrapReaderTest, SamplerLeavesASetIdentifierAlone) {
  Store.BoardId = 0x05;
  EXPECT_EQ(SampleBoardStraps(), 0x05);
  EXPECT_THAT(Accesses(), IsEmpty());
  EXPECT_THAT(StoreWrites(), IsEmpty());
  EXPECT_THAT(StoreCalls(), ElementsAre(StoreCall{StoreOp::LocatePpi, 0, 0}, StoreCall{StoreOp::Get8, Token, 0x05},
                                        StoreCall{StoreOp::LocatePpi, 0, 0}, StoreCall{StoreOp::Get8, Token, 0x05}));
}

TEST_F(StrapReaderTest, TokenIsReadTwiceBeforeSamplingAndOnceAfterTheWrite) {
  SetInputs(0b111111);
  EXPECT_EQ(_ModuleEntryPoint(nullptr, nullptr), EFI_SUCCESS);
  std::vector<StoreCall> TokenCalls;
  for (const StoreCall &Call : StoreCalls()) {
    // Filtering by token drops the LocatePpi entries, which carry token 0, along with fetches of
    // other tokens.
    if (Call.Token == Token) TokenCalls.push_back(Call);
  }
  // The first two reads are the entry point's check and the sampler's own. Both must see 0 for the
  // write of 0x77, the identifier for six high inputs, to follow.
  EXPECT_THAT(TokenCalls, ElementsAre(StoreCall{StoreOp::Get8, Token, 0}, StoreCall{StoreOp::Get8, Token, 0},
                                      StoreCall{StoreOp::Set8, Token, 0x77}, StoreCall{StoreOp::Get8, Token, 0x77}));
}

// The dispatch table the image tests run too.
class StrapDispatchOnHost : public StrapReaderTest, public ::testing::WithParamInterface<ModuleCases::StrapDispatch> {};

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
  // All six inputs are high, which would give 0x77. Strap 3 stands for 0x10, so leaving it out
  // gives 0x67.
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
  // Strap 1 is the only high input, so 0x02 can come only from reading the locked pad.
  EXPECT_EQ(SampleBoardStraps(), 0x02);
  EXPECT_THAT(WritesTo(Straps[1].Dw0), IsEmpty());
  EXPECT_THAT(WritesTo(Straps[1].Dw0 + 4), IsEmpty());
  // The other pads still had their host-ownership bits set; the locked pad's stayed clear.
  EXPECT_EQ(Hub.Register(Straps[1].HostOwnership) & (1u << Straps[1].Bit), 0u);
  // Strap 0 is the control: its set bit shows that the ownership step did run, so the clear bit of
  // strap 1 means that pad was skipped.
  EXPECT_EQ(Hub.Register(Straps[0].HostOwnership) & (1u << Straps[0].Bit), 1u << Straps[0].Bit);
}

}  // namespace
