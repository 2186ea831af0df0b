#include <gtest/gtest.h>

#include "BoardFixture.h"
#include "Emulator.h"
#include "ImageFiles.h"

using namespace Board;

class PadArmImage : public BoardTest {};

TEST_F(PadArmImage, Smoke) {
  const LoadedImage &Loaded = ::PadArmImage();
  ASSERT_EQ(Loaded.Error, "");
  Emulator::DispatchResult R = Emulator::Dispatch(Loaded.Image, Hub, Store);
  EXPECT_EQ(R.Message, "");
  EXPECT_TRUE(R.Completed());
  for (auto &A : Accesses()) std::cout << Describe(A) << "\n";
  for (auto &C : StoreCalls()) std::cout << Describe(C) << "\n";
  std::cout << R.ImageInstructions << " " << R.TotalInstructions << " " << R.MaxStackDepth << "\n";
}
