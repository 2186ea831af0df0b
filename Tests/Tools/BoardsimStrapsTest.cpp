// What each strap did, as a bring-up engineer asks it: the pad it is wired to, who owned
// it and whether it was locked, what the board drives, what the firmware read, and the
// identifier bit it gave; and the pads the final state keeps. Every expected value is a
// fact of the board file and the hub, written out here independently of the tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "ToolRunner.h"

using nlohmann::json;
using ::testing::HasSubstr;

namespace {

struct StrapRow {
  uint32_t Strap, Group, Pad, Owner;
  bool ConfigLocked;
  int BoardLevel;
  json LevelRead, BitGiven;  // null: never read / nothing published
};

struct StrapCase {
  const char *Name;
  const char *Board;
  std::vector<StrapRow> Rows;  // the straps the case is about
};

const StrapCase StrapCases[] = {
    // Strap 4's pad belongs to agent 1: never read, its bit 4 is 0 although the pin is high.
    {"ForeignOwner",
     "foreign-owner.toml",
     {{1, 6, 12, 0, false, 1, 1, 1}, {4, 6, 15, 1, false, 1, nullptr, 0}, {6, 2, 13, 0, false, 0, 0, 0}}},
    // Strap 1's pad locked with its input high: still read, its bit 0 is 1.
    {"LockedPad", "locked-pad.toml", {{1, 6, 12, 0, true, 1, 1, 1}, {6, 2, 13, 0, false, 1, 1, 1}}},
    // The identifier is already in the store: no strap read, nothing published.
    {"IdentifierKept", "identifier-set.toml", {{1, 6, 12, 0, false, 1, nullptr, nullptr}}},
    // No group table on this hub: no strap read, 0 published.
    {"NoGroupTable", "lowpower.toml", {{1, 6, 12, 0, false, 1, nullptr, 0}}},
};

void PrintTo(const StrapCase &Case, std::ostream *Out) { *Out << Case.Name; }

class Straps : public ::testing::TestWithParam<StrapCase> {};

TEST_P(Straps, EachStrapsPadOwnerLockLevelAndBit) {
  const StrapCase &Case = GetParam();
  ToolResult Run =
      RunBoardsim({"--json", "--quiet", "--board", BoardPath(Case.Board), StrapReaderPath(), PadArmPath()});
  ASSERT_EQ(Run.ExitStatus, 0) << Run.Err;
  json Report = json::parse(Run.Out);
  const json &Straps = Report.at("straps");
  ASSERT_EQ(Straps.size(), 6u);
  for (const StrapRow &Row : Case.Rows) {
    SCOPED_TRACE("strap " + std::to_string(Row.Strap));
    const json &S = Straps.at(Row.Strap - 1);
    EXPECT_EQ(S.at("strap"), Row.Strap);
    EXPECT_EQ(S.at("group"), Row.Group);
    EXPECT_EQ(S.at("pad"), Row.Pad);
    EXPECT_EQ(S.at("padId"), 0x01000000u | Row.Group << 16 | Row.Pad);
    EXPECT_EQ(S.at("owner"), Row.Owner);
    EXPECT_EQ(S.at("configLocked"), Row.ConfigLocked);
    EXPECT_EQ(S.at("boardLevel"), Row.BoardLevel);
    EXPECT_EQ(S.at("levelRead"), Row.LevelRead);
    EXPECT_EQ(S.at("bitGiven"), Row.BitGiven);
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, Straps, ::testing::ValuesIn(StrapCases),
                         [](const ::testing::TestParamInfo<StrapCase> &Info) { return Info.param.Name; });

// The text summary says the same for strap 4 on foreign-owner: group 6 pad 15, agent 1,
// driven high, not read, bit 4 given as 0.
TEST(Straps, TheSummaryListsThem) {
  ToolResult Run =
      RunBoardsim({"--quiet", "--board", BoardPath("foreign-owner.toml"), StrapReaderPath(), PadArmPath()});
  EXPECT_THAT(Run.Out, HasSubstr("    4      group 6 pad 15   0x0106000F  agent 1  no      1      -     bit 4 = 0\n"));
}

// PadArm writes group 3's NmiEnable with pad 0's bit set; on a board where it is already
// set the write changes nothing, and the final state still lists the pad.
TEST(FinalState, KeepsAPadWrittenToTheValueItHad) {
  std::string Board = ScratchFile("nmi-set.toml", "[[register]]\nregister = \"NmiEnable\"\ngroup = 3\nvalue = 0x1\n");
  ToolResult Run = RunBoardsim({"--json", "--quiet", "--board", Board, PadArmPath()});
  ASSERT_EQ(Run.ExitStatus, 0) << Run.Err;
  json Report = json::parse(Run.Out);
  const json &End = Report.at("finalState");
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> Registers;
  for (const json &R : End.at("registers")) Registers[R.at("address")] = {R.at("before"), R.at("after")};
  EXPECT_EQ(Registers.at(0xFDAE0174), std::make_pair(0x1u, 0x1u));
  std::vector<std::pair<uint32_t, uint32_t>> Pads;
  for (const json &P : End.at("pads")) Pads.emplace_back(P.at("group"), P.at("pad"));
  EXPECT_EQ(Pads, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 0}}));
}

// --pad 6:14 on the default board: of the shared registers' writes, only the one that
// changes pad 14's field is shown, HostOwnership 0xFD110080 from 0x3000 to 0x7000 (bit 14),
// with the read it modified; the pad's own DW0 and DW1 accesses all stay.
TEST(Filter, PadHidesOtherPadsUpdates) {
  ToolResult Run = RunBoardsim({"--json", "--pad", "6:14", StrapReaderPath()});
  ASSERT_EQ(Run.ExitStatus, 0) << Run.Err;
  json Report = json::parse(Run.Out);
  std::vector<std::pair<uint32_t, uint32_t>> SharedWrites;
  size_t OwnAccesses = 0;
  for (const json &Event : Report.at("images").at(0).at("events")) {
    if (Event.at("type") != "access") continue;
    uint32_t Address = Event.at("address");
    if (Address == 0xFD110470 || Address == 0xFD110474)
      ++OwnAccesses;
    else if (Event.at("dir") == "write")
      SharedWrites.emplace_back(Address, Event.at("value"));
  }
  EXPECT_EQ(SharedWrites, (std::vector<std::pair<uint32_t, uint32_t>>{{0xFD110080, 0x00007000}}));
  EXPECT_EQ(OwnAccesses, 5u);  // DW0 read and write, DW1 read and write, the input read
}

// --writes shows the store's one write beside the bus writes.
TEST(Filter, WritesShowTheStoresSet8) {
  ToolResult Run = RunBoardsim({"--writes", StrapReaderPath()});
  EXPECT_THAT(Run.Out, HasSubstr("Set8(0x7D, 0x25) -> EFI_SUCCESS"));
  EXPECT_THAT(Run.Out, ::testing::Not(HasSubstr("Get8(0x7D)")));
}

}  // namespace
