// The firmware formats against literal bytes: the byte layouts and checksums here are
// written from the format tables (and, for the volume header, confirmed by UEFIExtract),
// not computed by the library under test.
#include <gtest/gtest.h>

#include "Dependency.h"
#include "Depex.h"
#include "ExecutableImage.h"
#include "Ffs.h"
#include "Guid.h"
#include "Pe32Fixture.h"
#include "Volume.h"

namespace {

using namespace FirmwareFiles;
using Foundation::EvaluateDepex;
using PackagingTests::Read32;
using Bytes = std::vector<uint8_t>;

TEST(Guid, StoredFormIsLittleEndianFieldsThenBytesAndFormatsBack) {
  // The independent copy of the store PPI GUID's stored bytes.
  const Bytes Stored = {0x58, 0x1C, 0xE8, 0x06, 0xD7, 0x4A, 0xBC, 0x44, 0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80};
  std::optional<Guid> Parsed = ParseGuid("06e81c58-4ad7-44bc-8390-f10265f72480");
  ASSERT_TRUE(Parsed);
  EXPECT_EQ(Bytes(Parsed->Bytes.begin(), Parsed->Bytes.end()), Stored);
  EXPECT_EQ(FormatGuid(*Parsed), "06E81C58-4AD7-44BC-8390-F10265F72480");
  EXPECT_EQ(*Parsed, StorePpiGuid);
}

TEST(Guid, MalformedTextIsRefused) {
  for (const char *Text : {"", "06E81C58-4AD7-44BC-8390-F10265F7248", "06E81C58-4AD7-44BC-8390-F10265F724800",
                           "06E81C58+4AD7-44BC-8390-F10265F72480", "06E81C58-4AD7-44BC-8390-F10265F7248G",
                           "{06E81C58-4AD7-44BC-8390-F10265F72480}"}) {
    EXPECT_FALSE(ParseGuid(Text)) << Text;
  }
}

TEST(Depex, StoreDependencyIsTheTwentyTwoByteSection) {
  const Bytes Expected = {0x16, 0x00, 0x00, 0x1B, 0x02, 0x58, 0x1C, 0xE8, 0x06, 0xD7, 0x4A,
                          0xBC, 0x44, 0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80, 0x08};
  EXPECT_EQ(BuildSection(SectionPeiDepex, BuildPushDepex(StorePpiGuid)), Expected);
}

struct DepexCase {
  const char *Name;
  Bytes Expression;
  const char *Error;  // nullptr: valid
  bool ValueWithStoreInstalled;
  bool ValueWithoutStore;
};

Bytes Push(const Guid &Ppi) {
  Bytes Out{0x02};
  Out.insert(Out.end(), Ppi.Bytes.begin(), Ppi.Bytes.end());
  return Out;
}

Bytes Concat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &Part : Parts) Out.insert(Out.end(), Part.begin(), Part.end());
  return Out;
}

constexpr Guid OtherPpi = GuidFromText("11111111-2222-3333-4444-555555555555");

