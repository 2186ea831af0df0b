// boardsim --compare on today's images against a copy with one instruction changed: the
// first differing access named with the accesses before it, exit 13; identical builds
// (folders, volumes, a volume against its images) exit 0; the regression over boards/.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "JsonSchema.h"
#include "ToolRunner.h"

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

std::string Firmware() { return std::filesystem::path(PadArmPath()).parent_path().string(); }

// A folder with both images, PadArm's "or dword [0xFDAE0174], 1" (83 0D 74 01 AE FD 01:
// the encoding of that instruction, an independent copy of what the compiler emits) turned
// into "or dword [0xFDAE0174], 3": the same read, then a write that also sets pad 1's bit.
std::string PlantedBuild() {
  std::string Dir = ScratchDirectory() + "/planted";
  std::filesystem::create_directories(Dir);
  std::filesystem::copy_file(StrapReaderPath(), Dir + "/StrapReader.efi", std::filesystem::copy_options::overwrite_existing);
  std::string Image = ReadBytes(PadArmPath());
  const std::string Or("\x83\x0D\x74\x01\xAE\xFD\x01", 7);
  size_t At = Image.find(Or);
  EXPECT_NE(At, std::string::npos) << "PadArm.efi no longer sets the bit with one or";
  EXPECT_EQ(Image.find(Or, At + 1), std::string::npos);
  if (At != std::string::npos) Image[At + 6] = 0x03;
  std::ofstream(Dir + "/PadArm.efi", std::ios::binary) << Image;
  return Dir;
}

void ExpectConforms(const std::string &Document) {
  static const json Schema = json::parse(std::ifstream(SourcePath("schemas/reports.schema.json")));
  EXPECT_THAT(SchemaProblems(Schema, json::parse(Document)), IsEmpty());
}

TEST(Compare, NamesTheFirstDifferingAccessOfAPlantedChange) {
  std::string Planted = PlantedBuild();
  ToolResult Text = RunBoardsim({"--compare", Firmware(), Planted});
  EXPECT_EQ(Text.ExitStatus, 13) << Text.Err;
  EXPECT_THAT(Text.Out, HasSubstr("First difference: image 2 (PadArm.efi), event 8\n"));
  // The read before it is the same in both; the write is where they part.
  EXPECT_THAT(Text.Out, HasSubstr("      R32 0xFDAE0174 = 0x00000000"));
  EXPECT_THAT(Text.Out, HasSubstr("\n  A   W32 0xFDAE0174 = 0x00000001"));
  EXPECT_THAT(Text.Out, HasSubstr("\n  B   W32 0xFDAE0174 = 0x00000003"));
  EXPECT_THAT(Text.Out, HasSubstr("  0xFDAE0174  0x00000001 -> 0x00000003  port 0xAE group 3 NmiEnable"));
  EXPECT_THAT(Text.Out, Not(HasSubstr("Store calls that differ")));

  ToolResult Json = RunBoardsim({"--json", "--compare", Firmware(), Planted});
  EXPECT_EQ(Json.ExitStatus, 13);
  ExpectConforms(Json.Out);
  json Doc = json::parse(Json.Out);
  EXPECT_FALSE(Doc.at("same"));
  const json &First = Doc.at("firstDifference");
  EXPECT_EQ(First.at("image"), 2);
  for (const auto &[Side, Value] : {std::pair{"a", 1u}, std::pair{"b", 3u}}) {
    EXPECT_EQ(First.at(Side).at("dir"), "write");
    EXPECT_EQ(First.at(Side).at("bits"), 32);
    EXPECT_EQ(First.at(Side).at("address"), 0xFDAE0174u);
    EXPECT_EQ(First.at(Side).at("value"), Value);
  }
  const json &Before = First.at("context").back();
  EXPECT_EQ(Before.at("dir"), "read");
  EXPECT_EQ(Before.at("address"), 0xFDAE0174u);
  EXPECT_EQ(Before.at("value"), 0u);
  ASSERT_EQ(Doc.at("registers").size(), 1u);
  EXPECT_EQ(Doc.at("registers")[0].at("b"), 3u);
}

