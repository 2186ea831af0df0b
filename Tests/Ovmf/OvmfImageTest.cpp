// The repacked firmware image, checked without booting it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "CodeImage.h"
#include "Lzma.h"
#include "TestImage.h"

namespace Ovmf {
namespace {

using namespace FirmwareFiles;

ByteVector OriginalCode() {
  std::ifstream In(OVMF_CODE_IMAGE, std::ios::binary);
  return ByteVector(std::istreambuf_iterator<char>(In), {});
}

// The names of the volume's files that are not pad files, in volume order.
std::vector<Guid> FileNames(ByteSpan Volume) {
  Result<ParsedVolume> Parsed = ParseVolume(Volume, PeiVolumeBase);
  EXPECT_TRUE(Parsed) << Parsed.Error;
  std::vector<Guid> Names;
  if (Parsed) {
    for (const ParsedFile &File : Parsed->Files) {
      if (File.Type != FileTypePad) Names.push_back(File.Name);
    }
  }
  return Names;
}

// The inserted files lie in front of the platform module, everything else in the order
// it had; and unpacking the repacked image gives back exactly that volume, while the
// rest of the decompressed sections (the DXE volume) stays byte for byte.
TEST(OvmfImage, InsertedFilesLieBeforeThePlatformModuleAndSurviveRepacking) {
  Result<UnpackedCode> Original = UnpackCode(OriginalCode());
  ASSERT_TRUE(Original) << Original.Error;
  ASSERT_EQ(Original->PeiLength, 0xE0000u);  // the size the firmware's SEC copies to RAM
  Result<TestImage> Image = BuildTestImage(ImageFormat::Te);
  ASSERT_TRUE(Image) << Image.Error;

  ByteSpan OriginalPei = ByteSpan(Original->Sections).subspan(Original->PeiOffset, Original->PeiLength);
  std::vector<Guid> Before = FileNames(OriginalPei);
  std::vector<Guid> After = FileNames(Image->Inserted.Volume);
  auto Platform = std::find(Before.begin(), Before.end(), PlatformModuleGuid);
  ASSERT_NE(Platform, Before.end());
  std::vector<Guid> Expected(Before.begin(), Platform);
  for (const InsertedFile &File : Image->Inserted.Files) {
    Expected.push_back(Guid{});
    std::copy_n(File.Placed.File.begin(), 16, Expected.back().Bytes.begin());
  }
  Expected.insert(Expected.end(), Platform, Before.end());
  EXPECT_EQ(After, Expected);
  EXPECT_EQ(Image->Inserted.Shift % 128, 0u) << "the volume's alignment";

  Result<UnpackedCode> Repacked = UnpackCode(Image->Code);
  ASSERT_TRUE(Repacked) << Repacked.Error;
  ASSERT_EQ(Repacked->Sections.size(), Original->Sections.size());
  EXPECT_TRUE(std::equal(Image->Inserted.Volume.begin(), Image->Inserted.Volume.end(),
                         Repacked->Sections.begin() + Repacked->PeiOffset));
  uint64_t PeiEnd = Original->PeiOffset + Original->PeiLength;
  EXPECT_TRUE(std::equal(Original->Sections.begin() + PeiEnd, Original->Sections.end(),
                         Repacked->Sections.begin() + PeiEnd));
  // The header holds the real size, as the firmware's decoder needs.
  EXPECT_EQ(GetLittle(Repacked->Stream, 5, 8), Original->Sections.size());
}

TEST(OvmfImage, StreamWithoutItsRealSizeIsRefused) {
  ByteVector Data(1000, 0x5A);
  ByteVector Like = {0x5D, 0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
  Result<ByteVector> Stream = CompressLzmaLike(Data, Like);
  ASSERT_TRUE(Stream) << Stream.Error;
  Result<ByteVector> Back = DecompressLzma(*Stream);
  ASSERT_TRUE(Back) << Back.Error;
  EXPECT_EQ(*Back, Data);

  ByteVector Unknown = *Stream;
  std::fill_n(Unknown.begin() + 5, 8, 0xFF);
  EXPECT_FALSE(DecompressLzma(Unknown));
  ByteVector Short = *Stream;
  PutLittle(Short, 5, Data.size() + 1, 8);
  EXPECT_FALSE(DecompressLzma(Short));
}

}  // namespace
}  // namespace Ovmf
