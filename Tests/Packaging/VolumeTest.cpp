// The library's side of the volume: what it builds from the linked images, what it reads
// back, and what it refuses.
#include <gtest/gtest.h>

#include <algorithm>

#include "BuiltPeims.h"
#include "Faults.h"
#include "ExecutableImage.h"
#include "FwVol.h"
#include "Pe32Fixture.h"
#include "PeOracle.h"
#include "Volume.h"

namespace {

using namespace FirmwareFiles;
using namespace PackagingTests;

std::vector<PeimModule> BuiltModules(ImageFormat Form = ImageFormat::Te) {
  std::vector<PeimModule> Modules;
  for (const ExpectedPeim &Peim : BuiltPeims) {
    PeimModule Module{Peim.Name, *ParseGuid(Peim.FileGuid),
                      ReadFileBytes(FirmwareFile(std::string(Peim.Name) + ".efi")), BuildPushDepex(StorePpiGuid), Form};
    Modules.push_back(std::move(Module));
  }
  return Modules;
}

TEST(VolumeReading, BuiltVolumeReadsBackInOrderWithTheStoreDependency) {
  ByteVector Volume = ReadFileBytes(FirmwareFile("PeiModules.fv"));
  Result<ParsedVolume> Parsed = Foundation::WalkVolume(Volume, BuiltVolumeBase);
  ASSERT_TRUE(Parsed) << Parsed.Error.Message;
  Result<std::vector<Foundation::VolumePeim>> Peims = Foundation::ReadPeims(*Parsed);
  ASSERT_TRUE(Peims) << Peims.Error.Message;
  ASSERT_EQ(Peims->size(), 2u);
  for (size_t I = 0; I < 2; ++I) {
    const Foundation::VolumePeim &Peim = (*Peims)[I];
    EXPECT_EQ(Peim.File->UiName, BuiltPeims[I].Name);
    EXPECT_EQ(FormatGuid(Peim.File->Name), BuiltPeims[I].FileGuid);
    ASSERT_TRUE(Peim.Depex);
    EXPECT_EQ(FormatDepex(*Peim.Depex), "PUSH 06E81C58-4AD7-44BC-8390-F10265F72480 END");
    EXPECT_EQ(Peim.Version, "1.0");
  }
  // The first file: the first 8-byte boundary after the 0x48-byte header whose data lies
  // on 128 bytes with room for a pad file before it.
  EXPECT_EQ((*Peims)[0].File->Offset, 0x68u);
}

// Every relocation target of the linked image, read by the tests' independent PE reader,
// holds its link-time value plus the virtual base where the TE lies.
TEST(VolumeReading, EachImageIsRebasedToWhereItLies) {
  ByteVector Volume = ReadFileBytes(FirmwareFile("PeiModules.fv"));
  Result<ParsedVolume> Parsed = Foundation::WalkVolume(Volume, BuiltVolumeBase);
  ASSERT_TRUE(Parsed);
  Result<std::vector<Foundation::VolumePeim>> Peims = Foundation::ReadPeims(*Parsed);
  ASSERT_TRUE(Peims);
  for (const Foundation::VolumePeim &Peim : *Peims) {
    SCOPED_TRACE(Peim.File->UiName);
    ByteVector LinkedBytes = ReadFileBytes(FirmwareFile(Peim.File->UiName + ".efi"));
    Oracle::PeFacts Linked;
    ASSERT_EQ(Oracle::ReadPe(LinkedBytes, Linked), "");
    ByteVector Placed(Volume.begin() + (Peim.ImageAddress - BuiltVolumeBase), Volume.end());
    uint32_t Stripped = Placed[6] | Placed[7] << 8;  // TE header: StrippedSize at 6
    // The section table's offset: after the PE signature, the 20-byte file header and the
    // 224-byte optional header.
    EXPECT_EQ(Stripped, Read32(LinkedBytes, 0x3C) + 4 + 20 + 224);
    uint64_t VirtualBase = Peim.ImageAddress + 40 - Stripped;
    EXPECT_EQ(VirtualBase % 32, 0u);
    EXPECT_EQ(Read32(Placed, 0x10), VirtualBase);  // ImageBase
    size_t HighLow = 0;
    for (const Oracle::PeRelocation &Entry : Linked.Relocations) {
      if (Entry.Type != 3) continue;
      ++HighLow;
      EXPECT_EQ(Read32(Placed, Entry.Rva + 40 - Stripped), Read32(LinkedBytes, Entry.Rva) + VirtualBase)
          << "relocation at RVA " << Entry.Rva;
    }
    EXPECT_GT(HighLow, 0u);
  }
}

TEST(VolumeReading, Pe32FormLiesOnItsSectionAlignmentAtItsBase) {
  Result<BuiltVolume> Volume = BuildVolume(BuiltModules(ImageFormat::Pe32), {});
  ASSERT_TRUE(Volume) << Volume.Error.Message;
  for (const PlacedPeim &Placed : Volume->Files) {
    EXPECT_EQ(Placed.ImageAddress % 32, 0u);
    EXPECT_EQ(Read32(Placed.Image, Read32(Placed.Image, 0x3C) + 24 + 28), Placed.ImageAddress);
  }
  Result<ParsedVolume> Parsed = Foundation::WalkVolume(Volume->Bytes, BuiltVolumeBase);
  ASSERT_TRUE(Parsed) << Parsed.Error.Message;
  EXPECT_TRUE(Foundation::ReadPeims(*Parsed));
}

class LibrarySeesFault : public testing::TestWithParam<VolumeFault> {};

TEST_P(LibrarySeesFault, NamingTheFileAndTheCheck) {
  ByteVector Volume = ReadFileBytes(FirmwareFile("PeiModules.fv"));
  GetParam().Apply(Volume, BuiltVolumeBase);
  Result<ParsedVolume> Parsed = Foundation::WalkVolume(Volume, BuiltVolumeBase);
  std::string Error = Parsed ? "" : Parsed.Error.Message;
  // A checksum the search reads ends it there, naming the file.
  if (Parsed && Parsed->SearchEnded) Error = Parsed->SearchEnded->Label + " " + Parsed->SearchEnded->Cause;
  if (Parsed && Error.empty()) {
    Result<std::vector<Foundation::VolumePeim>> Peims = Foundation::ReadPeims(*Parsed);
    if (!Peims) Error = Peims.Error.Message;
  }
  if (GetParam().LibrarySees == nullptr) {
    EXPECT_EQ(Error, "");
    return;
  }
  EXPECT_NE(Error.find(GetParam().LibrarySees), std::string::npos) << Error;
  if (Error.rfind("volume:", 0) != 0) {
    EXPECT_NE(Error.find("StrapReader"), std::string::npos) << Error;
    EXPECT_NE(Error.find("94BCFDBD-15B6-4DD8-ABA2-539FD2570D69"), std::string::npos) << Error;
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, LibrarySeesFault, testing::ValuesIn(VolumeFaults),
                         [](const testing::TestParamInfo<VolumeFault> &Info) {
                           std::string Name;
                           for (const char *C = Info.param.Name; *C; ++C) Name += std::isalnum(*C) ? *C : '_';
                           return Name;
                         });

TEST(VolumeReading, MalformedVolumesAreRefused) {
  ByteVector Good = ReadFileBytes(FirmwareFile("PeiModules.fv"));
  struct Case {
    const char *Name;
    void (*Break)(ByteVector &);
    const char *Error;
  } Cases[] = {
      {"truncated", [](ByteVector &V) { V.resize(0x30); }, "header truncated"},
      {"length differs", [](ByteVector &V) { V.resize(0x800); }, "is not the 0x800 bytes given"},
      {"signature", [](ByteVector &V) { V[0x28] = 'X'; }, "no _FVH signature"},
      {"file system", [](ByteVector &V) { V[0x10] ^= 1; }, "is not FFS2"},
      {"data in free space", [](ByteVector &V) { V[V.size() - 1] = 0; }, "free space at offset 0xFFF is not erased"},
      // The header checksum set again for the new size: the data checksum would read outside.
      {"file size past the end", [](ByteVector &V) { V[0x68 + 0x16] = 0x10, V[0x68 + 0x10] -= 0x10; },
       "size 0x1009A2 does not fit the volume: the Foundation would read outside the volume"},
      // Files up to the volume's last 24 bytes, and a whole 24-byte pad file there: the
      // Foundation reads no header that starts there, so those bytes are free space.
      {"a file in the last 24 bytes",
       [](ByteVector &V) {
         PutFile(V, 0xD68, BuildPadFile(0x280), 0xFF);
         PutFile(V, 0xFE8, BuildPadFile(24), 0xFF);
       },
       "free space at offset 0xFE8 is not erased"},
      // StrapReader's size (0x9A2 at 0x7C) made 0, its header checksum (0x78) set again:
      // the Foundation would move on by 0 from it for ever, used or deleted (0xE8).
      {"a used file of size 0", [](ByteVector &V) { V[0x7C] = 0, V[0x7D] = 0, V[0x78] += 0xAB; },
       "94BCFDBD-15B6-4DD8-ABA2-539FD2570D69) at offset 0x68: size 0: the Foundation would read this file again and "
       "again"},
      {"a deleted file of size 0", [](ByteVector &V) { V[0x7C] = 0, V[0x7D] = 0, V[0x78] += 0xAB, V[0x7F] = 0xE8; },
       "at offset 0x68: size 0: the Foundation would read this file again and again"},
      {"large-file header in FFS2", [](ByteVector &V) { V[0x68 + 0x13] |= 0x01; },
       "large-file header in an FFS2 volume"},
      // StrapReader's file, 0x9A2 bytes at 0x68, is followed by fill up to 0xA10.
      {"fill after a file", [](ByteVector &V) { V[0xA0A] = 0; },
       "StrapReader) at offset 0x68: the fill after it is not erased"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ByteVector Volume = Good;
    C.Break(Volume);
    Result<ParsedVolume> Parsed = Foundation::WalkVolume(Volume, BuiltVolumeBase);
    ASSERT_FALSE(Parsed);
    EXPECT_NE(Parsed.Error.Message.find(C.Error), std::string::npos) << Parsed.Error.Message;
    EXPECT_EQ(Parsed.Error.Kind, ErrorKind::BadVolume);
  }
  Result<ParsedVolume> AtTop = Foundation::WalkVolume(Good, 0xFFFFF800);
  ASSERT_FALSE(AtTop);
  EXPECT_NE(AtTop.Error.Message.find("would cross 4 GiB"), std::string::npos) << AtTop.Error.Message;
}

// Whatever a volume holds, reading it stays inside the bytes (the sanitizer build sees
// any stray read) and ends in a result: every byte flipped, every length cut.
TEST(VolumeReading, AnyDamagedVolumeIsReadSafely) {
  ByteVector Good = ReadFileBytes(FirmwareFile("PeiModules.fv"));
  auto Accepted = [](const ByteVector &Volume) -> std::optional<ParsedVolume> {
    Result<ParsedVolume> Parsed = Foundation::WalkVolume(Volume, BuiltVolumeBase);
    if (!Parsed || !Foundation::ReadPeims(*Parsed)) return std::nullopt;
    return *Parsed;
  };
  // Each byte is covered: the header by its checksum, files by theirs, pad files, the
  // fill between files and the free space by having to stay erased. The flips a reader
  // takes end the Foundation's search, which the reader reports, and nothing from there
  // on is read: a State byte turned from 0xF8 into 0x07 (0xF8 with erase polarity
  // undone, highest bit 0x80), or a byte where the free space begins (0xD68), which
  // makes a header there whose State reads 0x00 or 0xFF.
  // A checksum that fails ends the search at the file it covers. The pad files hold data
  // after their 24-byte headers that the Foundation never reads: 8 bytes in the one at
  // 0x48, 0x40 in the one at 0xA10.
  for (size_t Offset = 0; Offset < Good.size(); ++Offset) {
    ByteVector Volume = Good;
    Volume[Offset] ^= 0xFF;
    std::optional<ParsedVolume> Parsed = Accepted(Volume);
    if (!Parsed) continue;
    bool PadData = (Offset >= 0x60 && Offset < 0x68) || (Offset >= 0xA28 && Offset < 0xA68);
    ASSERT_EQ(Parsed->SearchEnded.has_value(), !PadData) << "a flip at " << Offset;
    if (PadData) continue;
    uint64_t Ended = Parsed->SearchEnded->Offset;
    bool StateByte = Volume[Offset] == 0x07 && Ended + 0x17 == Offset;
    bool FreeSpaceHeader = Ended == 0xD68 && Offset >= 0xD68 && Offset < 0xD68 + 24;
    bool Checksum = !Parsed->SearchEnded->Cause.empty() && Offset >= Ended;
    EXPECT_TRUE(StateByte || FreeSpaceHeader || Checksum) << "a flip at " << Offset << " went unseen";
    for (const ParsedFile &File : Parsed->Files) EXPECT_LT(File.Offset, Ended);
  }
  for (size_t Length = 0; Length < Good.size(); Length += 7) {
    EXPECT_FALSE(Accepted(ByteVector(Good.begin(), Good.begin() + Length))) << "cut at " << Length;
  }
}

// Files added behind a file that ends the Foundation's search would never be found.
TEST(VolumeBuilding, NoFilesAreAddedBehindAFileThatEndsTheSearch) {
  ByteVector Volume = ReadFileBytes(FirmwareFile("PeiModules.fv"));
  Volume[0x7F] = 0x07;  // StrapReader's State as GenFfs writes it, not inverted
  PeimModule Copy = BuiltModules()[1];
  Copy.Name = "PadArmCopy";
  Copy.FileGuid = GuidFromText("0C1F5A7E-1D2B-4E3C-9A8B-7F6E5D4C3B2A");
  Result<ParsedVolume> Walked = Foundation::WalkVolume(Volume, BuiltVolumeBase);
  ASSERT_TRUE(Walked) << Walked.Error.Message;
  Result<BuiltVolume> Grown = AppendPeimFiles(Volume, *Walked, {Copy}, 0x2000);
  ASSERT_FALSE(Grown);
  EXPECT_NE(Grown.Error.Message.find("at offset 0x68: its state 0x07 ends the Foundation's file search"),
            std::string::npos)
      << Grown.Error.Message;
}

TEST(VolumeBuilding, BadRequestsAreRefusedWithOneLine) {
  std::vector<PeimModule> Twice = BuiltModules();
  Twice[1].Name = Twice[0].Name;
  std::vector<PeimModule> SameGuid = BuiltModules();
  SameGuid[1].FileGuid = SameGuid[0].FileGuid;
  std::vector<PeimModule> BadDepex = BuiltModules();
  BadDepex[0].Depex = {0x06};
  struct Case {
    const char *Name;
    std::vector<PeimModule> Modules;
    VolumeOptions Options;
    const char *Error;
  } Cases[] = {
      {"name twice", Twice, {}, "module name StrapReader is given twice"},
      {"GUID twice", SameGuid, {}, "file GUID 94BCFDBD-15B6-4DD8-ABA2-539FD2570D69 is given twice"},
      {"bad dependency", BadDepex, {}, "module StrapReader: dependency expression: the expression has no END"},
      {"does not fit",
       BuiltModules(),
       {DefaultVolumeBase, 0x0},
       "the files need 0xD68 bytes, more than the volume's 0x0"},
      {"length off the block", BuiltModules(), {DefaultVolumeBase, 0x1800}, "not a multiple of the 0x1000-byte block"},
      {"crosses 4 GiB", BuiltModules(), {0xFFFFF800, std::nullopt}, "would cross 4 GiB"},
      {"base off the alignment", BuiltModules(), {0xFFF00040, std::nullopt}, "not on the volume's 128-byte alignment"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Result<BuiltVolume> Volume = BuildVolume(C.Modules, C.Options);
    ASSERT_FALSE(Volume);
    EXPECT_NE(Volume.Error.Message.find(C.Error), std::string::npos) << Volume.Error.Message;
    EXPECT_EQ(Volume.Error.Message.find('\n'), std::string::npos);
    EXPECT_EQ(Volume.Error.Kind, ErrorKind::CannotPackage);
  }
  // A volume that ends exactly at 4 GiB is the top of flash, and fine.
  EXPECT_TRUE(BuildVolume(BuiltModules(), {0xFFFFF000, std::nullopt}));
}

TEST(VolumeBuilding, AppendedFilesFollowTheLastAndLeaveTheRestAsItWas) {
  ByteVector Volume = ReadFileBytes(FirmwareFile("PeiModules.fv"));
  Result<ParsedVolume> Before = Foundation::WalkVolume(Volume, BuiltVolumeBase);
  ASSERT_TRUE(Before);
  PeimModule Copy = BuiltModules()[1];
  Copy.Name = "PadArmCopy";
  Copy.FileGuid = GuidFromText("0C1F5A7E-1D2B-4E3C-9A8B-7F6E5D4C3B2A");
  Copy.Depex = BuildPushDepex(GuidFromText("11111111-2222-3333-4444-555555555555"));

  Result<BuiltVolume> Grown = AppendPeimFiles(Volume, *Before, {Copy}, 0x2000);
  ASSERT_TRUE(Grown) << Grown.Error.Message;
  ASSERT_EQ(Grown->Bytes.size(), 0x2000u);
  EXPECT_TRUE(std::equal(Volume.begin() + 0x48, Volume.begin() + Before->FreeSpaceOffset, Grown->Bytes.begin() + 0x48));
  Result<ParsedVolume> After = Foundation::WalkVolume(Grown->Bytes, BuiltVolumeBase);
  ASSERT_TRUE(After) << After.Error.Message;
  Result<std::vector<Foundation::VolumePeim>> Peims = Foundation::ReadPeims(*After);
  ASSERT_TRUE(Peims) << Peims.Error.Message;
  ASSERT_EQ(Peims->size(), 3u);
  EXPECT_EQ((*Peims)[2].File->UiName, "PadArmCopy");
  EXPECT_GE((*Peims)[2].File->Offset, Before->FreeSpaceOffset);

  Result<BuiltVolume> Again = AppendPeimFiles(Grown->Bytes, *After, {Copy});
  ASSERT_FALSE(Again);
  EXPECT_NE(Again.Error.Message.find("is already in the volume"), std::string::npos) << Again.Error.Message;
  PeimModule Large = BuiltModules()[0];
  Large.Name = "Other";
  Large.FileGuid = GuidFromText("0C1F5A7E-1D2B-4E3C-9A8B-7F6E5D4C3B2B");
  Result<BuiltVolume> Full = AppendPeimFiles(Volume, *Before, {Large});
  ASSERT_FALSE(Full);
  EXPECT_NE(Full.Error.Message.find("free"), std::string::npos) << Full.Error.Message;
}

// The edges of adding files to a volume: only where erased flash reads 0xFF; files that
// fill it to the last byte fit and one byte more does not; the volume's alignment rises to
// what the new files need; a file may end at the volume's last byte.
TEST(VolumeBuilding, AppendingAtTheEdges) {
  ByteVector Volume = ReadFileBytes(FirmwareFile("PeiModules.fv"));
  Result<ParsedVolume> Before = Foundation::WalkVolume(Volume, BuiltVolumeBase);
  ASSERT_TRUE(Before) << Before.Error.Message;
  PeimModule Copy = BuiltModules()[1];
  Copy.Name = "PadArmCopy";
  Copy.FileGuid = GuidFromText("0C1F5A7E-1D2B-4E3C-9A8B-7F6E5D4C3B2A");

  ParsedVolume Zeroes = *Before;
  Zeroes.EraseValue = 0x00;
  Result<BuiltVolume> Refused = AppendPeimFiles(Volume, Zeroes, {Copy}, 0x2000);
  ASSERT_FALSE(Refused);
  EXPECT_NE(Refused.Error.Message.find("files can only be added where erased flash reads 0xFF"), std::string::npos)
      << Refused.Error.Message;

  Result<BuiltVolume> Grown = AppendPeimFiles(Volume, *Before, {Copy}, 0x2000);
  ASSERT_TRUE(Grown) << Grown.Error.Message;
  const PlacedPeim &Added = Grown->Files.back();
  // Files lie on 8 bytes: the copy's end, rounded up, is where a next one would start.
  uint64_t End = (Added.FileAddress - BuiltVolumeBase + Added.File.size() + 7) / 8 * 8;
  ParsedVolume Exact = *Before;
  Exact.Length = End;
  Result<BuiltVolume> Filled = AppendPeimFiles(Volume, Exact, {Copy});
  EXPECT_TRUE(Filled) << "files that fill the volume exactly fit: " << Filled.Error.Message;
  Exact.Length = End - 8;
  EXPECT_FALSE(AppendPeimFiles(Volume, Exact, {Copy}));

  // The volume says 16-byte alignment; the TE the copy holds needs 128.
  ByteVector Coarse = Volume;
  uint32_t Attributes = Read32(Coarse, 0x2C);
  Attributes = (Attributes & ~VolumeAttributeAlignmentMask) | (4u << VolumeAttributeAlignmentShift);
  for (int I = 0; I < 4; ++I) Coarse[0x2C + I] = static_cast<uint8_t>(Attributes >> (8 * I));
  ParsedVolume Sixteen = *Before;
  Sixteen.Alignment = 16;
  Result<BuiltVolume> Raised = AppendPeimFiles(Coarse, Sixteen, {Copy}, 0x2000);
  ASSERT_TRUE(Raised) << Raised.Error.Message;
  EXPECT_EQ((Read32(Raised->Bytes, 0x2C) & VolumeAttributeAlignmentMask) >> VolumeAttributeAlignmentShift, 7u);

  ParsedVolume Header;
  Header.Length = 0x1000;
  ParsedFile Last;
  Last.Offset = 0xF00;
  Last.HeaderSize = 24;
  Last.Size = 0x100;
  EXPECT_EQ(FileSizeProblem(Last, Header), "");
  Last.Size = 0x101;
  EXPECT_EQ(FileSizeProblem(Last, Header), "size 0x101 does not fit the volume");
  Last.Size = 23;
  EXPECT_EQ(FileSizeProblem(Last, Header), "size 0x17 does not fit the volume");
}

}  // namespace