TEST(Compare, IdenticalBuildsExitZero) {
  std::string Volume = PEI_VOLUME_PATH;
  struct Case {
    const char *What;
    std::vector<std::string> Arguments;
  };
  const Case Cases[] = {
      {"two folders", {"--compare", Firmware(), ScratchDirectory() + "/same"}},
      {"a volume and itself", {"--compare", Volume, Volume}},
      {"the volume and the images it packs", {"--compare", Volume, Firmware()}},
      {"one image each", {"--compare", PadArmPath(), PadArmPath()}},
      {"a board file", {"--board", BoardPath("foreign-owner.toml"), "--compare", Firmware(), Firmware()}},
  };
  std::filesystem::create_directories(ScratchDirectory() + "/same");
  for (const char *Name : {"StrapReader.efi", "PadArm.efi"}) {
    std::filesystem::copy_file(Firmware() + "/" + Name, ScratchDirectory() + "/same/" + Name,
                               std::filesystem::copy_options::overwrite_existing);
  }
  const std::string Note = "\nnote: A and B are the same files, so this compares a build with itself\n";
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    ToolResult Result = RunBoardsim(C.Arguments);
    EXPECT_EQ(Result.ExitStatus, 0) << Result.Out << Result.Err;
    EXPECT_THAT(Result.Out, HasSubstr("The same bus traffic and store calls in every image\n"));
    EXPECT_THAT(Result.Out, ::testing::EndsWith("\nsame\n"));
    // Only a build given twice says so; a copy, or a volume and its images, are two builds.
    bool Twice = C.Arguments[C.Arguments.size() - 2] == C.Arguments.back();
    EXPECT_EQ(Result.Out.find(Note) != std::string::npos, Twice) << Result.Out;
  }
}

// Each pair is named by both builds' images where they differ: build A's first image is
// PadArm, build B's StrapReader.
TEST(Compare, NamesEachPairByBothBuilds) {
  ToolResult Result = RunBoardsim({"--compare", PadArmPath(), StrapReaderPath()});
  EXPECT_EQ(Result.ExitStatus, 13) << Result.Err;
  EXPECT_THAT(Result.Out, HasSubstr("First difference: image 1 (A PadArm.efi, B StrapReader.efi), event "));
  EXPECT_THAT(Result.Out, HasSubstr("\n  image 1 (A PadArm.efi, B StrapReader.efi)  (figures differ)\n"));
}

TEST(Compare, OverEveryExampleBoard) {
  std::string Planted = PlantedBuild();
  ToolResult Same = RunBoardsim({"--regress", BOARDS_DIR, "--compare", Firmware(), Firmware()});
  EXPECT_EQ(Same.ExitStatus, 0) << Same.Out << Same.Err;
  EXPECT_THAT(Same.Out, HasSubstr(" same, 0 differ\n"));

  ToolResult Changed = RunBoardsim({"--regress", BOARDS_DIR, "--compare", Firmware(), Planted});
  EXPECT_EQ(Changed.ExitStatus, 13);
  // PadArm sets its bit only on a server-family hub.
  EXPECT_THAT(Changed.Out, HasSubstr("same    " + BoardPath("lowpower.toml") + "\n"));
  EXPECT_THAT(Changed.Out, HasSubstr("DIFFERS " + BoardPath("server.toml") +
                                     ": image 2 (PadArm.efi) event 8: A W32 0xFDAE0174 = 0x00000001 port 0xAE"));

  // The run's one bound (ten instruction limits) covers both builds on every board. The
  // board it cuts was not compared whole: neither listed as differing nor counted.
  ToolResult Bound = RunBoardsim({"--regress", BOARDS_DIR, "--compare", Firmware(), Firmware(), "--instruction-limit", "100"});
  EXPECT_EQ(Bound.ExitStatus, 14);
  EXPECT_THAT(Bound.Err, HasSubstr("comparison stopped at board " + std::string(BOARDS_DIR) + "/"));
  EXPECT_THAT(Bound.Err, HasSubstr(": the run's instruction budget"));
  EXPECT_THAT(Bound.Out, Not(HasSubstr("DIFFERS")));
  EXPECT_THAT(Bound.Out, ::testing::EndsWith(" same, 0 differ\n"));

  ToolResult Json = RunBoardsim({"--json", "--regress", BOARDS_DIR, "--compare", Firmware(), Planted});
  EXPECT_EQ(Json.ExitStatus, 13);
  ExpectConforms(Json.Out);
  json Doc = json::parse(Json.Out);
  EXPECT_EQ(Doc.at("sameCount").get<size_t>() + Doc.at("differCount").get<size_t>(), Doc.at("comparisons").size());
  // A board's verdict and first difference, not the single comparison's every detail.
  for (const json &Board : Doc.at("comparisons")) {
    EXPECT_FALSE(Board.contains("storeCalls"));
    EXPECT_FALSE(Board.contains("registers"));
  }
}

