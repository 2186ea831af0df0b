// boardsim's [expect] table and regression mode, run as a user runs them: each kind of
// expectation met on a board built for it, and each one broken, named as the difference
// with exit status 12.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ExpectationCheck.h"
#include "TextLines.h"
#include "ToolRunner.h"
#include "Violation.h"

using nlohmann::json;
using ::testing::HasSubstr;

namespace {

constexpr int ExpectationUnmet = 12;

// Server board with straps 1 and 4 high: board id 0x11 (bits 0 and 4). Every fact below
// is the hardware's, written out independently of the tool.
const std::string ServerBoard = R"(
[hub]
device-id = 0xA1C1
[straps]
levels = [1, 0, 0, 1, 0, 0]
)";

struct ExpectCase {
  const char *Name;
  std::string Expect;      // the [expect] table appended to ServerBoard
  std::string Difference;  // empty: every expectation is met
};

const ExpectCase ExpectCases[] = {
    {"AllMet", R"(
[expect]
board-id = 0x11
[expect.image."StrapReader.efi"]
outcome = "completed"
status = "EFI_SUCCESS"
[[expect.register]]
address = 0xFDAE0174      # group 3 NmiEnable: PadArm sets pad 0
value = 0x1
mask = 0x1
[[expect.register]]
group = 6
register = "DW0"
pad = 15                  # strap 4: TX disabled (bit 8), input high (bit 1)
value = 0x00000102
[[expect.unwritten]]
group = 3
register = "OutputLock"
)",
     ""},
    {"BoardId", "[expect]\nboard-id = 0x12\n", "board id: expected 0x12, found 0x11"},
    {"ExitStatus", "[expect]\nexit-status = 9\n", "exit status: expected 9, found 0"},
    {"EntryStatus", "[expect.image.\"PadArm.efi\"]\nstatus = \"EFI_UNSUPPORTED\"\n",
     "PadArm.efi entry status: expected EFI_UNSUPPORTED (0x80000003), found EFI_SUCCESS (0x00000000)"},
    {"MaskedRegister", "[[expect.register]]\naddress = 0xFD110460\nvalue = 0x0\nmask = 0x2\n",
     "0xFD110460 (port 0x11 group 6 pad 12 DW0) & 0x00000002: expected 0x00000000, found 0x00000002"},
    {"AccessesFewer", "[expect.image.\"PadArm.efi\"]\naccesses = 3\n",
     "PadArm.efi accesses (data in flash): expected 3, found 4"},
    {"Written", "[[expect.unwritten]]\ngroup = 6\nregister = \"HostOwnership\"\n",
     "0xFD110080 (port 0x11 group 6 HostOwnership (pads 0-23)): expected not written, found written by "
     "StrapReader.efi: W32 0xFD110080 = 0x00001000"},
};

void PrintTo(const ExpectCase &Case, std::ostream *Out) { *Out << Case.Name; }

class Expect : public ::testing::TestWithParam<ExpectCase> {};