TEST(Depex, ParsesAndEvaluatesAsTheFoundationWould) {
  const DepexCase Cases[] = {
      {"push end", Concat({Push(StorePpiGuid), {0x08}}), nullptr, true, false},
      {"other ppi", Concat({Push(OtherPpi), {0x08}}), nullptr, false, false},
      {"true", {0x06, 0x08}, nullptr, true, true},
      {"not false", {0x07, 0x05, 0x08}, nullptr, true, true},
      {"store and other", Concat({Push(StorePpiGuid), Push(OtherPpi), {0x03, 0x08}}), nullptr, false, false},
      {"store or other", Concat({Push(StorePpiGuid), Push(OtherPpi), {0x04, 0x08}}), nullptr, true, false},
      {"no end", Push(StorePpiGuid), "no END", false, false},
      {"bytes after end", {0x06, 0x08, 0x08}, "follow END", false, false},
      {"truncated push", {0x02, 0x58, 0x1C}, "lacks its 16-byte GUID", false, false},
      // One byte short: reading a 16-byte GUID there would read past the expression.
      {"push of 15 bytes", Concat({{0x02}, Bytes(15, 0x11)}), "PUSH at byte 0 lacks its 16-byte GUID", false, false},
      {"and lacks operand", {0x06, 0x03, 0x08}, "AND at byte 1 lacks an operand", false, false},
      {"not without operand", {0x05, 0x08}, "NOT at byte 0 has no operand", false, false},
      {"two values at end", {0x06, 0x06, 0x08}, "leaves 2 values", false, false},
      {"BEFORE is not PEI", Concat({{0x00}, Bytes(16, 0), {0x08}}), "opcode 0x00 at byte 0", false, false},
      {"SOR is not PEI", {0x09, 0x06, 0x08}, "opcode 0x09", false, false},
  };
  for (const DepexCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Result<std::vector<DepexStep>> Steps = ParseDepex(Case.Expression);
    if (Case.Error) {
      ASSERT_FALSE(Steps);
      EXPECT_NE(Steps.Error.Message.find(Case.Error), std::string::npos) << Steps.Error.Message;
      continue;
    }
    ASSERT_TRUE(Steps) << Steps.Error.Message;
    EXPECT_EQ(EvaluateDepex(*Steps, [](const Guid &G) { return G == StorePpiGuid; }), Case.ValueWithStoreInstalled);
    EXPECT_EQ(EvaluateDepex(*Steps, [](const Guid &) { return false; }), Case.ValueWithoutStore);
  }
}

TEST(Depex, StackDeeperThanTheFoundationsIsRefused) {
  Bytes Deep(64, 0x06);
  for (int I = 0; I < 63; ++I) Deep.push_back(0x03);
  Deep.push_back(0x08);
  EXPECT_TRUE(ParseDepex(Deep));
  Bytes TooDeep(65, 0x06);
  for (int I = 0; I < 64; ++I) TooDeep.push_back(0x03);
  TooDeep.push_back(0x08);
  Result<std::vector<DepexStep>> Steps = ParseDepex(TooDeep);
  ASSERT_FALSE(Steps);
  EXPECT_NE(Steps.Error.Message.find("more than 64 values"), std::string::npos);
}

TEST(Depex, FormatsAsReadersPrintIt) {
  Result<std::vector<DepexStep>> Steps = ParseDepex(BuildPushDepex(StorePpiGuid));
  ASSERT_TRUE(Steps);
  EXPECT_EQ(FormatDepex(*Steps), "PUSH 06E81C58-4AD7-44BC-8390-F10265F72480 END");
  const Bytes Mixed = {0x06, 0x07, 0x04, 0x06, 0x03, 0x05, 0x08};  // TRUE FALSE OR TRUE AND NOT END
  Steps = ParseDepex(Mixed);
  ASSERT_TRUE(Steps) << Steps.Error.Message;
  EXPECT_EQ(FormatDepex(*Steps), "TRUE FALSE OR TRUE AND NOT END");
}

// A module name becomes file names and the user-interface section: printable ASCII with no
// space. A file is placed on 8 bytes with its data on the image's alignment.
TEST(Ffs, ModuleNamesAndFilePlacementAreChecked) {
  for (const char *Name : {"Pad Arm", "Pad\tArm", "Pad\x7F"}) {
    SCOPED_TRACE(Name);
    Result<PreparedPeim> Prepared = PreparePeim(PeimModule{Name, OtherPpi, PackagingTests::MakePe32Fixture(), {}});
    ASSERT_FALSE(Prepared);
    EXPECT_NE(Prepared.Error.Message.find("is not printable ASCII"), std::string::npos) << Prepared.Error.Message;
  }
  PeimModule Module{"Fixture", OtherPpi, PackagingTests::MakePe32Fixture(), {}};
  Module.Form = ImageFormat::Pe32;
  Result<PreparedPeim> Prepared = PreparePeim(Module);
  ASSERT_TRUE(Prepared) << Prepared.Error.Message;
  ASSERT_GT(Prepared->DataAlignment, 8u);
  // The 24-byte file header ends on the data alignment 8 bytes before it would.
  uint64_t Base = 0xFFF00000, Good = Prepared->DataAlignment - 24;
  EXPECT_TRUE(BuildPeimFile(*Prepared, Base, Base + Good));
  Result<PlacedPeim> Off = BuildPeimFile(*Prepared, Base, Base + Good + 8);
  ASSERT_FALSE(Off);
  EXPECT_NE(Off.Error.Message.find("does not start on 8 bytes with its data on"), std::string::npos)
      << Off.Error.Message;
}

