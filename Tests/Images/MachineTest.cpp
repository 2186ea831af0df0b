// A machine reused from dispatch to dispatch: each dispatch must be the one a fresh
// emulator makes, whatever the ones before it stored, and a harness's input must reach
// the module through its file handle.
#include <gtest/gtest.h>

#include <algorithm>

#include "BoardFixture.h"
#include "Emulator.h"
#include "ImageFiles.h"

using namespace Board;
using Emulator::DispatchOptions;
using Emulator::DispatchResult;

namespace {

struct Observed {
  DispatchResult Result;
  std::vector<Access> Accesses;
  std::vector<StoreCall> Calls;
};

// StrapReader on the default board: with writable data its first detection stores the
// caches, so that a run which found them decided would read the device identifier fewer
// times and resolve the segment base less often.
Observed DispatchOn(Emulator::Machine *Reused, DispatchOptions Options) {
  HubModel Hub;
  ConfigStore Store;
  Observed Seen;
  Seen.Result = Reused != nullptr ? Reused->Dispatch(Hub, Store)
                                  : Emulator::Dispatch(StrapReaderImage().Image, Hub, Store, Options);
  Seen.Accesses = Hub.GetTrace().Entries();
  Seen.Calls = Store.Calls();
  EXPECT_TRUE(Seen.Result.Completed()) << Seen.Result.Message;
  return Seen;
}

TEST(MachineTest, EveryDispatchIsTheOneAFreshEmulatorMakes) {
  ASSERT_EQ(StrapReaderImage().Error, "");
  for (bool FlashIgnoresStores : {false, true}) {
    SCOPED_TRACE(FlashIgnoresStores ? "flash" : "writable data");
    DispatchOptions Options;
    Options.FlashIgnoresStores = FlashIgnoresStores;
    Observed Fresh = DispatchOn(nullptr, Options);
    Emulator::Machine Reused(StrapReaderImage().Image, Options);
    ASSERT_TRUE(Reused.Ready()) << Reused.Ready().Error.Message;
    for (int Round = 0; Round < 3; ++Round) {
      Observed Again = DispatchOn(&Reused, Options);
      EXPECT_EQ(Again.Accesses, Fresh.Accesses) << "round " << Round;
      EXPECT_EQ(Again.Calls, Fresh.Calls) << "round " << Round;
      EXPECT_EQ(Again.Result.TotalInstructions, Fresh.Result.TotalInstructions);
      EXPECT_EQ(Again.Result.MaxStackDepth, Fresh.Result.MaxStackDepth);
      EXPECT_EQ(Again.Result.IgnoredStores, Fresh.Result.IgnoredStores);
    }
  }
}

// A routine at PadArm's entry returns the sum of three RAM dwords, then stores into each:
// one in the platform's data area, one deep in the stack, one near the stack's top. No
// dispatch may see what the one before it stored.
TEST(MachineTest, NothingARunStoresInRamReachesTheNext) {
  ASSERT_EQ(PadArmImage().Error, "");
  const std::vector<uint8_t> Code = {
      0xA1, 0x00, 0x50, 0x01, 0x10,                                // mov eax, [0x10015000]
      0x03, 0x05, 0x00, 0x00, 0x05, 0x10,                          // add eax, [0x10050000]
      0x03, 0x05, 0x00, 0xD0, 0x0F, 0x10,                          // add eax, [0x100FD000]
      0xC7, 0x05, 0x00, 0x50, 0x01, 0x10, 0x34, 0x12, 0x00, 0x00,  // mov dword [0x10015000], 0x1234
      0xC7, 0x05, 0x00, 0x00, 0x05, 0x10, 0x78, 0x56, 0x00, 0x00,  // mov dword [0x10050000], 0x5678
      0xC7, 0x05, 0x00, 0xD0, 0x0F, 0x10, 0xBC, 0x9A, 0x00, 0x00,  // mov dword [0x100FD000], 0x9ABC
      0x03, 0x05, 0x00, 0x00, 0x05, 0x10,                          // add eax, [0x10050000]
      0xC3};                                                       // ret
  FirmwareFiles::ExecutableImage Image = WithEntryCode(Code);
  Emulator::Machine Reused(Image);
  for (int Round = 0; Round < 3; ++Round) {
    HubModel Hub;
    ConfigStore Store;
    DispatchResult Result = Reused.Dispatch(Hub, Store);
    ASSERT_TRUE(Result.Completed()) << Result.Message;
    EXPECT_EQ(Result.Status, 0x5678u) << "round " << Round;  // only its own store
    EXPECT_TRUE(Hub.GetTrace().Entries().empty());
  }
}

// A routine at PadArm's entry: EAX = the dword at the file handle, plus the one after it,
// and the sum stored over the first.
TEST(MachineTest, InputReachesTheModuleThroughItsFileHandle) {
  ASSERT_EQ(PadArmImage().Error, "");
  const std::vector<uint8_t> Code = {0x8B, 0x4C, 0x24, 0x04,  // mov ecx, [esp+4]   (the file handle)
                                     0x8B, 0x01,              // mov eax, [ecx]
                                     0x03, 0x41, 0x04,        // add eax, [ecx+4]
                                     0x89, 0x01,              // mov [ecx], eax
                                     0xC3};                   // ret
  FirmwareFiles::ExecutableImage Image = WithEntryCode(Code);
  Emulator::Machine Reused(Image);
  HubModel Hub;
  ConfigStore Store;
  std::vector<uint8_t> Long = {0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00};
  DispatchResult First = Reused.Dispatch(Hub, Store, Long);
  ASSERT_TRUE(First.Completed()) << First.Message;
  EXPECT_EQ(First.Status, 0x11u);
  EXPECT_EQ(Long, (std::vector<uint8_t>{0x11, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00}));
  // A shorter input leaves nothing of the longer one behind.
  std::vector<uint8_t> Short = {0x02, 0x00, 0x00, 0x00};
  DispatchResult Second = Reused.Dispatch(Hub, Store, Short);
  ASSERT_TRUE(Second.Completed()) << Second.Message;
  EXPECT_EQ(Second.Status, 0x02u);
  std::vector<uint8_t> TooLong(Emulator::ModuleInputLimit + 1);
  EXPECT_EQ(Reused.Dispatch(Hub, Store, TooLong).Result, Emulator::Outcome::Refused);
}

}  // namespace
