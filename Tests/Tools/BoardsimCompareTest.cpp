// boardsim --compare on today's images against a copy with one instruction changed: the
// first differing access named with the accesses before it, exit 13; identical builds
// (folders, volumes, a volume against its images) exit 0; the regression over boards/.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>

#include <nlohmann/json.hpp>

#include "Compare.h"
#include "JsonSchema.h"
#include "ToolRunner.h"

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// Runs the tool as a child process on pairs of builds and checks its exit status, its text and its
// JSON. Side A is nearly always the folder that holds today's PadArm.efi, and side B is a scratch
// folder filled by the test. PlantedBuild makes a B that differs in one byte, so the expected
// difference is known in advance, while an exact copy must compare as the same and a B with an
// unreadable image must differ. Scratch folders have to be filled before the tool runs, since the
// argument lists carry only their paths.
std::string Firmware() { return std::filesystem::path(PadArmPath()).parent_path().string(); }

// A folder with both images, PadArm's "or dword [0xFDAE0174], 1" (83 0D 74 01 AE FD 01:
// the encoding of that instruction, an independent copy of what the compiler emits) turned
// into "or dword [0xFDAE0174], 3": the same read, then a write that also sets pad 1's bit.
std::string PlantedBuild() {
  std::string Dir = ScratchDirectory() + "/planted";
  std::filesystem::create_directories(Dir);
  std::filesystem::copy_file(StrapReaderPath(), Dir + "/StrapReader.efi",
                             std::filesystem::copy_options::overwrite_existing);
  std::string Image = ReadBytes(PadArmPath());
  const std::string Or("\x83\x0D\x74\x01\xAE\xFD\x01", 7);
  size_t At = Image.find(Or);
  EXPECT_NE(At, std::string::npos) << "PadArm.efi no longer sets the bit with one or";
  EXPECT_EQ(Image.find(Or, At + 1), std::string::npos);
  if (At != std::string::npos) Image[At + 6] = 0x03;
  std::ofstream(Dir + "/PadArm.efi", std::ios::binary) << Image;
  return Dir;
}

// Passes when the checker lists no problems. The schema is static, so it is parsed once per
// process; text that is not valid JSON throws and fails the calling test.
void ExpectConforms(const std::string &Document) {
  static const json Schema = json::parse(std::ifstream(SourcePath("schemas/reports.schema.json")));
  EXPECT_THAT(SchemaProblems(Schema, json::parse(Document)), IsEmpty());
}