TEST(Compare, ABuildRefusedDiffersAndBadRequestsAreRefused) {
  std::string Broken = ScratchDirectory() + "/broken";
  std::filesystem::create_directories(Broken);
  std::filesystem::copy_file(StrapReaderPath(), Broken + "/StrapReader.efi", std::filesystem::copy_options::overwrite_existing);
  std::ofstream(Broken + "/PadArm.efi", std::ios::binary) << "not an image";
  ToolResult Refused = RunBoardsim({"--compare", Firmware(), Broken});
  EXPECT_EQ(Refused.ExitStatus, 13);
  EXPECT_THAT(Refused.Out, HasSubstr("  B refused (exit status 5): "));
  EXPECT_THAT(Refused.Out, HasSubstr("exit status: A 0, B 5\nDIFFERENT\n"));
  ToolResult RefusedJson = RunBoardsim({"--json", "--compare", Firmware(), Broken});
  ExpectConforms(RefusedJson.Out);

  struct Case {
    std::vector<std::string> Arguments;
    int ExitStatus;
    const char *Message;
  };
  const Case Cases[] = {
      {{"--compare", Firmware(), Firmware(), "--pad", "6:12"}, 2, "--pad has no meaning with --compare"},
      {{"--compare", Firmware(), Firmware(), "--html", "x.html"}, 2, "--html has no meaning with --compare"},
      {{"--compare", PadArmPath(), PadArmPath(), "PadArm.efi"}, 2, "is no folder"},
      {{"--compare", Firmware(), ScratchDirectory() + "/missing"}, 3, "cannot read"},
      {{"--compare", Firmware(), Broken, PadArmPath()}, 2, "not an absolute path"},
      // Out of both folders to one file: the old image compared with itself.
      {{"--compare", Firmware(), Broken, "../" + std::filesystem::path(Firmware()).filename().string() + "/PadArm.efi"},
       2, "must name a file within its two folders, not a path with \"..\""},
      {{"--compare", Firmware(), Broken, "sub/../PadArm.efi"}, 2, "not a path with \"..\""},
      {{"--compare", Firmware(), Broken, "TestModules/PadLock.efi"}, 3, "holds no TestModules/PadLock.efi"},
      // Nothing ran on either side: no comparison to call "same".
      {{"--compare", Broken, Broken}, 5, "is not a PE32 image"},
      {{"--board", ScratchFile("bad.toml", "[hub]\ndevice-id = \"x\"\n"), "--compare", Firmware(), Firmware()}, 4, "bad.toml"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Message);
    ToolResult Result = RunBoardsim(C.Arguments);
    EXPECT_EQ(Result.ExitStatus, C.ExitStatus);
    EXPECT_THAT(Result.Err, HasSubstr(C.Message));
    EXPECT_THAT(Result.Out, IsEmpty());
  }
}

}  // namespace
