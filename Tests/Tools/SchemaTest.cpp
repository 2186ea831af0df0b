// Both tools' JSON documents against schemas/reports.schema.json: every example board's
// run, a faulting run, a refused board and the budget report; and the check itself
// catches a missing key, a key the schema does not know, and a wrong type.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "JsonSchema.h"
#include "ToolRunner.h"

using nlohmann::json;

namespace {

// The schema is parsed on the first call and shared by later ones. If the file cannot be opened or
// is not JSON, the parse throws, and the calling test fails on that exception.
const json &Schema() {
  static const json Loaded = json::parse(std::ifstream(std::string(SOURCE_DIR) + "/schemas/reports.schema.json"));
  return Loaded;
}

// The exit status is left to the callers, since documents of refused and faulting runs come
// through here too. Empty output is ruled out first because parsing it would throw and hide the
// tool's error text. The ASSERT returns from this helper only, so the calling test carries on.
void ExpectConforms(const ToolResult &Result) {
  ASSERT_FALSE(Result.Out.empty()) << Result.Err;
  std::vector<std::string> Problems = SchemaProblems(Schema(), json::parse(Result.Out));
  EXPECT_THAT(Problems, ::testing::IsEmpty()) << Result.Err;
}

TEST(Schema, EveryExampleBoardsRun) {
  for (const char *File : {"server.toml", "foreign-owner.toml", "locked-pad.toml", "lowpower.toml",
                           "segment-table.toml", "unrecognised.toml", "identifier-set.toml", "token5-base.toml"}) {
    // Failures are raised inside the helper, so the trace is what tells which board file was
    // running.
    SCOPED_TRACE(File);
    ExpectConforms(RunBoardsim({"--json", "--board", BoardPath(File), StrapReaderPath(), PadArmPath()}));
    ExpectConforms(RunBoardsim({"--json", "--quiet", "--board", BoardPath(File), StrapReaderPath(), PadArmPath()}));
  }
}

TEST(Schema, FaultingRunAndRefusedBoard) {
  // Fifty instructions stop the first image before its entry returns, so the second is never
  // started.
  ToolResult Fault = RunBoardsim({"--json", "--instruction-limit", "50", StrapReaderPath(), PadArmPath()});
  EXPECT_EQ(Fault.ExitStatus, 8);
  ExpectConforms(Fault);
  json Faulted = json::parse(Fault.Out);
  EXPECT_EQ(Faulted.at("images").at(0).at("outcome"), "instruction limit reached");
  // at() throws on a missing key, whereas [] on this mutable document would insert a null and let
  // the check pass.
  EXPECT_TRUE(Faulted.at("images").at(0).at("status").is_null());   // the entry never returned
  EXPECT_TRUE(Faulted.at("images").at(1).at("outcome").is_null());  // not run

  std::string Board = ScratchFile("refused.toml", "[hub]\nconfig-base = 0xE0000000\n");
  ToolResult Refused = RunBoardsim({"--json", "--board", Board, StrapReaderPath(), PadArmPath()});
  EXPECT_EQ(Refused.ExitStatus, 4);
  ExpectConforms(Refused);
  json Error = json::parse(Refused.Out).at("error");
  EXPECT_EQ(Error.at("exitCode"), 4);
  // Equality, not a substring match, also proves that nothing else was written to the error
  // stream.
  EXPECT_EQ("boardsim: " + Error.at("message").get<std::string>() + "\n", Refused.Err);
}

TEST(Schema, BudgetReport) {
  ExpectConforms(RunBudgetReport({"--json", "--boards", BOARDS_DIR, StrapReaderPath(), PadArmPath()}));
  ExpectConforms(RunBudgetReport({"--json", "/nonexistent/Gone.efi"}));  // the error document
}

TEST(Schema, TheCheckCatchesWhatIsWrong) {
  json Report = json::parse(RunBoardsim({"--json", "--quiet", StrapReaderPath()}).Out);
  // The untouched report must conform first, or the altered copies could fail for an unrelated
  // reason and prove nothing.
  ASSERT_THAT(SchemaProblems(Schema(), Report), ::testing::IsEmpty());
  json Missing = Report, Extra = Report, Wrong = Report;
  // Each copy gets a single defect, so one kind of check cannot cover for another.
  Missing["images"][0].erase("faultEip");
  Extra["images"][0]["fault"] = 1;
  Wrong["images"][0]["status"] = "0";
  for (const json *Bad : {&Missing, &Extra, &Wrong})
    EXPECT_THAT(SchemaProblems(Schema(), *Bad), ::testing::Not(::testing::IsEmpty()));
}

// The regression's and --print-board's documents, on both forms of the modules.
TEST(Schema, RegressionAndPrintedBoard) {
  ExpectConforms(RunBoardsim({"--json", "--regress", BOARDS_DIR, StrapReaderPath(), PadArmPath()}));
  ExpectConforms(RunBoardsim({"--json", "--regress", BOARDS_DIR, PEI_VOLUME_PATH}));
  // No exit status is asserted for this run, only that its document conforms.
  std::string Failing = ScratchFile("schema-fails.toml", "[expect]\nboard-id = 0x24\n");
  ExpectConforms(RunBoardsim({"--json", "--regress", Failing, PadArmPath()}));
  ExpectConforms(RunBoardsim({"--json", "--print-board"}));
  ExpectConforms(RunBoardsim({"--json", "--print-board", "--board", BoardPath("identifier-set.toml")}));
}

}  // namespace
