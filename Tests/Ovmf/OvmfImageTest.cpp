// The repacked firmware image, checked without booting it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "CodeImage.h"
#include "FwVol.h"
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
  Result<ParsedVolume> Parsed = Foundation::WalkVolume(Volume, PeiVolumeBase);
  EXPECT_TRUE(Parsed) << Parsed.Error.Message;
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
  ASSERT_TRUE(Original) << Original.Error.Message;
  ASSERT_EQ(Original->PeiLength, 0xE0000u);  // the size the firmware's SEC copies to RAM
  Result<TestImage> Image = BuildTestImage(ImageFormat::Te);
  ASSERT_TRUE(Image) << Image.Error.Message;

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
  ASSERT_TRUE(Repacked) << Repacked.Error.Message;
  ASSERT_EQ(Repacked->Sections.size(), Original->Sections.size());
  EXPECT_TRUE(std::equal(Image->Inserted.Volume.begin(), Image->Inserted.Volume.end(),
                         Repacked->Sections.begin() + Repacked->PeiOffset));
  uint64_t PeiEnd = Original->PeiOffset + Original->PeiLength;
  EXPECT_TRUE(
      std::equal(Original->Sections.begin() + PeiEnd, Original->Sections.end(), Repacked->Sections.begin() + PeiEnd));
  // The header holds the real size, as the firmware's decoder needs.
  EXPECT_EQ(GetLittle(Repacked->Stream, 5, 8), Original->Sections.size());
}

