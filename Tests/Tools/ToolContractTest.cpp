// What the tools promise alike: one exit-status table, the one the documentation states
// (fwpack's page lists the rows it gives), at the end of every tool's --help; the same JSON names and
// figures for the same dispatch; and the same placement policy, so that neither runs an
// image where the other refuses it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ExitCodes.h"
#include "JsonKeys.h"
#include "ToolRunner.h"

using nlohmann::json;
using ::testing::HasSubstr;

namespace {

struct DocumentedExit {
  int Code;
  std::string Meaning;
  bool operator==(const DocumentedExit &) const = default;
};

void PrintTo(const DocumentedExit &Row, std::ostream *Out) { *Out << Row.Code << " " << Row.Meaning; }

// The rows "| 0 | ... |" of the tables under the heading Section of a page in docs/.
std::vector<DocumentedExit> DocumentedExitTable(const char *Page = "docs/simulator.md",
                                                const char *Section = "## Exit status") {
  std::istringstream In(ReadBytes(SourcePath(Page)));
  static const std::regex Row(R"(^\|\s*(\d+)\s*\|\s*(.*?)\s*\|\s*$)");
  std::vector<DocumentedExit> Rows;
  bool InSection = false;
  for (std::string Line; std::getline(In, Line);) {
    if (Line.rfind("## ", 0) == 0) InSection = Line == Section;
    std::smatch Match;
    if (InSection && std::regex_match(Line, Match, Row)) Rows.push_back({std::stoi(Match[1]), Match[2]});
  }
  return Rows;
}

TEST(ToolContract, DocumentedExitTableIsTheToolsTable) {
  std::vector<DocumentedExit> Tools;
  for (const Tools::ExitCodeRow &Row : Tools::ExitCodeTable()) Tools.push_back({Row.Status, Row.Meaning});
  EXPECT_EQ(DocumentedExitTable(), Tools);
  // Every kind of error has exactly one row, and no two rows share a status: a kind left
  // out would end a run as an internal error, two kinds on one status would be one to a script.
  std::map<int, size_t> RowsOfKind, RowsOfStatus;
  for (const Tools::ExitCodeRow &Row : Tools::ExitCodeTable()) {
    ++RowsOfStatus[Row.Status];
    if (Row.Kind) ++RowsOfKind[static_cast<int>(*Row.Kind)];
  }
  for (int Kind = 0; Kind < static_cast<int>(Common::ErrorKindCount); ++Kind) {
    EXPECT_EQ(RowsOfKind[Kind], 1u) << "kind " << Kind;
  }
  EXPECT_EQ(RowsOfKind.size(), Common::ErrorKindCount) << "a row with a kind past the last";
  for (const auto &[Status, Rows] : RowsOfStatus) EXPECT_EQ(Rows, 1u) << "status " << Status;
  EXPECT_EQ(Tools::ExitCodeTable().front().Kind, std::nullopt) << "status 0 is success, no error's";
  // A kind without a row would be the tool's own fault, never success.
  EXPECT_EQ(Tools::ExitStatus(static_cast<Common::ErrorKind>(Common::ErrorKindCount)), 1);
  // fwpack's page lists only the statuses it gives, each as the shared table words it.
  std::vector<DocumentedExit> Fwpack = DocumentedExitTable("docs/packaging.md", "## Refusals");
  ASSERT_FALSE(Fwpack.empty());
  for (const DocumentedExit &Row : Fwpack) EXPECT_THAT(Tools, ::testing::Contains(Row));
}

TEST(ToolContract, EveryToolsHelpEndsWithTheExitTable) {
  for (const ToolResult &Help :
       {RunBoardsim({"--help"}), RunBudgetReport({"--help"}), RunTool(FWPACK_PATH, {"--help"})}) {
    EXPECT_EQ(Help.ExitStatus, 0);
    EXPECT_THAT(Help.Out, HasSubstr("Exit status:\n" + Tools::ExitCodeTableText()));
  }
}

// StrapReader alone on the default board with its data in flash: boardsim's image and
// budget-report's dispatch report the same figures under the same names.
TEST(ToolContract, SameDispatchSameNamesAndFigures) {
  ToolResult Simulated = RunBoardsim({"--json", "--quiet", StrapReaderPath()});
  ToolResult Measured = RunBudgetReport({"--json", StrapReaderPath()});
  ASSERT_EQ(Simulated.ExitStatus, 0) << Simulated.Err;
  ASSERT_EQ(Measured.ExitStatus, 0) << Measured.Err;
  const json Image = json::parse(Simulated.Out).at(JsonKey::Images).at(0);
  const json Dispatches = json::parse(Measured.Out).at(JsonKey::Images).at(0).at("dispatches");
  const json *Dispatch = nullptr;
  for (const json &Run : Dispatches) {
    if (Run.at("defaultBoard").get<bool>() && Run.at("data") == "flash") Dispatch = &Run;
  }
  ASSERT_NE(Dispatch, nullptr);
  for (const char *Key : {JsonKey::Outcome, JsonKey::Completed, JsonKey::Status, JsonKey::StatusName,
                          JsonKey::ImageInstructions, JsonKey::MaxStackDepth, JsonKey::IgnoredStores,
                          JsonKey::AccessCount, JsonKey::StoreCallCount, JsonKey::Unmodelled}) {
    EXPECT_EQ(Image.at(Key), Dispatch->at(Key)) << Key;
  }
  EXPECT_GT(Image.at(JsonKey::AccessCount).get<uint64_t>(), 0u);
}

// A hub decoding configuration space at 0xF0000000 has its registers at 0xF00F8000-
// 0xF00F9FFF; a board file that puts StrapReader there would have the image's own bytes
// answer the device-identifier reads. Both tools refuse it before anything runs.
TEST(ToolContract, BothToolsRefuseAnImageOverTheHubsRegisters) {
  std::filesystem::path Boards = std::filesystem::path(ScratchDirectory()) / "over-hub";
  std::filesystem::create_directories(Boards);
  std::string Board = (Boards / "over-hub.toml").string();
  std::ofstream(Board) << "[hub]\nconfig-base = 0xF0000000\n[store.segment-table]\nbases = [0xF0000000]\n"
                          "[flash.addresses]\n\"StrapReader.efi\" = 0xF00F8000\n";

  ToolResult Simulated = RunBoardsim({"--board", Board, StrapReaderPath()});
  ToolResult Measured = RunBudgetReport({"--boards", Boards.string(), StrapReaderPath()});
  for (const ToolResult *Result : {&Simulated, &Measured}) {
    EXPECT_EQ(Result->ExitStatus, 7) << Result->Err;
    EXPECT_EQ(Result->Out, "");
    EXPECT_THAT(Result->Err, HasSubstr("StrapReader.efi cannot run in place: flash range 0xF00F8000-"));
    EXPECT_THAT(Result->Err, HasSubstr("overlaps the hub's configuration registers 0xF00F8000-0xF00F9FFF"));
  }
}

}  // namespace
