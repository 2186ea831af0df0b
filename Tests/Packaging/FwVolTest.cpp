// The Foundation's walk through the built volume: which files its State rule lets it use,
// pass over or stop at.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "FwVol.h"
#include "PackagedFiles.h"
#include "Volume.h"

namespace {

using namespace FirmwareFiles;
using namespace PackagingTests;

// Every State byte of StrapReader's file (at 0x68, its State at 0x7F) in the built
// volume, read as the PEI Foundation reads it (the rule: docs/simulator.md, "Which files
// the Foundation reads"). The table by highest set bit, erase polarity undone, is the
// independent copy of the rule as the core has it. Stepping over the header alone lands
// at 0x80, inside StrapReader's sections, where the byte in State's place is 0x00 (0xFF
// undone, highest bit 0x80): the search ends there.
TEST(FoundationWalk, EveryFileStateFollowsTheFoundationsRule) {
  enum Expect { Use, StepIn, Skip, End };
  struct Rule {
    uint8_t Highest;
    Expect What;
  } const Rules[] = {{0x00, End},  {0x01, StepIn}, {0x02, End}, {0x04, Use}, {0x08, Use},
                     {0x10, Skip}, {0x20, StepIn}, {0x40, End}, {0x80, End}};
  const ByteVector Good = ReadFileBytes(FirmwareFile("PeiModules.fv"));
  ASSERT_EQ(Good[0x80 + 0x17], 0x00);
  for (unsigned State = 0; State <= 0xFF; ++State) {
    uint8_t Highest = 0;
    for (uint8_t Bit = 0x80; Bit != 0; Bit >>= 1) {
      if ((State & Bit) != 0 && Highest == 0) Highest = Bit;
    }
    Expect What =
        std::find_if(std::begin(Rules), std::end(Rules), [&](const Rule &R) { return R.Highest == Highest; })->What;
    SCOPED_TRACE("state " + Hex(State, 2));
    ByteVector Volume = Good;
    Volume[0x7F] = static_cast<uint8_t>(~State);  // the volume has erase polarity 1: stored inverted
    Result<ParsedVolume> Parsed = Foundation::WalkVolume(Volume, BuiltVolumeBase);
    ASSERT_TRUE(Parsed) << Parsed.Error.Message;
    Result<std::vector<Foundation::VolumePeim>> Peims = Foundation::ReadPeims(*Parsed);
    ASSERT_TRUE(Peims) << Peims.Error.Message;
    std::vector<std::string> Names;
    for (const Foundation::VolumePeim &Peim : *Peims) Names.push_back(Peim.File->UiName);
    if (What == Use) EXPECT_EQ(Names, (std::vector<std::string>{"StrapReader", "PadArm"}));
    if (What == Skip) EXPECT_EQ(Names, (std::vector<std::string>{"PadArm"}));
    if (What == End || What == StepIn) EXPECT_TRUE(Names.empty());
    ASSERT_EQ(Parsed->SearchEnded.has_value(), What == End || What == StepIn);
    if (What == End) {
      EXPECT_EQ(Parsed->SearchEnded->Offset, 0x68u);
      EXPECT_EQ(Parsed->SearchEnded->StoredState, static_cast<uint8_t>(~State));
      EXPECT_EQ(Parsed->SearchEnded->State, State);
      EXPECT_EQ(Parsed->SearchEnded->UiName, "StrapReader");
      EXPECT_EQ(Parsed->FreeSpaceOffset, 0x68u);  // nothing from there on is the volume's files
    }
    if (What == StepIn) {
      EXPECT_EQ(Parsed->SearchEnded->Offset, 0x80u);
      EXPECT_EQ(Parsed->SearchEnded->State, 0xFF);
    }
  }
}

// What the walk reads of StrapReader's file (file 2, after a pad file, at 0x68) by its
// State: a deleted file is passed over by its size and nothing else of it is read; a file
// the search stops at is not read at all; a data-valid file's checksums are read, and a
// bad one ends the search there as the core's does. The faults: its header checksum
// (0x78) off by one, its size's top byte (0x7E) making it 1 MiB more than the volume
// holds. The States as stored, inverted: 0xE8 deleted (0x17), 0xFC header valid only
// (0x03), 0xF8 data valid (0x07).
TEST(FoundationWalk, ADeletedFileIsPassedOverByItsSizeAndAUsedOneEndsTheSearchOnABadChecksum) {
  struct Case {
    const char *Name;
    uint8_t StoredState;
    bool BadChecksum, SizePastTheEnd;
    std::vector<std::string> Found;  // the PEIMs read
    const char *Ended;               // a part of the search end's cause; "" by its State; nullptr: none
  } const Cases[] = {
      {"deleted, bad checksum", 0xE8, true, false, {"PadArm"}, nullptr},
      {"deleted, size past the end", 0xE8, false, true, {}, "is deleted and its size 0x1009A2 takes the search past"},
      {"search ends, both faults", 0xFC, true, true, {}, ""},
      {"data valid, bad checksum", 0xF8, true, false, {}, "is data valid but its header checksum 0x26 is invalid"},
  };
  const ByteVector Good = ReadFileBytes(FirmwareFile("PeiModules.fv"));
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ByteVector Volume = Good;
    Volume[0x7F] = C.StoredState;
    if (C.BadChecksum) Volume[0x78] ^= 0x01;
    if (C.SizePastTheEnd) Volume[0x7E] = 0x10;
    Result<ParsedVolume> Parsed = Foundation::WalkVolume(Volume, BuiltVolumeBase);
    ASSERT_TRUE(Parsed) << Parsed.Error.Message;
    ASSERT_EQ(Parsed->SearchEnded.has_value(), C.Ended != nullptr);
    if (C.Ended != nullptr) {
      EXPECT_EQ(Parsed->SearchEnded->Offset, 0x68u);
      EXPECT_NE(Parsed->SearchEnded->Cause.find(C.Ended), std::string::npos) << Parsed->SearchEnded->Cause;
      if (*C.Ended == '\0') EXPECT_EQ(Parsed->SearchEnded->Cause, "");
    }
    Result<std::vector<Foundation::VolumePeim>> Peims = Foundation::ReadPeims(*Parsed);
    ASSERT_TRUE(Peims) << Peims.Error.Message;
    std::vector<std::string> Names;
    for (const Foundation::VolumePeim &Peim : *Peims) Names.push_back(Peim.File->UiName);
    EXPECT_EQ(Names, C.Found);
  }
}