TEST_P(Expect, MetOrTheDifferenceNamed) {
  const ExpectCase &Case = GetParam();
  std::string Board = ScratchFile(std::string(Case.Name) + ".toml", ServerBoard + Case.Expect);
  ToolResult Text = RunBoardsim({"--quiet", "--board", Board, StrapReaderPath(), PadArmPath()});
  ToolResult Json = RunBoardsim({"--json", "--quiet", "--board", Board, StrapReaderPath(), PadArmPath()});
  ToolResult Regression = RunBoardsim({"--regress", Board, StrapReaderPath(), PadArmPath()});

  json Checks = json::parse(Json.Out).at("expectations");
  bool Met = Case.Difference.empty();
  EXPECT_EQ(Text.ExitStatus, Met ? 0 : ExpectationUnmet) << Text.Err;
  EXPECT_EQ(Json.ExitStatus, Text.ExitStatus);
  EXPECT_EQ(Regression.ExitStatus, Text.ExitStatus);
  if (Met) {
    EXPECT_THAT(Text.Out, HasSubstr("Expectations\n"));
    EXPECT_THAT(Text.Out, ::testing::Not(HasSubstr("NOT MET")));
    for (const json &Check : Checks) EXPECT_TRUE(Check.at("met").get<bool>()) << Check.dump();
    EXPECT_EQ(Regression.Out, "pass  " + Board + "\n1 passed, 0 failed\n");
    EXPECT_EQ(Text.Err, "");
  } else {
    EXPECT_THAT(Text.Out, HasSubstr("  NOT MET  " + Case.Difference + "\n"));
    EXPECT_EQ(Text.Err, "boardsim: expectation not met: " + Case.Difference + "\n");
    EXPECT_EQ(Regression.Out, "FAIL  " + Board + ": " + Case.Difference + "\n0 passed, 1 failed\n");
    size_t Unmet = 0;
    for (const json &Check : Checks) Unmet += Check.at("met").get<bool>() ? 0 : 1;
    EXPECT_EQ(Unmet, 1u) << Checks.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Expect, ::testing::ValuesIn(ExpectCases),
                         [](const ::testing::TestParamInfo<ExpectCase> &Info) { return Info.param.Name; });

// StrapReader with Code at its entry point (the file is the memory image: the entry's RVA
// is its file offset).
std::string EntryCodeImage(const std::string &Name, const std::string &Code) {
  std::string Bytes = ReadBytes(StrapReaderPath());
  uint32_t PeOffset = 0, Entry = 0;
  std::memcpy(&PeOffset, Bytes.data() + 0x3C, 4);
  std::memcpy(&Entry, Bytes.data() + PeOffset + 24 + 16, 4);
  Bytes.replace(Entry, Code.size(), Code);
  return ScratchFile(Name, Bytes);
}

// A board whose run is refused passes only when its exit-status names that refusal.
TEST(ExpectOddRuns, ARefusedRunPassesOnlyAsExpected) {
  std::string NotPe32 = ScratchFile("NotAnImage.efi", "not an image");
  std::string Wrong = ScratchFile("refusals/expects-0.toml", "[expect]\nexit-status = 0\n");
  std::string Right = ScratchFile("refusals/expects-5.toml", "[expect]\nexit-status = 5\n");
  ToolResult Regression = RunBoardsim({"--regress", std::filesystem::path(Wrong).parent_path().string(), NotPe32});
  EXPECT_EQ(Regression.ExitStatus, ExpectationUnmet) << Regression.Err;
  EXPECT_THAT(Regression.Out, HasSubstr("FAIL  " + Wrong + ": refused (exit status 5): "));
  EXPECT_THAT(Regression.Out, HasSubstr("pass  " + Right + "\n"));
}

// Expectations of images that did not return or did not run, and of a register written a
// byte at a time: each judged by what happened, not by a figure of 0.
TEST(ExpectOddRuns, EachDifferenceNamed) {
  std::string Faults = EntryCodeImage("Faults.efi", "\x0F\x0B");  // ud2
  // mov byte [0xFDAE0176], 1: group 3's NmiEnable written in its third byte alone, which
  // the hub does not model (the image stops there, exit 9), but it is a write to that dword.
  std::string Bytes = EntryCodeImage("Bytes.efi", std::string("\xC6\x05\x76\x01\xAE\xFD\x01\x31\xC0\xC3", 10));
  struct Case {
    const char *Name;
    std::vector<std::string> Images;
    std::string Expect;
    std::string Difference;
  };
  const Case Cases[] = {
      {"NotRunHasNoTotals",
       {Faults, PadArmPath()},
       "[expect]\nexit-status = 8\n[expect.image.\"PadArm.efi\"]\naccesses = 0\n",
       "PadArm.efi accesses (data in flash): expected 0, found not run"},
      {"FaultHasNoStatus",
       {Faults},
       "[expect]\nexit-status = 8\n[expect.image.\"Faults.efi\"]\nstatus = 0\n",
       "Faults.efi entry status: expected EFI_SUCCESS (0x00000000), found no status: invalid instruction"},
      {"ByteWriteIsAWrite",
       {Bytes},
       "[expect]\nexit-status = 9\n[[expect.unwritten]]\naddress = 0xFDAE0174\n",
       "0xFDAE0174 (port 0xAE group 3 NmiEnable (pads 0-23)): expected not written, found written by Bytes.efi: "
       "W8 0xFDAE0176 = 0x01 UNEXPECTED"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Board = ScratchFile(std::string(C.Name) + ".toml", ServerBoard + C.Expect);
    std::vector<std::string> Arguments = {"--quiet", "--board", Board};
    Arguments.insert(Arguments.end(), C.Images.begin(), C.Images.end());
    ToolResult Text = RunBoardsim(Arguments);
    EXPECT_EQ(Text.ExitStatus, ExpectationUnmet) << Text.Err;
    EXPECT_THAT(Text.Err, ::testing::EndsWith("\nboardsim: expectation not met: " + C.Difference + "\n"));
  }
}

// A folder is taken board by board in name order; a board refused before it runs passes
// only when it expects that exit status, and a board without [expect] fails.
TEST(Regression, JudgesEveryBoardOfAFolder) {
  ScratchFile("folder/a-refused.toml", "[hub]\nconfig-base = 0xE0000000\n[expect]\nexit-status = 4\n");
  ScratchFile("folder/b-plain.toml", ServerBoard);
  ScratchFile("folder/c-wrong.toml", ServerBoard + "[expect]\nboard-id = 0x25\n");
  std::string Good = ScratchFile("folder/d-good.toml", ServerBoard + "[expect]\nboard-id = 0x11\n");
  ScratchFile("folder/notes.txt", "not a board");
  std::string Folder = Good.substr(0, Good.rfind('/'));

  ToolResult Result = RunBoardsim({"--regress", Folder, StrapReaderPath(), PadArmPath()});
  EXPECT_EQ(Result.ExitStatus, ExpectationUnmet) << Result.Err;
  EXPECT_EQ(Result.Out, "pass  " + Folder +
                            "/a-refused.toml\n"
                            "FAIL  " +
                            Folder +
                            "/b-plain.toml: no [expect] table: the board checks nothing\n"
                            "FAIL  " +
                            Folder +
                            "/c-wrong.toml: board id: expected 0x25, found 0x11\n"
                            "pass  " +
                            Folder +
                            "/d-good.toml\n"
                            "2 passed, 2 failed\n");
}

// The texts people read, each with its exact wording: a broken rule with and without its
// detail, its access and its count; an access of each width, repeated and unexpected; the
// expectation lines and their closing count.
struct MessageCase {
  const char *Name;
  std::function<std::string()> Text;
  const char *Expected;
};

Board::Access Unexpected(Board::Access Entry) {
  Entry.Expected = false;
  return Entry;
}

const MessageCase MessageCases[] = {
    {"RuleWithDetailAndAccess",
     [] {
       return Board::Describe(Board::Violation{Board::Rule::LockRegisterThroughWindow, "configuration lock of group 6",
                                               Board::Write32(0xFD110060, 0x1000)});
     },
     "lock register written through the port window (configuration lock of group 6): W32 0xFD110060 = 0x00001000"},
    {"RuleRepeated",
     [] {
       return Board::Describe(Board::Violation{Board::Rule::UnmodelledAddress, "", Board::Write32(0, 0), 3});
     },
     "access to an address the hub does not model: W32 0x00000000 = 0x00000000 (x3)"},
    {"RuleAboutTheEndState",
     [] {
       return Board::Describe(Board::Violation{Board::Rule::BridgeLeftVisible, "", std::nullopt});
     },
     "the sideband bridge was found hidden, shown, and left visible"},
    {"RuleSummaryWithoutAccess",
     [] {
       return Board::Summary(Board::Violation{Board::Rule::ProtectedPadWritten, "DW0 of group 6, pad 12",
                                              Board::Write32(0xFD110460, 0x100)});
     },
     "pad owned by another agent or locked changed (DW0 of group 6, pad 12)"},
    {"ByteAccess", [] { return Board::Describe(Board::Write8(0x800F90E1, 0)); }, "W8 0x800F90E1 = 0x00"},
    {"WordAccessRepeated", [] { return Board::Describe(Board::Repeated(Board::Read16(0x800F90D8, 0x1301), 7)); },
     "R16 0x800F90D8 = 0x1301 (x7)"},
    {"UnexpectedAccess", [] { return Board::Describe(Unexpected(Board::Read32(0xFDAF0000, 0xFFFFFFFF))); },
     "R32 0xFDAF0000 = 0xFFFFFFFF UNEXPECTED"},
    {"AllMet",
     [] {
       return Common::RenderLines(Simulation::ExpectationsText(
           {{true, "board id", "0x11", "0x11", {}, {}}, {true, "exit status", "0", "0", {}, {}}}));
     },
     "\nExpectations\n  met      board id: 0x11\n  met      exit status: 0\n  all 2 met\n"},
    {"SomeNotMet",
     [] {
       return Common::RenderLines(Simulation::ExpectationsText(
           {{true, "board id", "0x11", "0x11", {}, {}}, {false, "exit status", "0", "8", {}, {}}}));
     },
     "\nExpectations\n  met      board id: 0x11\n  NOT MET  exit status: expected 0, found 8\n  1 of 2 not met\n"},
};

void PrintTo(const MessageCase &Case, std::ostream *Out) { *Out << Case.Name; }

class Message : public ::testing::TestWithParam<MessageCase> {};

TEST_P(Message, HasItsWording) { EXPECT_EQ(GetParam().Text(), GetParam().Expected); }

INSTANTIATE_TEST_SUITE_P(Texts, Message, ::testing::ValuesIn(MessageCases),
                         [](const ::testing::TestParamInfo<MessageCase> &Info) { return Info.param.Name; });

// 95,000 registers that must stay unwritten, over four images: each was checked against
// every event, 300 s and more. Half name group 6 pad 12's DW0 (0xFD110460), which
// StrapReader writes as it makes the pad an input; half group 11 pad 1's DW1 (0xFD11058C),
// which nothing writes.
TEST(Regression, ManyUnwrittenRegistersAreCheckedInOnePass) {
  std::string Text = "[expect]\n";
  for (int I = 0; I < 95000; ++I)
    Text += I % 2 ? "[[expect.unwritten]]\naddress = 0xFD11058C\n" : "[[expect.unwritten]]\naddress = 0xFD110460\n";
  std::string Board = ScratchFile("many-unwritten.toml", Text);
  auto Start = std::chrono::steady_clock::now();
  ToolResult Result = RunBoardsim({"--quiet", "--board", Board, "--flash-address", "0xFFF00000", StrapReaderPath(),
                                   "--flash-address", "0xFFF10000", PadArmPath(), "--flash-address", "0xFFF20000",
                                   StrapReaderPath(), "--flash-address", "0xFFF30000", PadArmPath()});
  double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  EXPECT_EQ(Result.ExitStatus, ExpectationUnmet) << Result.Err;
  EXPECT_THAT(Result.Out, HasSubstr("  NOT MET  0xFD110460 (port 0x11 group 6 pad 12 DW0): expected not written, found "
                                    "written by StrapReader.efi: W32 0xFD110460 = 0x00000100\n"));
  EXPECT_THAT(Result.Out, ::testing::EndsWith("  47500 of 95001 not met\n"));
  EXPECT_LT(Seconds, 30.0);  // a second or two, sanitizers included
}

// Odd entries named *.toml in a folder of boards: each is a board file that cannot be
// read, named with its reason, and the run goes on: a failed board in --regress (exit 12,
// counted), a refused board in budget-report --boards (listed, the others measured, exit 3).
// Run without privileges, so that an unreadable folder is one.
struct OddEntryCase {
  const char *Name;
  std::function<void(const std::filesystem::path &Entry)> Make;
  const char *Reason;
};

const OddEntryCase OddEntryCases[] = {
    {"SymlinkLoop",
     [](const std::filesystem::path &Entry) { std::filesystem::create_symlink(Entry.filename(), Entry); },
     "Too many levels of symbolic links"},
    {"DanglingLink", [](const std::filesystem::path &Entry) { std::filesystem::create_symlink("missing", Entry); },
     "No such file or directory"},
    {"Fifo", [](const std::filesystem::path &Entry) { mkfifo(Entry.c_str(), 0644); },
     "it is not a regular file (a FIFO, a device or a socket)"},
    {"Folder", [](const std::filesystem::path &Entry) { std::filesystem::create_directory(Entry); },
     "it is a directory"},
    {"LinkIntoUnreadableFolder",
     [](const std::filesystem::path &Entry) {
       std::filesystem::path Locked =
           Entry.parent_path().parent_path() / (Entry.parent_path().filename().string() + "-locked");
       std::filesystem::create_directory(Locked);
       std::ofstream(Locked / "board.toml") << "[expect]\n";
       chmod(Locked.c_str(), 0);
       std::filesystem::create_symlink(Locked / "board.toml", Entry);
     },
     "Permission denied"},
};

void PrintTo(const OddEntryCase &Case, std::ostream *Out) { *Out << Case.Name; }

class OddEntry : public ::testing::TestWithParam<OddEntryCase> {};

TEST_P(OddEntry, IsAFailedBoardAndTheRunGoesOn) {
  const OddEntryCase &Case = GetParam();
  std::string Good =
      ScratchFile(std::string("odd-") + Case.Name + "/b-good.toml", ServerBoard + "[expect]\nboard-id = 0x11\n");
  std::filesystem::path Folder = std::filesystem::path(Good).parent_path();
  std::filesystem::path Entry = Folder / "a-odd.toml";
  Case.Make(Entry);
  ASSERT_EQ(chmod(ScratchDirectory().c_str(), 0755), 0);
  std::string Refusal = "cannot read board file " + Entry.string() + ": " + Case.Reason;

  ToolResult Regress =
      RunToolUnprivileged(BOARDSIM_PATH, {"--regress", Folder.string(), StrapReaderPath(), PadArmPath()});
  EXPECT_EQ(Regress.ExitStatus, ExpectationUnmet) << Regress.Err;
  EXPECT_EQ(Regress.Out, "FAIL  " + Entry.string() +
                             ": the board file itself is refused (exit status 3), so its [expect] "
                             "cannot be read: " +
                             Refusal +
                             "\n"
                             "pass  " +
                             Good +
                             "\n"
                             "1 passed, 1 failed\n");

  ToolResult Budget =
      RunToolUnprivileged(BudgetReportPath(), {"--json", "--boards", Folder.string(), StrapReaderPath()});
  EXPECT_EQ(Budget.ExitStatus, 3) << Budget.Err;
  EXPECT_EQ(Budget.Err, "budget-report: " + Refusal + "\n");
  json Report = json::parse(Budget.Out);
  const json &Boards = Report.at("boards");
  ASSERT_EQ(Boards.size(), 3u);
  EXPECT_EQ(Boards.at(1).at("source"), Entry.string());
  EXPECT_EQ(Boards.at(1).at("refused"), Refusal);
  EXPECT_TRUE(Boards.at(2).at("refused").is_null());
  EXPECT_EQ(Report.at("images").at(0).at("dispatches").size(), 4u);  // the built-in board and the good one, twice each
  std::filesystem::path Locked = Folder.string() + "-locked";
  chmod(Locked.c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(Cases, OddEntry, ::testing::ValuesIn(OddEntryCases),
                         [](const ::testing::TestParamInfo<OddEntryCase> &Info) { return Info.param.Name; });

}  // namespace

namespace {

// A board file's keys and values without its comments and blank lines.
std::string WithoutComments(const std::string &Text) {
  std::string Out, Line;
  std::istringstream In(Text);
  while (std::getline(In, Line)) {
    Line = Line.substr(0, Line.find('#'));
    while (!Line.empty() && Line.back() == ' ') Line.pop_back();
    if (!Line.empty()) Out += Line + "\n";
  }
  return Out;
}

// --print-board --board: the board as the run uses it. Its predicted identifier is what
// the firmware then publishes on every example board, and it reads back as the same board.
TEST(PrintBoard, PredictsTheIdentifierAndReadsBack) {
  for (const char *File : {"server.toml", "foreign-owner.toml", "locked-pad.toml", "lowpower.toml",
                           "segment-table.toml", "unrecognised.toml", "identifier-set.toml", "token5-base.toml"}) {
    SCOPED_TRACE(File);
    ToolResult Printed = RunBoardsim({"--print-board", "--board", BoardPath(File)});
    ASSERT_EQ(Printed.ExitStatus, 0) << Printed.Err;
    json Facts =
        json::parse(RunBoardsim({"--print-board", "--json", "--board", BoardPath(File)}).Out).at("printedBoard");
    EXPECT_EQ(Facts.at("text"), Printed.Out);
    uint32_t Predicted = Facts.at("boardId");

    ToolResult Run =
        RunBoardsim({"--json", "--quiet", "--ignore-expect", "--board", BoardPath(File), StrapReaderPath()});
    ASSERT_EQ(Run.ExitStatus, 0) << Run.Err;
    EXPECT_EQ(json::parse(Run.Out).at("storeAfter").at("boardId").get<uint32_t>(), Predicted);

    std::string Again = ScratchFile("printed.toml", Printed.Out);
    ToolResult Reprinted = RunBoardsim({"--print-board", "--board", Again});
    EXPECT_EQ(WithoutComments(Reprinted.Out), WithoutComments(Printed.Out));
  }
}

// The printed board is a board file: outside text in it takes TOML's quoting, so that it
// reads back. A name with quotes, a backslash, ESC, DEL and a right-to-left override, and
// a flash address named the same way, and a file name with a line feed and a byte that is
// not UTF-8, which the first comment holds (and the JSON document's text as \xFF).
TEST(PrintBoard, QuotesOutsideTextSoThatItReadsBack) {
  const std::string Name = "name = \"the \\\"big\\\" one, C:\\\\boards\\u001B\\u007F\\u202E\"\n";
  const std::string Address = "\"Pad\\\"Arm\\\\\\u001B.efi\" = 0xFFF80000\n";
  std::string Board = ScratchFile("quoted\n\xFF.toml", Name + "[flash.addresses]\n" + Address);
  ToolResult Printed = RunBoardsim({"--print-board", "--board", Board});
  ASSERT_EQ(Printed.ExitStatus, 0) << Printed.Err;
  EXPECT_THAT(Printed.Out, HasSubstr("\n" + Name));
  EXPECT_THAT(Printed.Out, HasSubstr("\n" + Address));
  EXPECT_THAT(Printed.Out, HasSubstr("quoted\\u000A\\xFF.toml as a run uses it"));
  ToolResult Reprinted = RunBoardsim({"--print-board", "--board", ScratchFile("reprinted.toml", Printed.Out)});
  ASSERT_EQ(Reprinted.ExitStatus, 0) << Reprinted.Err;
  EXPECT_EQ(WithoutComments(Reprinted.Out), WithoutComments(Printed.Out));
  json Facts = json::parse(RunBoardsim({"--print-board", "--json", "--board", Board}).Out).at("printedBoard");
  EXPECT_EQ(Facts.at("text"), Printed.Out);
}

TEST(PrintBoard, MarksDefaultsAndTheDerivedBase) {
  std::string Board =
      ScratchFile("token5.toml", "[store]\npcie-base = 0x1C0000000\n[store.segment-table]\nbases = [0]\n");
  ToolResult Printed = RunBoardsim({"--print-board", "--board", Board});
  ASSERT_EQ(Printed.ExitStatus, 0) << Printed.Err;
  EXPECT_THAT(Printed.Out, HasSubstr("device-id = 0xA1C1                # default"));
  EXPECT_THAT(Printed.Out, HasSubstr("pcie-base = 0x1C0000000\n"));
  EXPECT_THAT(
      Printed.Out,
      HasSubstr("# The firmware resolves 0xC0000000 (step 3 of its rule): entry 0 of the platform segment table holds "
                "base 0: the pcie-base token, its low 32 bits.\n"));
  EXPECT_THAT(Printed.Out, HasSubstr("# config-base = 0xC0000000"));
}

}  // namespace

namespace {

// An image stops after exactly the instructions the limit allows: a limit of the run's own
// count lets it return, one less stops it with that many executed.
TEST(InstructionLimit, StopsAtTheLimit) {
  auto Image = [](const std::vector<std::string> &Options) {
    std::vector<std::string> Arguments = {"--json", "--quiet"};
    Arguments.insert(Arguments.end(), Options.begin(), Options.end());
    Arguments.push_back(PadArmPath());
    ToolResult Result = RunBoardsim(Arguments);
    return json::parse(Result.Out).at("images").at(0);
  };
  uint64_t Needed = Image({}).at("totalInstructions").get<uint64_t>();
  json Enough = Image({"--instruction-limit", std::to_string(Needed)});
  EXPECT_EQ(Enough.at("outcome"), "completed");
  EXPECT_EQ(Enough.at("totalInstructions"), Needed);
  json Short = Image({"--instruction-limit", std::to_string(Needed - 1)});
  EXPECT_EQ(Short.at("outcome"), "instruction limit reached");
  EXPECT_EQ(Short.at("totalInstructions"), Needed - 1);
}

}  // namespace
