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
    ASSERT_TRUE(Parsed) << Parsed.Error;
    Result<std::vector<Foundation::VolumePeim>> Peims = Foundation::ReadPeims(*Parsed);
    ASSERT_TRUE(Peims) << Peims.Error;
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

}  // namespace