// The built volume's StrapReader file (file 2, at 0x68, 0x9A2 bytes) changed by Change and
// sealed again (checksums, State stored inverted), so that only the change remains.
ByteVector WithStrapReaderChanged(const std::function<void(ByteVector &File, const ParsedFile &Parsed)> &Change) {
  ByteVector Volume = ReadFileBytes(FirmwareFile("PeiModules.fv"));
  Result<ParsedVolume> Parsed = Foundation::WalkVolume(Volume, BuiltVolumeBase);
  const ParsedFile &StrapReader = Parsed->Files.at(1);
  ByteVector File(Volume.begin() + 0x68, Volume.begin() + 0x68 + 0x9A2);
  Change(File, StrapReader);
  SealFile(File);
  File[FileStateOffset] = VolumeState(File[FileStateOffset], 0xFF);
  std::copy(File.begin(), File.end(), Volume.begin() + 0x68);
  return Volume;
}

// What ReadPeims refuses in a file the Foundation would dispatch, each a check no other
// test reaches. StrapReader's sections, from the file's start: PEI_DEPEX at 0x18, a RAW
// pad of 12 bytes at 0x30, TE at 0x3C.
TEST(FoundationWalk, APeimItCannotReadIsRefusedNamingTheCheck) {
  struct Case {
    const char *Name;
    std::function<void(ByteVector &, const ParsedFile &)> Change;
    const char *Error;
  } const Cases[] = {
      {"a second PEI_DEPEX", [](ByteVector &F, const ParsedFile &) { F[0x30 + 3] = SectionPeiDepex; },
       "more than one PEI_DEPEX section"},
      {"a second image", [](ByteVector &F, const ParsedFile &) { F[0x30 + 3] = SectionTe; },
       "more than one image section"},
      {"a TE in a PE32 section", [](ByteVector &F, const ParsedFile &) { F[0x3C + 3] = SectionPe32; },
       "the PE32 section holds another image format"},
      // The TE's first relocation block starts at RVA (TE header 0x18) - StrippedSize
      // (0x06) + 40; its first entry's type (high nibble) becomes 0xA, a 64-bit one.
      {"a relocation a rebase cannot apply",
       [](ByteVector &F, const ParsedFile &) {
         uint64_t Te = 0x40;
         uint64_t Block = Te + GetLittle(F, Te + 0x18, 4) - GetLittle(F, Te + 0x06, 2) + 40;
         F[Block + 9] = static_cast<uint8_t>((F[Block + 9] & 0x0F) | 0xA0);
       },
       "relocation"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ByteVector Volume = WithStrapReaderChanged(C.Change);
    Result<ParsedVolume> Parsed = Foundation::WalkVolume(Volume, BuiltVolumeBase);
    ASSERT_TRUE(Parsed) << Parsed.Error.Message;
    Result<std::vector<Foundation::VolumePeim>> Peims = Foundation::ReadPeims(*Parsed);
    ASSERT_FALSE(Peims);
    EXPECT_NE(Peims.Error.Message.find("StrapReader) at offset 0x68: "), std::string::npos) << Peims.Error.Message;
    EXPECT_NE(Peims.Error.Message.find(C.Error), std::string::npos) << Peims.Error.Message;
  }
}

// An image rebased to where it lies, but off the 32-byte alignment its sections' RVAs
// need: StrapReader's file without its PEI_DEPEX (0x18 bytes at 0x18) and with a RAW pad
// 8 bytes longer, so that its TE lies 16 bytes earlier and the file is 16 bytes shorter;
// the pad file behind it starts 16 bytes earlier and is 16 bytes longer.
TEST(FoundationWalk, AnImageOffItsSectionAlignmentIsRefusedWhereItLies) {
  ByteVector Volume = ReadFileBytes(FirmwareFile("PeiModules.fv"));
  ByteVector Old(Volume.begin() + 0x68, Volume.begin() + 0x68 + 0x9A2);
  ByteVector File(Old.begin(), Old.begin() + FileHeaderSize);
  ByteVector Pad = BuildSection(SectionRaw, ByteVector(16, 0));
  File.insert(File.end(), Pad.begin(), Pad.end());
  File.insert(File.end(), Old.begin() + 0x3C, Old.end());
  PutLittle(File, FileSizeOffset, File.size(), 3);
  constexpr uint64_t Te = 0x18 + 0x14 + SectionHeaderSize;
  ExecutableImage Image = *ReadImage(ByteSpan(File).subspan(Te, 0x93C - SectionHeaderSize));  // the TE section's body
  ExecutableImage Moved = *RebaseImage(Image, Image.ImageBase - 16);
  std::copy(Moved.Bytes.begin(), Moved.Bytes.end(), File.begin() + Te);
  SealFile(File);
  std::fill(Volume.begin() + 0x68, Volume.begin() + 0xA68, 0xFF);
  PutFile(Volume, 0x68, File, 0xFF);
  PutFile(Volume, 0xA00, BuildPadFile(0x68), 0xFF);
  Result<ParsedVolume> Parsed = Foundation::WalkVolume(Volume, BuiltVolumeBase);
  ASSERT_TRUE(Parsed) << Parsed.Error.Message;
  Result<std::vector<Foundation::VolumePeim>> Peims = Foundation::ReadPeims(*Parsed);
  ASSERT_FALSE(Peims);
  EXPECT_NE(Peims.Error.Message.find("StrapReader) at offset 0x68: image base 0xFFEFFF50 is not on the image's 32-byte "
                                     "section alignment"),
            std::string::npos)
      << Peims.Error.Message;
}

}  // namespace