TEST(Ffs, PadFileHeaderChecksumAndErasedState) {
  // Header checksum: 0xF0 (type) + 0x20 (size) = 0x110, so 0xF0 makes the sum 0; without
  // the checksum attribute the data checksum is 0xAA; State 0x07, as a file on its own.
  Bytes Expected(16, 0x00);
  Expected.insert(Expected.end(), {0xF0, 0xAA, 0xF0, 0x00, 0x20, 0x00, 0x00, 0x07});
  Expected.insert(Expected.end(), 8, 0xFF);
  EXPECT_EQ(BuildPadFile(32), Expected);
}

TEST(Ffs, FileChecksumsCoverHeaderAndData) {
  Bytes File = BuildFile(StorePpiGuid, FileTypePeim, FileAttributeChecksum | 0x10, Bytes{0x01, 0x02, 0x03, 0x04});
  ASSERT_EQ(File.size(), 28u);
  // Header: the GUID bytes sum to 0x89 (mod 256), type 0x06, attributes 0x50, size 0x1C:
  // 0x89 + 0x06 + 0x50 + 0x1C = 0xFB, so the checksum is 0x05. Data 1+2+3+4 = 10: 0xF6.
  EXPECT_EQ(File[0x10], 0x05);
  EXPECT_EQ(File[0x11], 0xF6);
  EXPECT_EQ(File[0x12], 0x06);
  EXPECT_EQ(File[0x13], 0x50);
  EXPECT_EQ(File[0x14], 0x1C);
  EXPECT_EQ(File[0x17], 0x07);  // on its own; a volume with erase polarity stores 0xF8
  Bytes Volume(40, 0xFF);
  PutFile(Volume, 8, File, 0xFF);
  EXPECT_TRUE(std::equal(File.begin(), File.begin() + 0x17, Volume.begin() + 8));
  EXPECT_EQ(Volume[8 + 0x17], 0xF8);
  EXPECT_TRUE(std::equal(File.begin() + 0x18, File.end(), Volume.begin() + 8 + 0x18));
}

TEST(Ffs, DataAlignmentEncodings) {
  EXPECT_EQ(FileDataAlignment(0x00), 1u);
  EXPECT_EQ(FileDataAlignment(0x10), 128u);
  EXPECT_EQ(FileDataAlignment(0x38), 65536u);
  EXPECT_EQ(FileDataAlignment(0x02), 128u * 1024);
  EXPECT_EQ(FileDataAlignment(0x3A), 16u * 1024 * 1024);
  EXPECT_EQ(DataAlignmentAttribute(32), 0x10);  // 32 cannot be encoded: 128
  EXPECT_EQ(DataAlignmentAttribute(16), 0x08);
}

TEST(Ffs, AlignedFileOffsetLeavesRoomForAPadFile) {
  // After the 0x48-byte volume header, data on 128 needs the file at 0x68 (0x68 + 24 =
  // 0x80) with a 32-byte pad file before it.
  EXPECT_EQ(AlignedFileOffset(0x48, 128), 0x68u);
  EXPECT_EQ(AlignedFileOffset(0x68, 128), 0x68u);  // no gap, no pad
  EXPECT_EQ(AlignedFileOffset(0x58, 128), 0xE8u);  // a 16-byte gap cannot hold a pad file
  EXPECT_EQ(AlignedFileOffset(0x4C, 1), 0x50u);    // files start on 8 bytes
}

