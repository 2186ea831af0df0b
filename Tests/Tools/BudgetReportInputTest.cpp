// budget-report on input anyone may hand it: a boards directory it cannot read, and an
// image whose header or section names would mislead the report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "ExitCodes.h"
#include "Repeat.h"
#include "ToolRunner.h"

using ::testing::HasSubstr;

namespace {

uint32_t PeOffset(const std::string &Bytes) {
  uint32_t Offset = 0;
  std::memcpy(&Offset, Bytes.data() + 0x3C, 4);
  return Offset;
}

// The directory iteration's error is an unreadable input, like an unreadable file.
TEST(BudgetReportInput, UnreadableBoardsDirectoryIsExitThree) {
  std::filesystem::path Boards = std::filesystem::path(ScratchDirectory()) / "locked-boards";
  std::filesystem::create_directories(Boards);
  std::ofstream(Boards / "board.toml") << "name = \"x\"\n";
  std::string Image = ScratchFile("Locked.efi", ReadBytes(StrapReaderPath()));
  ASSERT_EQ(chmod(ScratchDirectory().c_str(), 0755), 0);  // the user reaches the directory, not into it
  ASSERT_EQ(chmod(Boards.c_str(), 0), 0);
  ToolResult Result = RunToolUnprivileged(BudgetReportPath(), {"--boards", Boards.string(), Image});
  chmod(Boards.c_str(), 0755);
  EXPECT_EQ(Result.ExitStatus, 3) << Result.Err;
  EXPECT_THAT(Result.Err, HasSubstr("cannot read board directory " + Boards.string() + ": Permission denied"));
  EXPECT_EQ(Result.Out, "");
}

// SizeOfHeaders (optional header + 60) of 0xFFFFFFFF was reported as "headers 4294967295".
TEST(BudgetReportInput, InconsistentHeaderIsRefused) {
  std::string Bytes = ReadBytes(StrapReaderPath());
  uint32_t Huge = 0xFFFFFFFF;
  std::memcpy(Bytes.data() + PeOffset(Bytes) + 24 + 60, &Huge, 4);
  ToolResult Result = RunBudgetReport({ScratchFile("Headers.efi", Bytes)});
  EXPECT_EQ(Result.ExitStatus, 5) << Result.Err;
  EXPECT_THAT(Result.Err, HasSubstr("size of headers 0xFFFFFFFF"));
  EXPECT_EQ(Result.Out, "");
}

// 62 KB of one dotted key overflowed the TOML parser's stack, in both tools. A board file
// that is no valid board is listed as refused, as an unreadable one is, and the other
// boards are measured; the status is a bad board file's.
TEST(BudgetReportInput, DeeplyNestedBoardFileIsRefused) {
  std::filesystem::path Boards = std::filesystem::path(ScratchDirectory()) / "deep-boards";
  std::filesystem::create_directories(Boards);
  std::ofstream(Boards / "dotted.toml") << Repeat("a.", 31000) << "a = 1\n";
  std::ofstream(Boards / "plain.toml") << "[straps]\nlevels = [1, 1, 1, 1, 1, 1]\n";
  const std::string Refusal = "dotted.toml, line 1: tables, arrays and dotted keys nest deeper than 16 levels";
  ToolResult Result = RunBudgetReport({"--boards", Boards.string(), StrapReaderPath()});
  EXPECT_EQ(Result.ExitStatus, 4) << Result.Err;
  EXPECT_THAT(Result.Err, HasSubstr(Refusal));
  EXPECT_THAT(Result.Out, HasSubstr("Board refused: "));
  EXPECT_THAT(Result.Out, HasSubstr("plain"));
  ToolResult Json = RunBudgetReport({"--json", "--boards", Boards.string(), StrapReaderPath()});
  EXPECT_EQ(Json.ExitStatus, 4) << Json.Err;
  nlohmann::json Report = nlohmann::json::parse(Json.Out);
  ASSERT_EQ(Report.at("boards").size(), 3u);  // built in, dotted, plain
  EXPECT_THAT(Report.at("boards").at(1).at("refused").get<std::string>(), HasSubstr(Refusal));
  EXPECT_TRUE(Report.at("boards").at(2).at("refused").is_null());
  EXPECT_EQ(Report.at("images").at(0).at("dispatches").size(), 4u);  // two boards, two data modes
}

// --json always writes a document: on input refused before anything is measured, one with
// no boards and no images and the error with its status, as boardsim's.
TEST(BudgetReportInput, RefusedInputGivesTheErrorDocument) {
  ToolResult Result = RunBudgetReport({"--json", "/nonexistent/Gone.efi"});
  EXPECT_EQ(Result.ExitStatus, 3) << Result.Err;
  nlohmann::json Report = nlohmann::json::parse(Result.Out);
  EXPECT_TRUE(Report.at("boards").empty());
  EXPECT_TRUE(Report.at("images").empty());
  EXPECT_EQ(Report.at("error").at("exitCode"), 3);
  EXPECT_EQ("budget-report: " + Report.at("error").at("message").get<std::string>() + "\n", Result.Err);
}

// A section named ESC "[2J" LF 0xFF: the report shows it escaped, in text and in JSON
// (which refused the byte that is not UTF-8 as an internal error).
TEST(BudgetReportInput, SectionNamesAreEscaped) {
  std::string Bytes = ReadBytes(StrapReaderPath());
  uint32_t Pe = PeOffset(Bytes);
  uint16_t OptionalSize = 0;
  std::memcpy(&OptionalSize, Bytes.data() + Pe + 20, 2);
  Bytes.replace(Pe + 24 + OptionalSize, 6, std::string("\x1B[2J\n\xFF", 6));  // the first section's name
  std::string Image = ScratchFile("Named.efi", Bytes);

  ToolResult Text = RunBudgetReport({Image});
  EXPECT_EQ(Text.ExitStatus, 0) << Text.Err;
  EXPECT_EQ(Text.Out.find('\x1B'), std::string::npos);
  EXPECT_THAT(Text.Out, HasSubstr("\\x1B[2J\\x0A\\xFF"));

  ToolResult Json = RunBudgetReport({"--json", Image});
  EXPECT_EQ(Json.ExitStatus, 0) << Json.Err;
  EXPECT_EQ(Json.Out.find('\x1B'), std::string::npos);
  // JSON's own escapes give the name back as it is; the byte that is not UTF-8 reads as \xFF.
  nlohmann::json Report = nlohmann::json::parse(Json.Out);
  EXPECT_EQ(Report.at("images").at(0).at("sections").at(0).at("name"), "\x1B[2J\n\\xFF");
}

}  // namespace
