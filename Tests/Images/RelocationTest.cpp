// Rebasing as a flash layout tool does it, on an image linked at 0x00400000 whose
// relocations sit at a page offset of 0x800 and more and in a second relocation page.
#include <gtest/gtest.h>

#include "Emulator.h"
#include "ExecutableImage.h"
#include "SyntheticImage.h"

namespace {

// .text starts at RVA 0x200 and spans two pages; .data follows it at RVA 0x1600.
//   RVA 0xB00: mov eax, [0x00401010]; mov eax, [eax]; ret
//   RVA 0x1010: dword 0x00401600, the address of .data's first dword as linked
//   RVA 0x1600: dword 0x5EEDF00D
// Relocated dwords: RVA 0xB01 (page 0x0000, offset 0xB01) and 0x1010 (page 0x1000).
SyntheticImage LinkedAt400000() {
  std::vector<uint8_t> Text(0x1400, 0x90);
  const uint8_t Code[] = {0xA1, 0x10, 0x10, 0x40, 0x00, 0x8B, 0x00, 0xC3};
  std::copy(std::begin(Code), std::end(Code), Text.begin() + (0xB00 - 0x200));
  const uint8_t Pointer[] = {0x00, 0x16, 0x40, 0x00};
  std::copy(std::begin(Pointer), std::end(Pointer), Text.begin() + (0x1010 - 0x200));
  SyntheticImage Image;
  Image.ImageBase = 0x00400000;
  Image.EntryPointRva = 0xB00;
  Image.Sections = {{".text", CodeSection, Text}, {".data", DataSection, {0x0D, 0xF0, 0xED, 0x5E}}};
  Image.Relocations = {0xB01, 0x1010};
  return Image;
}

uint32_t DwordAt(const std::vector<uint8_t> &Bytes, uint32_t Offset) {
  return Bytes[Offset] | Bytes[Offset + 1] << 8 | Bytes[Offset + 2] << 16 | uint32_t{Bytes[Offset + 3]} << 24;
}

TEST(Relocation, EveryPageAndOffsetMovesByTheDistanceFromTheLinkBase) {
  FirmwareFiles::Result<FirmwareFiles::ExecutableImage> Image =
      FirmwareFiles::ReadExecuteInPlaceImage(BuildImage(LinkedAt400000()));
  ASSERT_TRUE(Image) << Image.Error.Message;
  ASSERT_EQ(FirmwareFiles::SectionAt(*Image, 0x1600)->Name, ".data");
  FirmwareFiles::Result<FirmwareFiles::ExecutableImage> Rebased = FirmwareFiles::RebaseImage(*Image, 0xFFF00000);
  ASSERT_TRUE(Rebased) << Rebased.Error.Message;
  const std::vector<uint8_t> &Moved = Rebased->Bytes;
  // Independent copy of the arithmetic: linked at 0x00400000, placed at 0xFFF00000.
  EXPECT_EQ(DwordAt(Moved, 0xB01), 0xFFF01010u);
  EXPECT_EQ(DwordAt(Moved, 0x1010), 0xFFF01600u);
  EXPECT_EQ(DwordAt(Moved, 0x301), 0x90909090u) << "offset 0xB01 cut to 11 bits";
  EXPECT_EQ(DwordAt(Moved, 0x1600), 0x5EEDF00Du);
}

// The patch must fit the file: a dword ending exactly at the end is moved, one ending a
// byte past it is refused and nothing is written past the buffer (the sanitizer build sees
// any stray store). Both for a PE32 and for a TE (RVA r at file offset r + 40 - 0x58).
TEST(Relocation, APatchEndingPastTheFileIsRefused) {
  struct Case {
    const char *Name;
    bool Te;
    uint32_t Rva;
    bool Taken;
  } Cases[] = {
      {"PE32 dword ending at the end", false, 0x3C, true},
      {"PE32 dword ending a byte past the end", false, 0x3D, false},
      {"TE dword ending at the end", true, 0x6C, true},
      {"TE dword ending a byte past the end", true, 0x6D, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // A record made by hand, not read: the rebase bounds its stores by itself.
    FirmwareFiles::ExecutableImage Image;
    Image.Bytes.assign(0x40, 0);
    Image.Format = C.Te ? FirmwareFiles::ImageFormat::Te : FirmwareFiles::ImageFormat::Pe32;
    Image.StrippedSize = C.Te ? 0x58 : 0;
    Image.ImageBaseOffset = C.Te ? 0x10 : 28;
    Image.ImageBaseWidth = C.Te ? 8 : 4;
    Image.Relocations = {{C.Rva, 3}};
    FirmwareFiles::Result<FirmwareFiles::ExecutableImage> Moved = FirmwareFiles::RebaseImage(Image, 0x01020304);
    ASSERT_EQ(bool(Moved), C.Taken) << Moved.Error.Message;
    if (C.Taken) {
      EXPECT_EQ(DwordAt(Moved->Bytes, 0x3C), 0x01020304u);
    } else {
      EXPECT_NE(Moved.Error.Message.find("patches outside the file"), std::string::npos) << Moved.Error.Message;
    }
  }
}

TEST(Relocation, TheRebasedImageRunsAtItsFlashAddress) {
  FirmwareFiles::Result<FirmwareFiles::ExecutableImage> Image =
      FirmwareFiles::ReadExecuteInPlaceImage(BuildImage(LinkedAt400000()));
  ASSERT_TRUE(Image) << Image.Error.Message;
  struct NoBus : Board::Bus {
    uint32_t Read(uint8_t, uint32_t) override { return 0xFFFFFFFF; }
    void Write(uint8_t, uint32_t, uint32_t) override {}
  } Bus;
  for (bool Flash : {false, true}) {
    Board::ConfigStore Store;
    Emulator::DispatchOptions Options;
    Options.FlashAddress = 0xFFE00000;
    Options.FlashIgnoresStores = Flash;
    Emulator::DispatchResult Result = Emulator::Dispatch(*Image, Bus, Store, Options);
    ASSERT_TRUE(Result.Completed()) << Result.Message;
    EXPECT_EQ(Result.Status, 0x5EEDF00Du);
    EXPECT_EQ(Result.ImageInstructions, 3u);
  }
}

}  // namespace