TEST(Volume, HeaderOfAFourKibibyteVolumeWithDataAlignedOn128) {
  const Bytes Expected = {
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // ZeroVector
      0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F, 0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3,  // FFS2
      0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // FvLength 0x1000
      0x5F, 0x46, 0x56, 0x48,                          // "_FVH"
      0xFF, 0xFE, 0x07, 0x00,                          // attributes: 128-byte alignment, erase polarity
      0x48, 0x00, 0xCB, 0xD6,                          // header length, checksum
      0x00, 0x00, 0x00, 0x02,                          // no extended header, revision 2
      0x01, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00,  // one block of 0x1000
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // terminator
  };
  PeimModule Module{"Fixture", OtherPpi, PackagingTests::MakePe32Fixture(), BuildPushDepex(StorePpiGuid)};
  Result<BuiltVolume> Volume = BuildVolume({Module}, {});
  ASSERT_TRUE(Volume) << Volume.Error.Message;
  ASSERT_EQ(Volume->Bytes.size(), 0x1000u);
  EXPECT_EQ(Bytes(Volume->Bytes.begin(), Volume->Bytes.begin() + 0x48), Expected);
}

// The fixture's file data at 0x80, worked out by hand from the formats: the 22-byte
// dependency section, two zero bytes to the next 4-byte boundary, then a RAW section of
// 0x14 bytes (zeros) so that the TE section's image at 0xB0 has its virtual base
// 0xFFF000B0 + 40 - 0x138 = 0xFFEFFFA0 on the 32-byte section alignment.
TEST(Volume, PaddingAndRawFillerPutTheTeOnItsAlignment) {
  const Bytes Expected = {
      0x16, 0x00, 0x00, 0x1B,                                                        // PEI_DEPEX, 22 bytes
      0x02, 0x58, 0x1C, 0xE8, 0x06, 0xD7, 0x4A, 0xBC, 0x44, 0x83, 0x90, 0xF1, 0x02,  // PUSH store PPI
      0x65, 0xF7, 0x24, 0x80, 0x08,                                                  // ... END
      0x00, 0x00,                                                                    // padding
      0x14, 0x00, 0x00, 0x19,                                                        // RAW, 20 bytes
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x34, 0x01, 0x00, 0x12,  // TE, 4 + 0x130 bytes
      0x56, 0x5A,                                // "VZ" at 0xB0
  };
  PeimModule Module{"Fixture", OtherPpi, PackagingTests::MakePe32Fixture(), BuildPushDepex(StorePpiGuid)};
  Result<BuiltVolume> Volume = BuildVolume({Module}, {});
  ASSERT_TRUE(Volume) << Volume.Error.Message;
  EXPECT_EQ(Bytes(Volume->Bytes.begin() + 0x80, Volume->Bytes.begin() + 0x80 + Expected.size()), Expected);
  EXPECT_EQ(Volume->Files.at(0).ImageAddress, 0xFFF000B0u);
}

TEST(Image, TeConversionReplacesTheHeadersWithFortyBytes) {
  Bytes Pe32 = PackagingTests::MakePe32Fixture();
  Result<ExecutableImage> Image = ReadImage(Pe32);
  ASSERT_TRUE(Image) << Image.Error.Message;
  Result<ExecutableImage> Te = ConvertToTe(*Image);
  ASSERT_TRUE(Te) << Te.Error.Message;
  const Bytes Header = {0x56, 0x5A, 0x4C, 0x01, 0x02, 0x0B, 0x38, 0x01,   // VZ, IA32, 2 sections, subsystem, stripped
                        0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,   // entry point, base of code
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,   // image base
                        0x20, 0x02, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00,   // base relocations
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};  // debug
  ASSERT_EQ(Te->Bytes.size(), 40u + PackagingTests::FixtureSize - PackagingTests::FixtureSectionTable);
  EXPECT_EQ(Bytes(Te->Bytes.begin(), Te->Bytes.begin() + 40), Header);
  EXPECT_TRUE(std::equal(Te->Bytes.begin() + 40, Te->Bytes.end(), Pe32.begin() + PackagingTests::FixtureSectionTable));
}

