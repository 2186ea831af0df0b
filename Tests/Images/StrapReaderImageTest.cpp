// The built StrapReader image in the emulator: the same bus conversation as the library
// gives on the host, wherever the image is placed and whether or not its data takes stores.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "BoardFixture.h"
#include "Emulator.h"
#include "ImageFiles.h"
#include "ModuleCases.h"
#include "StrapBoard.h"

using namespace Board;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

constexpr uint32_t Token = StrapBoard::TokenBoardId;

// The module writes the store once at most, only the board identifier, and only after its
// latest read of the identifier gave 0.
void ExpectStoreWritesOnlyAfterReadingZero(const std::vector<StoreCall> &Calls) {
  const StoreCall *LastRead = nullptr;
  int Writes = 0;
  for (const StoreCall &Call : Calls) {
    if (Call.Op == StoreOp::Get8) LastRead = &Call;
    if (Call.Op != StoreOp::Set8) continue;
    ++Writes;
    EXPECT_EQ(Call.Token, Token) << Describe(Call);
    EXPECT_TRUE(LastRead != nullptr && LastRead->Token == Token && LastRead->Value == 0)
        << Describe(Call) << " without reading 0 first";
  }
  EXPECT_LE(Writes, 1);
}

class StrapReaderImageTest : public BoardTest {
 protected:
  Emulator::DispatchResult Run(Emulator::DispatchOptions Options = {}) {
    EXPECT_EQ(StrapReaderImage().Error, "");
    Emulator::DispatchResult Result = Emulator::Dispatch(StrapReaderImage().Image, Hub, Store, Options);
    EXPECT_TRUE(Result.Completed()) << Emulator::Describe(Result.Result) << ": " << Result.Message;
    EXPECT_EQ(Result.Status, 0u);
    EXPECT_TRUE(Result.CalleeSavedIntact);
    ExpectStoreWritesOnlyAfterReadingZero(StoreCalls());
    return Result;
  }
};

// The whole conversations the host library tests state too.
class StrapTraceInImage : public StrapReaderImageTest, public ::testing::WithParamInterface<ModuleCases::StrapTrace> {};

TEST_P(StrapTraceInImage, MakesExactlyTheseAccesses) {
  ModuleCases::SetUpBoard(GetParam(), Hub, Store);
  Run();
  ModuleCases::ExpectTrace(GetParam(), Accesses(), Store, DeviceIdRead());
}

INSTANTIATE_TEST_SUITE_P(Image, StrapTraceInImage, ::testing::ValuesIn(ModuleCases::StrapTraces),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// In flash the caches never stick, so every detection reads the hub again. A hub that
// answers the ownership query's table lookup differently from the writer's own leaves the
// pad's owner unread: the pad may belong to another agent, so it is not written (the hub
// model flags any write to an owned pad), and its read, which finds the owner, counts 0.
TEST_F(StrapReaderImageTest, PadWhoseOwnerCannotBeReadIsNotWritten) {
  StrapBoard::SetInputs(Hub, 0b111111);
  StrapBoard::SetOwner(Hub, 0, 1);
  Hub.DeviceIdScript = {0xA1C1, 0xA1C1, 0x9D46};  // table, family, ownership's table
  Emulator::DispatchOptions Options;
  Options.FlashIgnoresStores = true;
  Run(Options);
  for (const Access &Entry : Accesses()) {
    bool PadConfig = Entry.Address == StrapBoard::Straps[0].Dw0 || Entry.Address == StrapBoard::Straps[0].Dw0 + 4;
    EXPECT_FALSE(PadConfig && Entry.Dir == Direction::Write) << Describe(Entry);
  }
  EXPECT_THAT(StoreWrites(), ElementsAre(StoreCall{StoreOp::Set8, Token, 0x76}));
}

// The reading half: a hub that answers the ownership query's table lookup inside the
// first pad's input read differently leaves that owner unread. Only an owner read as
// nonzero refuses a read, so the pad still counts. In flash, configuring the six pads
// makes three detections each (table, family, ownership's table); the first read's
// family test and table lookup follow, then its ownership's lookup.
TEST_F(StrapReaderImageTest, FailedOwnershipQueryDoesNotRefuseTheRead) {
  StrapBoard::SetInputs(Hub, 0b111111);
  Hub.DeviceIdScript.assign(6 * 3 + 2, 0xA1C1);
  Hub.DeviceIdScript.push_back(0x9D46);
  Emulator::DispatchOptions Options;
  Options.FlashIgnoresStores = true;
  Run(Options);
  EXPECT_THAT(StoreWrites(), ElementsAre(StoreCall{StoreOp::Set8, Token, 0x77}));
  // That read went straight from the failed lookup to the pad's DW0.
  EXPECT_THAT(StrapBoard::WindowOnly(Accesses()), ::testing::Contains(Read32(StrapBoard::Straps[0].Dw0, 0x102)));
}

// The dispatch table the host library tests run too.
class StrapDispatchInImage : public StrapReaderImageTest,
                             public ::testing::WithParamInterface<ModuleCases::StrapDispatch> {};

TEST_P(StrapDispatchInImage, PublishesTheIdentifier) {
  ModuleCases::SetUpBoard(GetParam(), Hub);
  Run();
  ModuleCases::ExpectOutcome(GetParam(), Accesses(), Store);
}

INSTANTIATE_TEST_SUITE_P(Image, StrapDispatchInImage, ::testing::ValuesIn(ModuleCases::StrapDispatches),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
