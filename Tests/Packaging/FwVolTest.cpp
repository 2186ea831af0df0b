// The Foundation's walk through the built volume: which files its State rule lets it use,
// pass over or stop at.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FwVol.h"
#include "PackagedFiles.h"
#include "Volume.h"

namespace {

using namespace FirmwareFiles;
using namespace PackagingTests;

// Every State byte of StrapReader's file (at 0x68, its State at 0x7F) in the built
// volume, read as the PEI Foundation reads it. The expectations by highest set bit, with
// erase polarity undone, are the independent copy of the Foundation's rule: 0x01 header
// construction, 0x10 deleted and 0x20 header invalid are skipped by the file's size;
// 0x04 data valid and 0x08 marked for update are used; any other highest bit (0x02,
// 0x40, 0x80) or none ends the search there.
TEST(FoundationWalk, EveryFileStateFollowsTheFoundationsRule) {
  enum Expect { Use, Skip, End };
  struct Rule {
    uint8_t Highest;
    Expect What;
  } const Rules[] = {{0x00, End}, {0x01, Skip}, {0x02, End}, {0x04, Use}, {0x08, Use},
                     {0x10, Skip}, {0x20, Skip}, {0x40, End}, {0x80, End}};
  const ByteVector Good = ReadFileBytes(FirmwareFile("PeiModules.fv"));
  for (unsigned State = 0; State <= 0xFF; ++State) {
    uint8_t Highest = 0;
    for (uint8_t Bit = 0x80; Bit != 0; Bit >>= 1) {
      if ((State & Bit) != 0 && Highest == 0) Highest = Bit;
    }
    Expect What = std::find_if(std::begin(Rules), std::end(Rules), [&](const Rule &R) { return R.Highest == Highest; })->What;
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
    if (What == End) EXPECT_TRUE(Names.empty());
    ASSERT_EQ(Parsed->SearchEnded.has_value(), What == End);
    if (What == End) {
      EXPECT_EQ(Parsed->SearchEnded->Offset, 0x68u);
      EXPECT_EQ(Parsed->SearchEnded->StoredState, static_cast<uint8_t>(~State));
      EXPECT_EQ(Parsed->SearchEnded->State, State);
      EXPECT_EQ(Parsed->SearchEnded->UiName, "StrapReader");
    }
  }
}

// What the walk checks of StrapReader's file (file 2, after a pad file, at 0x68) by its
// State: a file it skips is passed over by its size, so only the size must fit; a file it
// stops at is not read at all; a used file is checked in full. The faults: its header
// checksum (0x78) off by one, its size's top byte (0x7E) making it 1 MiB more than the
// volume holds. The States as stored, inverted: 0xE8 deleted (0x17), 0xFC header valid
// only (0x03), 0xF8 data valid (0x07).
TEST(FoundationWalk, OnlyAUsedFileIsCheckedInFullAndASkippedOneByItsSize) {
  struct Case {
    const char *Name;
    uint8_t StoredState;
    bool BadChecksum, SizePastTheEnd;
    const char *Error;  // a part of it; nullptr: read
  } const Cases[] = {
      {"skipped, bad checksum", 0xE8, true, false, nullptr},
      {"skipped, size past the end", 0xE8, false, true,
       "file 2 (94BCFDBD-15B6-4DD8-ABA2-539FD2570D69) at offset 0x68: size 0x10"},
      {"search ends, both faults", 0xFC, true, true, nullptr},
      {"used, bad checksum", 0xF8, true, false, "StrapReader) at offset 0x68: header checksum"},
  };
  const ByteVector Good = ReadFileBytes(FirmwareFile("PeiModules.fv"));
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ByteVector Volume = Good;
    Volume[0x7F] = C.StoredState;
    if (C.BadChecksum) Volume[0x78] ^= 0x01;
    if (C.SizePastTheEnd) Volume[0x7E] = 0x10;
    Result<ParsedVolume> Parsed = Foundation::WalkVolume(Volume, BuiltVolumeBase);
    if (C.Error != nullptr) {
      ASSERT_FALSE(Parsed);
      EXPECT_NE(Parsed.Error.Message.find(C.Error), std::string::npos) << Parsed.Error.Message;
      continue;
    }
    ASSERT_TRUE(Parsed) << Parsed.Error.Message;
    bool Ended = C.StoredState == 0xFC;
    ASSERT_EQ(Parsed->SearchEnded.has_value(), Ended);
    Result<std::vector<Foundation::VolumePeim>> Peims = Foundation::ReadPeims(*Parsed);
    ASSERT_TRUE(Peims) << Peims.Error.Message;
    // Skipped: PadArm, after it, still found; ended: nothing.
    ASSERT_EQ(Peims->size(), Ended ? 0u : 1u);
    if (!Ended) EXPECT_EQ((*Peims)[0].File->UiName, "PadArm");
  }
}

}  // namespace