TEST(Image, RebaseMovesEachHighLowTargetAndTheHeaderBase) {
  Result<ExecutableImage> Pe32 = ReadImage(PackagingTests::MakePe32Fixture());
  ASSERT_TRUE(Pe32);
  Result<ExecutableImage> Moved = RebaseImage(*Pe32, 0x00010000);
  ASSERT_TRUE(Moved);
  EXPECT_EQ(Read32(Moved->Bytes, 0x204), 0x00010210u);
  EXPECT_EQ(Read32(Moved->Bytes, 0x58 + 28), 0x00010000u);

  // In the TE form RVA 0x204 lies at 0x204 + 40 - 0x138 = 0xF4; ImageBase (8 bytes at
  // 0x10) holds the virtual base.
  Result<ExecutableImage> Te = ConvertToTe(*Pe32);
  ASSERT_TRUE(Te);
  Result<ExecutableImage> Placed = RebaseImage(*Te, 0xFFF00000);
  ASSERT_TRUE(Placed);
  EXPECT_EQ(Read32(Placed->Bytes, 0xF4), 0xFFF00210u);
  EXPECT_EQ(Read32(Placed->Bytes, 0x10), 0xFFF00000u);
  EXPECT_EQ(Read32(Placed->Bytes, 0x14), 0u);
  // Rebasing again moves by the difference from the base the header holds.
  Result<ExecutableImage> Again = RebaseImage(*ReadImage(Placed->Bytes), 0xFFE00000);
  ASSERT_TRUE(Again);
  EXPECT_EQ(Read32(Again->Bytes, 0xF4), 0xFFE00210u);
}

// A PE32 that has a checksum gets the right one again after a rebase. The independent
// copy: the fixture with CheckSum 0x12345678, rebased to 0x10000 (0x204 holds 0x10210,
// ImageBase 0x10000), summed by the PE rule (16-bit words with end-around carry, the
// CheckSum field counted as 0, plus the file length 0x240) outside this code: 0xE01C.
TEST(Image, RebaseSetsTheChecksumOfAPe32ThatHasOne) {
  Result<ExecutableImage> Pe32 = ReadImage(PackagingTests::MakePe32Fixture({.Checksum = 0x12345678}));
  ASSERT_TRUE(Pe32) << Pe32.Error.Message;
  Result<ExecutableImage> Moved = RebaseImage(*Pe32, 0x00010000);
  ASSERT_TRUE(Moved) << Moved.Error.Message;
  EXPECT_EQ(Read32(Moved->Bytes, 0x58 + 64), 0xE01Cu);
  Result<ExecutableImage> Unsummed = RebaseImage(*ReadImage(PackagingTests::MakePe32Fixture()), 0x00010000);
  ASSERT_TRUE(Unsummed);
  EXPECT_EQ(Read32(Unsummed->Bytes, 0x58 + 64), 0u) << "a PE32 without a checksum keeps none";
}

