// Both images at the edges of the address space and at flash addresses drawn from a
// fixed-seed generator, with their data writable or in flash that drops stores: each
// gives the same port-window traffic, the same store writes and the same end state as at
// the default address, and exactly the device-identifier reads and dropped stores the
// hardware makes. Generated addresses the emulator's placement policy refuses (over its
// RAM, the port window or the hub's configuration registers) are skipped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "BoardFixture.h"
#include "Emulator.h"
#include "ImageFiles.h"
#include "StrapBoard.h"

using namespace Board;

namespace {

constexpr uint32_t Page = 0x1000;
// Room for either image: the overlap checks hold for any image up to this size.
constexpr uint64_t ImageRoom = 0x10000;
constexpr uint32_t NmiEnable = 0xFDAE0174;

// 4 KiB-aligned addresses below 4 GiB, the same on every run and every machine (the
// engine's output is fixed by the standard; the reduction to a page is ours).
std::vector<uint32_t> PickedAddresses() {
  HubModel Board;  // where the default board decodes configuration space
  std::mt19937 Engine(20240611);
  // The edges: the top page pair of 4 GiB, just below the port window, either side of
  // 2 GiB and of 256 MiB, low memory above the emulator's RAM.
  std::vector<uint32_t> Addresses = {Foundation::DefaultFlashAddress,
                                     0xFFFFE000,
                                     0xFF000000,
                                     0xFCFFE000,
                                     0xE8000000,
                                     0x7FFFF000,
                                     0x10100000,
                                     0x0FFFF000,
                                     0x00200000};
  const size_t Edges = Addresses.size();
  while (Addresses.size() < Edges + 10) {
    uint32_t Address = static_cast<uint32_t>(Engine() % ((0x100000000ull - ImageRoom) / Page)) * Page;
    if (Foundation::FlashAddressProblem(Address, ImageRoom, Board.ConfigRegisters()).empty())
      Addresses.push_back(Address);
  }
  return Addresses;
}

// What one dispatch leaves behind, for comparison across placements.
struct Outcome {
  std::vector<Access> Window;
  std::vector<Access> Other;  // outside the port window, repeats unfolded
  std::vector<StoreCall> Writes;
  uint8_t BoardId = 0;
  uint32_t NmiEnable = 0;

