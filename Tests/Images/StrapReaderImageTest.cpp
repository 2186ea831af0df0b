// The built StrapReader image runs in the emulator on the default board. Its behaviour is
// tested elsewhere; here it only has to complete cleanly wherever it is placed.
#include <gtest/gtest.h>

#include "BoardFixture.h"
#include "Emulator.h"
#include "ImageFiles.h"

namespace {

class StrapReaderImageTest : public BoardTest,
                             public ::testing::WithParamInterface<std::tuple<uint32_t, bool>> {};

TEST_P(StrapReaderImageTest, RunsOnTheDefaultBoard) {
  ASSERT_EQ(StrapReaderImage().Error, "");
  Emulator::DispatchOptions Options;
  std::tie(Options.FlashAddress, Options.FlashIgnoresStores) = GetParam();
  Emulator::DispatchResult Result = Emulator::Dispatch(StrapReaderImage().Image, Hub, Store, Options);
  ASSERT_TRUE(Result.Completed()) << Emulator::Describe(Result.Result) << ": " << Result.Message;
  EXPECT_EQ(Result.Status, 0u);
  EXPECT_TRUE(Result.CalleeSavedIntact);
  EXPECT_FALSE(Accesses().empty());
  ASSERT_FALSE(StoreCalls().empty());
  EXPECT_EQ(StoreCalls().back().Op, Board::StoreOp::Get8);  // the closing read of the board id
}

INSTANTIATE_TEST_SUITE_P(Image, StrapReaderImageTest,
                         ::testing::Combine(::testing::Values(Emulator::DefaultFlashAddress, 0xFF000000u),
                                            ::testing::Bool()));

}  // namespace
