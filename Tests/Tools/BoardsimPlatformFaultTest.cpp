// Platforms whose store tokens are wrong in ways the firmware has an answer for: the run
// goes where the firmware's base rule leads (entry 0 of the platform table, else token
// 0x05, else no hub at all), and the report names the step. The addresses are the
// hardware's: the device identifier lies at base + 0xF8002 (bus 0, device 31, function 0,
// offset 2), written out here independently of the tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ToolRunner.h"

using nlohmann::json;
using ::testing::HasSubstr;

namespace {

struct PlatformCase {
  const char *Name;
  std::string Board;
  int Status;
  uint32_t FirstRead;  // address of StrapReader's first device access; 0: it makes none
  uint32_t Step;       // the step of the base rule the report names
  uint32_t BoardId;
};

const PlatformCase PlatformCases[] = {
    {"EntryAbove4GiBFallsBackToToken5",
     "[store]\npcie-base = 0xC0000000\n[store.segment-table]\nbases = [0x1E0000000]\n", 0, 0xC00F8002, 3, 0x25},
    {"TableTooShortForEntry0FallsBackToToken5",
     "[store]\npcie-base = 0xC0000000\n[store.segment-table]\nbases = [0xE0000000]\nlength = 16\n", 0, 0xC00F8002, 3,
     0x25},
    {"EntryAbove4GiBAndNoToken5ReachesNoHub", "[store.segment-table]\nbases = [0x1E0000000]\n", 0, 0, 4, 0x00},
    {"ShortTableAndNoToken5ReachesNoHub", "[store.segment-table]\nbases = [0xE0000000]\nlength = 24\n", 0, 0, 4, 0x00},
    {"ConfigBaseStatesAnUnalignedEntry",
     "[hub]\nconfig-base = 0xE8000000\n[store.segment-table]\nbases = [0xE8000000]\n", 0, 0xE80F8002, 2, 0x25},
    {"DefaultTable", "[hub]\nconfig-base = 0x80000000\n", 0, 0x800F8002, 1, 0x25},
};

void PrintTo(const PlatformCase &Case, std::ostream *Out) { *Out << Case.Name; }

class PlatformFault : public ::testing::TestWithParam<PlatformCase> {};

TEST_P(PlatformFault, RunsWhereTheFirmwaresRuleLeads) {
  const PlatformCase &Case = GetParam();
  std::string Board =
      ScratchFile(std::string(Case.Name) + ".toml", "[straps]\nlevels = [1, 0, 1, 0, 1, 0]\n" + Case.Board);
  ToolResult Run = RunBoardsim({"--json", "--board", Board, StrapReaderPath(), PadArmPath()});
  ASSERT_EQ(Run.ExitStatus, Case.Status) << Run.Err;
  json Report = json::parse(Run.Out);
  EXPECT_EQ(Report.at("board").at("configBaseStep"), Case.Step);
  EXPECT_EQ(Report.at("storeAfter").at("boardId"), Case.BoardId);
  const json &Events = Report.at("images").at(0).at("events");
  json First = nullptr;
  for (const json &Event : Events) {
    if (Event.at("type") == "access") {
      First = Event;
      break;
    }
  }
  if (Case.FirstRead == 0) {
    EXPECT_TRUE(First.is_null()) << First.dump();
  } else {
    ASSERT_FALSE(First.is_null());
    EXPECT_EQ(First.at("dir"), "read");
    EXPECT_EQ(First.at("bits"), 16);
    EXPECT_EQ(First.at("address"), Case.FirstRead);
    EXPECT_EQ(First.at("value"), 0xA1C1);
  }
  ToolResult Text = RunBoardsim({"--quiet", "--board", Board, StrapReaderPath()});
  EXPECT_THAT(Text.Out,
              HasSubstr("configuration base, step " + std::to_string(Case.Step) + " of the firmware's rule: "));
  ToolResult Printed = RunBoardsim({"--print-board", "--board", Board});
  EXPECT_THAT(Printed.Out, HasSubstr("(step " + std::to_string(Case.Step) + " of its rule)"));
}

INSTANTIATE_TEST_SUITE_P(Cases, PlatformFault, ::testing::ValuesIn(PlatformCases),
                         [](const ::testing::TestParamInfo<PlatformCase> &Info) { return Info.param.Name; });

// config-base states the base the tokens give; one that contradicts them is refused with
// the base the firmware resolves, whatever its alignment.
TEST(PlatformFault, ConfigBaseThatContradictsTheTokensIsRefused) {
  std::string Board = ScratchFile("contradicts.toml", "[hub]\nconfig-base = 0xE8000000\n");
  ToolResult Run = RunBoardsim({"--board", Board, PadArmPath()});
  EXPECT_EQ(Run.ExitStatus, 4);
  EXPECT_THAT(Run.Err, HasSubstr("[hub] config-base 0xE8000000 contradicts the store's tokens: the firmware resolves "
                                 "0x80000000 (step 1: "));
}

}  // namespace