TEST(OvmfImage, StreamWithoutItsRealSizeIsRefused) {
  ByteVector Data(1000, 0x5A);
  ByteVector Like = {0x5D, 0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
  Result<ByteVector> Stream = CompressLzmaLike(Data, Like);
  ASSERT_TRUE(Stream) << Stream.Error.Message;
  Result<ByteVector> Back = DecompressLzma(*Stream);
  ASSERT_TRUE(Back) << Back.Error.Message;
  EXPECT_EQ(*Back, Data);

  ByteVector Unknown = *Stream;
  std::fill_n(Unknown.begin() + 5, 8, 0xFF);
  EXPECT_FALSE(DecompressLzma(Unknown));
  ByteVector Short = *Stream;
  PutLittle(Short, 5, Data.size() + 1, 8);
  EXPECT_FALSE(DecompressLzma(Short));
}

// A code image made here: its main volume (at the end of 4 GiB) holds one volume-image file
// whose one section is the LZMA GUID-defined section, with the 4-byte or the extended
// 8-byte section header, around an empty PEI volume.
struct CodeForm {
  const char *Name;
  bool ExtendedSection;
  uint64_t Length;
};

ByteVector MakeCode(const CodeForm &Form) {
  Result<ByteVector> Pei = WrapFiles({}, VolumeOptions{PeiVolumeBase, std::nullopt});
  EXPECT_TRUE(Pei) << Pei.Error.Message;
  ByteVector Inner = BuildSection(SectionVolumeImage, *Pei);
  ByteVector Like = {0x5D, 0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
  Result<ByteVector> Stream = CompressLzmaLike(Inner, Like);
  EXPECT_TRUE(Stream) << Stream.Error.Message;
  uint32_t Header = Form.ExtendedSection ? 8 : 4;
  ByteVector Section;
  AppendLittle(Section, 3, Form.ExtendedSection ? 0xFFFFFF : Header + 20 + Stream->size());
  Section.push_back(SectionGuidDefined);
  if (Form.ExtendedSection) AppendLittle(Section, 4, Header + 20 + Stream->size());
  Section.insert(Section.end(), LzmaSectionGuid.Bytes.begin(), LzmaSectionGuid.Bytes.end());
  AppendLittle(Section, 2, Header + 20);  // data offset, from the section's first byte
  AppendLittle(Section, 2, 0x0001);       // PROCESSING_REQUIRED
  Section.insert(Section.end(), Stream->begin(), Stream->end());
  ByteVector File = BuildFile(GuidFromText("1B45CC0A-156A-428A-AF62-49864DA0E6E6"), FileTypeVolumeImage, 0, Section);
  Result<ByteVector> Code = WrapFiles({File}, VolumeOptions{FourGiB - Form.Length, Form.Length});
  EXPECT_TRUE(Code) << Code.Error.Message;
  return *Code;
}

// The repacking honours the section's header size: the data offset counts from the
// section's first byte, 4 bytes further with the extended header. Read 4 bytes early, the
// stream would no longer unpack (or, in a small image, be read past the section's end).
TEST(OvmfImage, RepackingKeepsTheLzmaSectionReadableInEveryHeaderForm) {
  const CodeForm Forms[] = {
      {"4-byte section header, 8 KiB image", false, 0x2000},
      {"extended section header, 8 KiB image", true, 0x2000},
      {"extended section header, 64 KiB image", true, 0x10000},
  };
  for (const CodeForm &Form : Forms) {
    SCOPED_TRACE(Form.Name);
    ByteVector Code = MakeCode(Form);
    Result<UnpackedCode> Unpacked = UnpackCode(Code);
    ASSERT_TRUE(Unpacked) << Unpacked.Error.Message;
    ASSERT_EQ(Unpacked->PeiLength, 0x1000u);
    ByteVector Pei(Unpacked->Sections.begin() + Unpacked->PeiOffset,
                   Unpacked->Sections.begin() + Unpacked->PeiOffset + Unpacked->PeiLength);
    Result<ByteVector> Repacked = RepackCode(*Unpacked, Pei);
    ASSERT_TRUE(Repacked) << Repacked.Error.Message;
    Result<UnpackedCode> Again = UnpackCode(*Repacked);
    ASSERT_TRUE(Again) << Again.Error.Message;
    EXPECT_EQ(Again->Sections, Unpacked->Sections);
  }
}

// A large-file header in front of the LZMA file is refused, not read 8 bytes early.
TEST(OvmfImage, LzmaFileWithTheLargeFileHeaderIsRefused) {
  ByteVector Code = MakeCode({"", false, 0x2000});
  // The file at 0x48 (literal: the volume header length) given the 32-byte header: the
  // large-file attribute, a UINT64 size after the 24 bytes, the 3-byte size 0, in an FFS3
  // volume, checksums set again.
  constexpr size_t File = 0x48;
  uint64_t Size = GetLittle(Code, File + 0x14, 3) + 8;
  ASSERT_LE(File + Size, Code.size());
  Code.insert(Code.begin() + File + 24, 8, 0);
  Code.resize(Code.size() - 8);
  PutLittle(Code, File + 24, Size, 8);
  PutLittle(Code, File + 0x14, 0, 3);
  Code[File + 0x13] |= FileAttributeLargeFile;
  Code[File + 0x10] = 0;
  uint8_t Sum = 0;
  for (size_t I = 0; I < 32; ++I) Sum += (I == 0x11 || I == 0x17) ? 0 : Code[File + I];
  Code[File + 0x10] = static_cast<uint8_t>(-Sum);
  std::copy(Ffs3FileSystemGuid.Bytes.begin(), Ffs3FileSystemGuid.Bytes.end(), Code.begin() + 0x10);
  PutLittle(Code, 0x32, 0, 2);
  uint16_t HeaderSum = 0;
  for (size_t I = 0; I < 0x48; I += 2) HeaderSum += static_cast<uint16_t>(GetLittle(Code, I, 2));
  PutLittle(Code, 0x32, static_cast<uint16_t>(-HeaderSum), 2);
  ASSERT_TRUE(Foundation::WalkVolume(Code, FourGiB - Code.size())) << "the volume is otherwise well formed";
  Result<UnpackedCode> Unpacked = UnpackCode(Code);
  ASSERT_FALSE(Unpacked);
  EXPECT_NE(Unpacked.Error.Message.find("large-file header"), std::string::npos) << Unpacked.Error.Message;
}

}  // namespace
}  // namespace Ovmf