// The rebase applies only what it can apply without rewriting the headers or the table
// it applies, and only to a base a 32-bit image can hold.
TEST(Image, RebaseRefusesWhatItCannotApply) {
  struct Case {
    const char *Name;
    PackagingTests::Pe32FixtureOptions Options;
    uint64_t Base;
    const char *Error;
  } Cases[] = {
      {"relocation in the section table",
       {.RelocationPage = 0x100, .RelocationOffset = 0x40},
       0x10000,
       "relocation at RVA 0x140 patches the headers"},
      {"relocation in the relocation table",
       {.RelocationPage = 0x200, .RelocationOffset = 0x20},
       0x10000,
       "relocation at RVA 0x220 patches the base relocation table"},
      {"DIR64 relocation", {.RelocationType = 10}, 0x10000, "type 10, not HIGHLOW"},
      {"base above 4 GiB", {}, 0x100000000, "image base 0x100000000 lies above 4 GiB"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Result<ExecutableImage> Image = ReadImage(PackagingTests::MakePe32Fixture(C.Options));
    ASSERT_TRUE(Image) << Image.Error.Message;
    Result<ExecutableImage> Moved = RebaseImage(*Image, C.Base);
    ASSERT_FALSE(Moved);
    EXPECT_NE(Moved.Error.Message.find(C.Error), std::string::npos) << Moved.Error.Message;
  }
  // A TE's header has room for 64 bits, but the image runs below 4 GiB.
  Result<ExecutableImage> Te = ConvertToTe(*ReadImage(PackagingTests::MakePe32Fixture()));
  ASSERT_TRUE(Te) << Te.Error.Message;
  EXPECT_FALSE(RebaseImage(*Te, 0x100000000));
  Bytes HighBase = Te->Bytes;
  HighBase[0x14] = 1;  // ImageBase's high half
  Result<ExecutableImage> Read = ReadImage(HighBase);
  EXPECT_EQ(Read ? std::string() : Read.Error.Message, "image base 0x100000000 lies above 4 GiB");
}

TEST(Image, AnEightCharacterSectionNameEndsAtTheRow) {
  Result<ExecutableImage> Image = ReadImage(PackagingTests::MakePe32Fixture({.TextName = "ABCDEFGH"}));
  ASSERT_TRUE(Image) << Image.Error.Message;
  EXPECT_EQ(Image->Sections.at(0).Name, "ABCDEFGH");  // the virtual size 0x20 follows, not part of it
}

// A section with the extended header: 0xFFFFFF in the 3-byte size, the real size in the
// UINT32 after the type, the body after those 8 bytes.
TEST(Ffs, ExtendedSectionSizeIsTheDwordAfterTheType) {
  const Bytes Data = {0xFF, 0xFF, 0xFF, 0x19, 0x0C, 0x00, 0x00, 0x00, 0xA1, 0xA2,
                      0xA3, 0xA4, 0x08, 0x00, 0x00, 0x19, 0xB1, 0xB2, 0xB3, 0xB4};
  Result<std::vector<ParsedSection>> Sections = ParseSections(Data, 0, 0, Data.size());
  ASSERT_TRUE(Sections) << Sections.Error.Message;
  ASSERT_EQ(Sections->size(), 2u);
  EXPECT_EQ((*Sections)[0].HeaderSize, 8u);
  EXPECT_EQ((*Sections)[0].Body, (Bytes{0xA1, 0xA2, 0xA3, 0xA4}));
  EXPECT_EQ((*Sections)[1].Offset, 12u);
  EXPECT_EQ((*Sections)[1].Body, (Bytes{0xB1, 0xB2, 0xB3, 0xB4}));
}

TEST(Image, WhatCannotBePlacedIsRefused) {
  struct Case {
    const char *Name;
    PackagingTests::Pe32FixtureOptions Options;
    const char *Error;
  } Cases[] = {
      {"no relocations", {.Relocations = false}, "mark the relocations stripped"},
      // Values the reader takes: the headers and sections still lie on the file alignment,
      // and the sections neither overlap the headers nor each other.
      {"file alignment differs", {.FileAlignment = 0x10}, "differs from file alignment"},
      {"section not at its file offset", {.TextPointerToRawData = 0x220}, "lies at file offset 0x220"},
      {"zero fill", {.TextRawSize = 0x10}, "needs 0x10 bytes of zero fill"},
      {"DIR64 relocation", {.RelocationType = 10}, "type 10, not HIGHLOW"},
      {"another machine", {.Machine = 0x8664}, "machine 0x8664 is not IA32 (0x14C)"},
      // RVA 0x100 lies in the headers a TE conversion strips (everything before 0x138).
      {"relocation in the stripped headers",
       {.RelocationPage = 0x100, .RelocationOffset = 0},
       "relocation at RVA 0x100 patches the headers"},
      // RVA 0x140 lies in the section table (0x138 to 0x188), which the TE form keeps: a
      // rebase there would rewrite the layout the image is read by.
      {"relocation in the section table",
       {.RelocationPage = 0x100, .RelocationOffset = 0x40},
       "relocation at RVA 0x140 patches the headers"},
      // RVA 0x220 is the relocation block's own page field: the rebased image would read
      // back with other relocations.
      {"relocation in the relocation table",
       {.RelocationPage = 0x200, .RelocationOffset = 0x20},
       "relocation at RVA 0x220 patches the base relocation table"},
      // Its dword's last byte is the table's first.
      {"relocation into the relocation table's first byte",
       {.RelocationPage = 0x200, .RelocationOffset = 0x1D},
       "relocation at RVA 0x21D patches the base relocation table"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Result<ExecutableImage> Image = ReadImage(PackagingTests::MakePe32Fixture(C.Options));
    if (!Image) EXPECT_EQ(Image.Error.Kind, ErrorKind::NotPe32);
    std::string Error = !Image ? Image.Error.Message : PlacementProblem(*Image);
    if (Error.empty()) {
      Result<ExecutableImage> Te = ConvertToTe(*Image);
      ASSERT_FALSE(Te) << "taken: " << C.Name;
      Error = Te.Error.Message;
    }
    EXPECT_NE(Error.find(C.Error), std::string::npos) << Error;
    PeimModule Module{"Fixture", OtherPpi, PackagingTests::MakePe32Fixture(C.Options), {}};
    Result<BuiltVolume> Volume = BuildVolume({Module}, {});
    ASSERT_FALSE(Volume);
    EXPECT_NE(Volume.Error.Message.find(C.Error), std::string::npos) << Volume.Error.Message;
    EXPECT_EQ(Volume.Error.Kind, ErrorKind::CannotPackage);  // whatever the image's own refusal was
  }
}

TEST(Image, TruncatedOrForeignFilesAreRefused) {
  Bytes Good = PackagingTests::MakePe32Fixture();
  EXPECT_FALSE(ReadImage(Bytes{}));
  EXPECT_FALSE(ReadImage(Bytes(Good.begin(), Good.begin() + 0x100)));  // section table cut
  EXPECT_FALSE(ReadImage(Bytes(Good.begin(), Good.begin() + 0x228)));  // relocations cut
  Bytes Pe64 = Good;
  Pe64[0x58] = 0x0B;
  Pe64[0x59] = 0x02;
  EXPECT_FALSE(ReadImage(Pe64));
  Bytes TeTruncated(Good.begin(), Good.begin() + 20);
  TeTruncated[0] = 'V';
  TeTruncated[1] = 'Z';
  EXPECT_FALSE(ReadImage(TeTruncated));
}

// The fixture's TE form is 0x130 bytes with StrippedSize 0x138, so RVA r lies at file
// offset r - 0x110: RVA 0x200 at 0xF0, RVA 0x230 at 0x120.
TEST(Image, ATeDebugDirectoryOutsideTheFileIsRefused) {
  Result<ExecutableImage> Te = ConvertToTe(*ReadImage(PackagingTests::MakePe32Fixture()));
  ASSERT_TRUE(Te) << Te.Error.Message;
  struct Case {
    uint32_t Rva, Size;
    const char *Error;  // empty: read
  } Cases[] = {
      {0x200, 0x10, ""},                                                  // 0xF0-0x100, inside
      {0x230, 0x1C, "debug directory 0x230+0x1C lies outside the file"},  // ends at 0x13C
      {0x100, 0x10, "debug directory 0x100+0x10 lies outside the file"},  // in the stripped headers
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Rva);
    Bytes Doctored = Te->Bytes;
    PutLittle(Doctored, 0x20, C.Rva, 4);  // TE header: debug directory at 0x20
    PutLittle(Doctored, 0x24, C.Size, 4);
    Result<ExecutableImage> Read = ReadImage(Doctored);
    EXPECT_EQ(Read ? std::string() : Read.Error.Message, C.Error);
  }
}

}  // namespace