  bool operator==(const Outcome &) const = default;
};

// Device-identifier reads and dropped stores of one dispatch on the board below: in
// flash the detection caches never stick, so StrapReader reads the identifier at every
// detection (36) and each cache store is dropped; PadArm makes two detections either way.
struct Detections {
  uint64_t DeviceIdReads;
  uint64_t DroppedStores;
};
constexpr Detections StrapReaderWritable = {2, 0}, StrapReaderFlash = {36, 36};
constexpr Detections PadArmWritable = {2, 0}, PadArmFlash = {2, 2};

enum class Image { PadArm, StrapReader };
void PrintTo(Image Which, std::ostream *Out) { *Out << (Which == Image::PadArm ? "PadArm" : "StrapReader"); }

// A board with something for every check: straps 1, 3, 4 and 6 high, strap 4 owned by
// another agent, strap 2 locked, group 3's NMI enable with other bits set.
void SetUpBoard(HubModel &Hub) {
  StrapBoard::SetInputs(Hub, 0b101101);
  StrapBoard::SetOwner(Hub, 3, 2);
  StrapBoard::SetConfigLock(Hub, 1);
  Hub.SetRegister(NmiEnable, 0x8F3C56A4);
}

Outcome Dispatch(Image Which, HubModel &Hub, ConfigStore &Store, const Emulator::DispatchOptions &Options,
                 uint64_t *DroppedStores = nullptr) {
  const LoadedImage &Loaded = Which == Image::PadArm ? PadArmImage() : StrapReaderImage();
  EXPECT_EQ(Loaded.Error, "");
  EXPECT_LE(Loaded.Image.Bytes.size(), ImageRoom);
  EXPECT_LE(uint64_t{Options.FlashAddress} + Loaded.Image.Bytes.size(), 0x100000000ull);
  Emulator::DispatchResult Result = Emulator::Dispatch(Loaded.Image, Hub, Store, Options);
  if (DroppedStores != nullptr) *DroppedStores = Result.IgnoredStores;
  EXPECT_TRUE(Result.Completed()) << Emulator::Describe(Result.Result) << ": " << Result.Message;
  EXPECT_EQ(Result.Status, 0u);
  EXPECT_EQ(Result.ImageAddress, Options.FlashAddress);
  Outcome Out;
  for (const Access &Entry : Hub.GetTrace().Entries()) {
    if ((Entry.Address & 0xFF000000) == 0xFD000000) {
      Out.Window.push_back(Entry);
    } else if (!Options.FlashIgnoresStores) {
      Out.Other.push_back(Entry);
    }
  }
  for (const StoreCall &Call : Store.Calls()) {
    if (Call.Op == StoreOp::Set8) Out.Writes.push_back(Call);
  }
  Out.BoardId = Store.BoardId;
  Out.NmiEnable = Hub.Register(NmiEnable);
  return Out;
}

class ImagePlacement : public BoardTest, public ::testing::WithParamInterface<std::tuple<Image, uint32_t, bool>> {};

TEST_P(ImagePlacement, GivesTheSameResultsAsAtTheDefaultAddress) {
  auto [Which, Address, FlashIgnoresStores] = GetParam();
  HubModel ReferenceHub;
  ConfigStore ReferenceStore;
  SetUpBoard(ReferenceHub);
  Outcome Reference = Dispatch(Which, ReferenceHub, ReferenceStore, {});
  EXPECT_THAT(ReferenceHub.Violations(), ::testing::IsEmpty());

  SetUpBoard(Hub);
  Emulator::DispatchOptions Options;
  Options.FlashAddress = Address;
  Options.FlashIgnoresStores = FlashIgnoresStores;
  Options.DeviceRegisters = Hub.ConfigRegisters();
  uint64_t DroppedStores = 0;
  Outcome Placed = Dispatch(Which, Hub, Store, Options, &DroppedStores);
  if (FlashIgnoresStores) {
    // The identifier is read more often; every access outside the port window is still
    // that read.
    Reference.Other.clear();
  }
  uint64_t DeviceIdReads = 0;
  for (const Access &Entry : Accesses()) {
    if ((Entry.Address & 0xFF000000) == 0xFD000000) continue;
    EXPECT_EQ(Repeated(Entry, 1), DeviceIdRead());
    DeviceIdReads += Entry.Repeat;
  }
  Detections Expected = Which == Image::PadArm ? (FlashIgnoresStores ? PadArmFlash : PadArmWritable)
                                               : (FlashIgnoresStores ? StrapReaderFlash : StrapReaderWritable);
  EXPECT_EQ(DeviceIdReads, Expected.DeviceIdReads);
  EXPECT_EQ(DroppedStores, Expected.DroppedStores);
  EXPECT_EQ(Placed, Reference);
  EXPECT_FALSE(Reference.Window.empty());
}

std::string Name(const ::testing::TestParamInfo<std::tuple<Image, uint32_t, bool>> &Info) {
  char Text[64];
  std::snprintf(Text, sizeof Text, "%s_At%08X%s", std::get<0>(Info.param) == Image::PadArm ? "PadArm" : "StrapReader",
                std::get<1>(Info.param), std::get<2>(Info.param) ? "_FlashIgnoresStores" : "");
  return Text;
}

INSTANTIATE_TEST_SUITE_P(Image, ImagePlacement,
                         ::testing::Combine(::testing::Values(Image::PadArm, Image::StrapReader),
                                            ::testing::ValuesIn(PickedAddresses()), ::testing::Bool()),
                         Name);

}  // namespace

namespace {

// A page-aligned address is not enough for an image whose sections are aligned on more
// than a page: it runs in place only from an address on that alignment.
TEST(PlacementPolicy, AnAddressOffTheImagesSectionAlignmentIsRefused) {
  EXPECT_EQ(Foundation::FlashAddressProblem(0xFFF01000, 0x1000, {}, 0x2000),
            "flash address 0xFFF01000 is not on the image's section alignment 0x2000");
  EXPECT_EQ(Foundation::FlashAddressProblem(0xFFF02000, 0x1000, {}, 0x2000), "");
}

}  // namespace
