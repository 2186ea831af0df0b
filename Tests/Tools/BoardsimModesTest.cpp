// boardsim's modes (a run, --regress, --print-board, --suggest-expect) refuse an option
// that has no meaning in them, naming both; --regress and --print-board write one JSON
// document with --json.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "ToolRunner.h"

using nlohmann::json;
using ::testing::HasSubstr;

namespace {

struct ModeCase {
  const char *Name;
  std::vector<std::string> Options;  // before the images
  const char *Option;                // named in the error
  const char *Mode;
};

const ModeCase ModeCases[] = {
    {"RegressBoard", {"--regress", BOARDS_DIR, "--board", BOARDS_DIR "/server.toml"}, "--board", "--regress"},
    {"RegressIgnoreExpect", {"--regress", BOARDS_DIR, "--ignore-expect"}, "--ignore-expect", "--regress"},
    {"RegressPad", {"--regress", BOARDS_DIR, "--pad", "6:12"}, "--pad", "--regress"},
    {"RegressGroup", {"--regress", BOARDS_DIR, "--group", "6"}, "--group", "--regress"},
    {"RegressWrites", {"--regress", BOARDS_DIR, "--writes"}, "--writes", "--regress"},
    {"RegressHideDetection", {"--regress", BOARDS_DIR, "--hide-detection"}, "--hide-detection", "--regress"},
    {"RegressQuiet", {"--regress", BOARDS_DIR, "--quiet"}, "--quiet", "--regress"},
    {"RegressPrintBoard", {"--regress", BOARDS_DIR, "--print-board"}, "--print-board", "--regress"},
    {"PrintBoardImage", {"--print-board"}, "an image", "--print-board"},
    {"PrintBoardPad", {"--print-board", "--pad", "6:12"}, "--pad", "--print-board"},
    {"PrintBoardWritableData", {"--print-board", "--writable-data"}, "--writable-data", "--print-board"},
    {"SuggestJson", {"--suggest-expect", "--json"}, "--json", "--suggest-expect"},
    {"SuggestWritableData", {"--suggest-expect", "--writable-data"}, "--writable-data", "--suggest-expect"},
};

void PrintTo(const ModeCase &Case, std::ostream *Out) { *Out << Case.Name; }

class Modes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(Modes, AnOptionWithoutMeaningIsRefused) {
  const ModeCase &Case = GetParam();
  std::vector<std::string> Arguments = Case.Options;
  if (Case.Mode != std::string("--print-board") || Case.Option == std::string("an image")) {
    Arguments.push_back(StrapReaderPath());
  }
  ToolResult Run = RunBoardsim(Arguments);
  EXPECT_EQ(Run.ExitStatus, 2) << Run.Err;
  EXPECT_THAT(Run.Err, HasSubstr(std::string("boardsim: ") + Case.Option + " has no meaning with " + Case.Mode));
  // With --json the refusal is the error document, else nothing is written.
  bool Json = std::find(Case.Options.begin(), Case.Options.end(), "--json") != Case.Options.end();
  if (!Json) EXPECT_EQ(Run.Out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, Modes, ::testing::ValuesIn(ModeCases),
                         [](const ::testing::TestParamInfo<ModeCase> &Info) { return Info.param.Name; });

// One document for a regression: each board's verdict, and for a failing one its first
// unmet expectation with the numbers as integers (board id 0x24 expected, 0x25 found).
TEST(Modes, RegressionJsonGivesEveryVerdictAndTheFirstUnmet) {
  const std::string Straps = "[straps]\nlevels = [1, 0, 1, 0, 1, 0]\n";  // board id 0x25
  std::string Good = ScratchFile("regress-json/a-good.toml", Straps + "[expect]\nboard-id = 0x25\n");
  ScratchFile("regress-json/b-wrong.toml", Straps + "[expect]\nboard-id = 0x24\nexit-status = 0\n");
  std::string Folder = Good.substr(0, Good.rfind('/'));
  ToolResult Run = RunBoardsim({"--json", "--regress", Folder, StrapReaderPath(), PadArmPath()});
  EXPECT_EQ(Run.ExitStatus, 12) << Run.Err;
  json Report = json::parse(Run.Out);
  EXPECT_EQ(Report.at("passed"), 1);
  EXPECT_EQ(Report.at("failed"), 1);
  const json &Boards = Report.at("regression");
  ASSERT_EQ(Boards.size(), 2u);
  EXPECT_TRUE(Boards[0].at("passed").get<bool>());
  EXPECT_TRUE(Boards[0].at("firstUnmet").is_null());
  EXPECT_EQ(Boards[1].at("firstUnmet"),
            json({{"what", "board id"}, {"met", false}, {"expected", 0x24}, {"found", 0x25}}));
  EXPECT_EQ(Boards[1].at("difference"), "board id: expected 0x24, found 0x25");
}

// --print-board --json: what StrapReader does with the identifier, in the words of each
// case: published (server), kept (identifier-set), not determined (lowpower).
TEST(Modes, PrintBoardJsonNamesTheIdentifiersFate) {
  struct {
    const char *File;
    uint32_t Id;
    const char *Fate;
    const char *Line;
  } Rows[] = {{"server.toml", 0x25, "published", "# StrapReader publishes board id 0x25: "},
              {"identifier-set.toml", 0x05, "kept", "# StrapReader keeps board id 0x05: "},
              {"lowpower.toml", 0x00, "not determined", "# StrapReader stores 0: board id not determined: "}};
  for (const auto &Row : Rows) {
    SCOPED_TRACE(Row.File);
    ToolResult Run = RunBoardsim({"--print-board", "--json", "--board", BoardPath(Row.File)});
    ASSERT_EQ(Run.ExitStatus, 0) << Run.Err;
    json Board = json::parse(Run.Out).at("printedBoard");
    EXPECT_EQ(Board.at("boardId"), Row.Id);
    EXPECT_EQ(Board.at("boardIdFate"), Row.Fate);
    EXPECT_THAT(Board.at("text").get<std::string>(), HasSubstr(Row.Line));
  }
}

}  // namespace