TEST(Compare, NamesTheFirstDifferingAccessOfAPlantedChange) {
  std::string Planted = PlantedBuild();
  ToolResult Text = RunBoardsim({"--compare", Firmware(), Planted});
  EXPECT_EQ(Text.ExitStatus, 13) << Text.Err;
  // The event number depends on how many events PadArm produces before this write. Adding or
  // removing an earlier one changes it here and in the server.toml line of the board test.
  EXPECT_THAT(Text.Out, HasSubstr("First difference: image 2 (PadArm.efi), event 8\n"));
  // The read before it is the same in both; the write is where they part.
  EXPECT_THAT(Text.Out, HasSubstr("      R32 0xFDAE0174 = 0x00000000"));
  // The leading line feed ties the side's letter to the start of a line.
  EXPECT_THAT(Text.Out, HasSubstr("\n  A   W32 0xFDAE0174 = 0x00000001"));
  EXPECT_THAT(Text.Out, HasSubstr("\n  B   W32 0xFDAE0174 = 0x00000003"));
  EXPECT_THAT(Text.Out, HasSubstr("  0xFDAE0174  0x00000001 -> 0x00000003  port 0xAE group 3 NmiEnable"));
  // The planted byte changes only a hub register value, so the section on store calls must be left
  // out.
  EXPECT_THAT(Text.Out, Not(HasSubstr("Store calls that differ")));

  ToolResult Json = RunBoardsim({"--json", "--compare", Firmware(), Planted});
  EXPECT_EQ(Json.ExitStatus, 13);
  ExpectConforms(Json.Out);
  json Doc = json::parse(Json.Out);
  EXPECT_FALSE(Doc.at("same"));
  const json &First = Doc.at("firstDifference");
  EXPECT_EQ(First.at("image"), 2);
  // Both sides must agree on direction, width and address; only the value differs, 0 | 1 = 1 for A
  // and 0 | 3 = 3 for B.
  for (const auto &[Side, Value] : {std::pair{"a", 1u}, std::pair{"b", 3u}}) {
    EXPECT_EQ(First.at(Side).at("dir"), "write");
    EXPECT_EQ(First.at(Side).at("bits"), 32);
    EXPECT_EQ(First.at(Side).at("address"), 0xFDAE0174u);
    EXPECT_EQ(First.at(Side).at("value"), Value);
  }
  // The context ends with the access just before the difference, here the read half of the same or
  // instruction.
  const json &Before = First.at("context").back();
  EXPECT_EQ(Before.at("dir"), "read");
  EXPECT_EQ(Before.at("address"), 0xFDAE0174u);
  EXPECT_EQ(Before.at("value"), 0u);
  // ASSERT, because the next line indexes entry 0.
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
// PadArm, build B's StrapReader. Their store calls differ too, and are listed.
TEST(Compare, NamesEachPairByBothBuilds) {
  ToolResult Result = RunBoardsim({"--compare", PadArmPath(), StrapReaderPath()});
  EXPECT_EQ(Result.ExitStatus, 13) << Result.Err;
  EXPECT_THAT(Result.Out, HasSubstr("First difference: image 1 (A PadArm.efi, B StrapReader.efi), event "));
  EXPECT_THAT(Result.Out, HasSubstr("\n  image 1 (A PadArm.efi, B StrapReader.efi)  (figures differ)\n"));
  EXPECT_THAT(Result.Out, HasSubstr("\nStore calls that differ\n  image 1 (A PadArm.efi, B StrapReader.efi) call "));
}

// What makes two events the same, field by field: any one field that differs makes them
// differ (the rule as docs/simulator.md states it, written out here).
TEST(Compare, EveryFieldOfAnEventCounts) {
  Simulation::Event Read;
  Read.Access = {Board::Direction::Read, 4, 0xFD110400, 0x1, 2};
  Simulation::Event Call;
  Call.Type = Simulation::Event::Kind::StoreCall;
  Call.Call = {Board::StoreOp::Set8, 0x7D, 0x11};
  Call.CallStatus = 0;
  EXPECT_TRUE(Tools::SameEvent(Read, Read));
  EXPECT_TRUE(Tools::SameEvent(Call, Call));
  EXPECT_FALSE(Tools::SameEvent(Read, Call));
  const std::pair<const char *, std::function<void(Simulation::Event &)>> Changes[] = {
      {"direction", [](auto &E) { E.Access.Dir = Board::Direction::Write; }},
      {"width", [](auto &E) { E.Access.Width = 2; }},
      {"address", [](auto &E) { E.Access.Address += 4; }},
      {"value", [](auto &E) { E.Access.Value = 0x3; }},
      {"repeats", [](auto &E) { E.Access.Repeat = 3; }},
  };
  for (const auto &[Field, Change] : Changes) {
    Simulation::Event Other = Read;
    Change(Other);
    EXPECT_FALSE(Tools::SameEvent(Read, Other)) << Field;
  }
  const std::pair<const char *, std::function<void(Simulation::Event &)>> CallChanges[] = {
      {"operation", [](auto &E) { E.Call.Op = Board::StoreOp::Get8; }},
      {"token", [](auto &E) { E.Call.Token = 0x05; }},
      {"value", [](auto &E) { E.Call.Value = 0x12; }},
      {"status", [](auto &E) { E.CallStatus = 0x80000002; }},
  };
  for (const auto &[Field, Change] : CallChanges) {
    Simulation::Event Other = Call;
    Change(Other);
    EXPECT_FALSE(Tools::SameEvent(Call, Other)) << Field;
  }
}

// StrapReader whose entry returns Status at once: mov eax, Status; ret.
std::string Returning(const std::string &Name, uint32_t Status) {
  std::string Bytes = ReadBytes(StrapReaderPath());
  uint32_t PeOffset = 0, Entry = 0;
  std::memcpy(&PeOffset, Bytes.data() + 0x3C, 4);
  std::memcpy(&Entry, Bytes.data() + PeOffset + 24 + 16, 4);
  std::string Code = "\xB8" + std::string(reinterpret_cast<const char *>(&Status), 4) + "\xC3";
  Bytes.replace(Entry, Code.size(), Code);
  return ScratchFile(Name, Bytes);
}

// Builds alike in traffic can still differ: in an entry's status, or in how each was
// refused. And the first difference is the first image's, not a later one's.
TEST(Compare, DifferencesBesidesTheTraffic) {
  ToolResult Status = RunBoardsim({"--compare", Returning("Zero.efi", 0), Returning("Unsupported.efi", 0x80000003)});
  EXPECT_EQ(Status.ExitStatus, 13) << Status.Err;
  EXPECT_THAT(Status.Out, HasSubstr("The same bus traffic and store calls in every image\n"));
  EXPECT_THAT(Status.Out, HasSubstr("(outcome differs)\n    A   completed 0x00000000, "));
  EXPECT_THAT(Status.Out, HasSubstr("\n    B   completed 0x80000003, "));

  // Both refused on a board, each as its own kind: not the same refusal.
  std::string NotPe32 = ScratchFile("NotPe32.efi", "not an image");
  std::string Bytes = ReadBytes(StrapReaderPath());
  uint32_t PeOffset = 0;
  std::memcpy(&PeOffset, Bytes.data() + 0x3C, 4);
  Bytes[PeOffset + 24 + 68] = 10;  // subsystem: an application
  std::string Application = ScratchFile("Application.efi", Bytes);
  std::string Board = ScratchFile("refusing/board.toml", "name = \"b\"\n");
  ToolResult Refused = RunBoardsim({"--regress", Board, "--compare", NotPe32, Application});
  EXPECT_EQ(Refused.ExitStatus, 13) << Refused.Err;
  EXPECT_THAT(Refused.Out, HasSubstr("DIFFERS " + Board + ": A refused (exit status 5), B refused (exit status 6)\n"));

  // One refused, one run, both with exit status 11 and nothing dispatched: a volume whose
  // header checksum is wrong, and one whose first file's state ends the file search.
  std::string Volume = ReadBytes(PEI_VOLUME_PATH), BadHeader = Volume, SearchEnds = Volume;
  BadHeader[0x32] ^= 0xFF;  // the header checksum
  SearchEnds[0x7F] = 0x07;  // StrapReader's State as written on its own, not inverted
  ToolResult Sides =
      RunBoardsim({"--compare", ScratchFile("bad-header.fv", BadHeader), ScratchFile("search-ends.fv", SearchEnds)});
  EXPECT_EQ(Sides.ExitStatus, 13) << Sides.Err;
  EXPECT_THAT(Sides.Out, HasSubstr("  A refused (exit status 11): "));
  EXPECT_THAT(Sides.Out, HasSubstr("exit status: A 11, B 11\nDIFFERENT\n"));

  // Both images differ when swapped: the first difference is image 1's.
  std::string Swapped = ScratchDirectory() + "/swapped";
  std::filesystem::create_directories(Swapped);
  std::filesystem::copy_file(PadArmPath(), Swapped + "/StrapReader.efi",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(StrapReaderPath(), Swapped + "/PadArm.efi",
                             std::filesystem::copy_options::overwrite_existing);
  ToolResult First = RunBoardsim({"--compare", Firmware(), Swapped});
  EXPECT_EQ(First.ExitStatus, 13) << First.Err;
  EXPECT_THAT(First.Out, HasSubstr("First difference: image 1 (StrapReader.efi), event "));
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
  ToolResult Bound =
      RunBoardsim({"--regress", BOARDS_DIR, "--compare", Firmware(), Firmware(), "--instruction-limit", "100"});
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
  std::filesystem::copy_file(StrapReaderPath(), Broken + "/StrapReader.efi",
                             std::filesystem::copy_options::overwrite_existing);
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
       2,
       "must name a file within its two folders, not a path with \"..\""},
      {{"--compare", Firmware(), Broken, "sub/../PadArm.efi"}, 2, "not a path with \"..\""},
      {{"--compare", Firmware(), Broken, "TestModules/PadLock.efi"}, 3, "holds no TestModules/PadLock.efi"},
      // Nothing ran on either side: no comparison to call "same".
      {{"--compare", Broken, Broken}, 5, "is not a PE32 image"},
      {{"--board", ScratchFile("bad.toml", "[hub]\ndevice-id = \"x\"\n"), "--compare", Firmware(), Firmware()},
       4,
       "bad.toml"},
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
