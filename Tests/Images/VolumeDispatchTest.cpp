// The emulator running an image where it lies in a volume: the TE that fwpack placed,
// at the address of its header in PeiModules.fv, without a rebase; and the refusals that
// keep it from running anything that is not based where it lies.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "BoardFixture.h"
#include "Emulator.h"

using namespace Board;

namespace {

std::vector<uint8_t> ReadVolume() {
  std::ifstream File(PEI_VOLUME_PATH, std::ios::binary);
  return {std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
}

// The built volume's base; its two TE headers are found by their signature, the second
// after the end of the first image.
constexpr uint32_t VolumeBase = 0xFFF00000;

uint32_t FindTe(const std::vector<uint8_t> &Volume, size_t From) {
  for (size_t At = From; At + 1 < Volume.size(); At += 4) {
    if (Volume[At] == 'V' && Volume[At + 1] == 'Z') return static_cast<uint32_t>(At);
  }
  return 0;
}

class VolumeDispatchTest : public BoardTest {
 protected:
  std::vector<uint8_t> Volume = ReadVolume();
  uint32_t StrapTe = FindTe(Volume, 0x48);
  uint32_t PadArmTe = 0;

  void SetUp() override { PadArmTe = FindTe(Volume, StrapTe + ImageAt(StrapTe).Bytes.size()); }

  FirmwareFiles::ExecutableImage ImageAt(uint32_t Offset) {
    std::vector<uint8_t> Rest(Volume.begin() + Offset, Volume.end());
    FirmwareFiles::Result<FirmwareFiles::ExecutableImage> Image = FirmwareFiles::ReadImage(Rest);
    EXPECT_TRUE(Image) << Image.Error.Message;
    if (!Image) return {};
    // The TE ends where its last section's raw data ends.
    size_t End = 0;
    for (const FirmwareFiles::ImageSection &Section : Image->Sections) {
      End = std::max<size_t>(End,
                             FirmwareFiles::FileOffsetOfRva(*Image, Section.PointerToRawData) + Section.SizeOfRawData);
    }
    Rest.resize(End);
    Image = FirmwareFiles::ReadImage(Rest);
    EXPECT_TRUE(Image) << Image.Error.Message;
    return Image ? *Image : FirmwareFiles::ExecutableImage{};
  }

  Emulator::DispatchOptions InVolume(uint32_t Offset) {
    Emulator::DispatchOptions Options;
    Options.FlashAddress = VolumeBase;
    Options.Volume = &Volume;
    Options.ImageAddress = VolumeBase + Offset;
    return Options;
  }
};

TEST_F(VolumeDispatchTest, TeRunsWhereItLiesWithPadArmsOneWrite) {
  ASSERT_NE(PadArmTe, 0u);
  FirmwareFiles::ExecutableImage Image = ImageAt(PadArmTe);
  EXPECT_EQ(Image.Format, FirmwareFiles::ImageFormat::Te);
  EXPECT_EQ(Image.ImageBase, FirmwareFiles::VirtualBaseAt(Image, VolumeBase + PadArmTe));
  Emulator::DispatchResult Result = Emulator::Dispatch(Image, Hub, Store, InVolume(PadArmTe));
  ASSERT_TRUE(Result.Completed()) << Result.Message;
  EXPECT_EQ(Result.ImageAddress, VolumeBase + PadArmTe);
  // Group 3's NMI enable, port 0xAE offset 0x174, pad 0 set.
  EXPECT_EQ(Hub.Register(0xFDAE0174), 0x00000001u);
  ASSERT_FALSE(Accesses().empty());
  EXPECT_EQ(Accesses().back().Dir, Direction::Write);
  EXPECT_EQ(Accesses().back().Address, 0xFDAE0174u);
}

TEST_F(VolumeDispatchTest, AnImageNotBasedWhereItLiesIsRefused) {
  FirmwareFiles::ExecutableImage Image = ImageAt(PadArmTe);
  // StrapReader's address for PadArm's image: based elsewhere, so it cannot run there.
  Emulator::DispatchOptions Options = InVolume(PadArmTe);
  Options.ImageAddress = VolumeBase + StrapTe;
  Emulator::DispatchResult Result = Emulator::Dispatch(Image, Hub, Store, Options);
  EXPECT_EQ(Result.Result, Emulator::Outcome::Refused);
  EXPECT_NE(Result.Message.find("where the image lies in the volume"), std::string::npos) << Result.Message;
  EXPECT_TRUE(Accesses().empty());

  Options.ImageAddress = VolumeBase + static_cast<uint32_t>(Volume.size()) - 16;
  Result = Emulator::Dispatch(Image, Hub, Store, Options);
  EXPECT_EQ(Result.Result, Emulator::Outcome::Refused);
  EXPECT_NE(Result.Message.find("does not lie inside the volume"), std::string::npos) << Result.Message;
}

}  // namespace
