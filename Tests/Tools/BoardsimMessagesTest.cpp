// The messages a new user meets first: each names the mistake and the way out. And a
// board value the hardware takes although the firmware ignores part of it (an owner slot
// with reserved bits) is modelled, not refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "ToolRunner.h"

using nlohmann::json;
using ::testing::HasSubstr;

namespace {

// Swaps the last four characters of PadArmPath() for ".te", so a path ending in PadArm.efi becomes
// one ending in PadArm.te. It relies on a four-character suffix.
std::string TeImage() { return PadArmPath().substr(0, PadArmPath().size() - 4) + ".te"; }

// One run of boardsim and what it must say. The parts in Err may come in any order, but each has
// to occur.
struct MessageCase {
  const char *Name;
  // A function rather than a ready list: the table is built during static initialisation, while
  // scratch files should be written only when their test runs.
  std::function<std::vector<std::string>()> Arguments;
  // In this table 0 goes with a run that goes ahead, 2 with a command-line mistake, 4 with a
  // refused board file and 5 with a refused image.
  int ExitStatus;
  std::vector<std::string> Err;          // parts of standard error
  std::vector<std::string> NotErr = {};  // and what it must not say
};

const MessageCase MessageCases[] = {
    {"HexadecimalWithoutPrefix",
     [] {
       // 9D46 starts with a digit, so it is taken for a decimal integer that breaks off at the D.
       // A1C1 further down starts with a letter and gets a different message.
       return std::vector<std::string>{"--board", ScratchFile("hex.toml", "[hub]\ndevice-id = 9D46\n"), PadArmPath()};
     },
     4,
     {"line 2", "decimal integer", "a hexadecimal number needs the 0x prefix"}},
    {"HexadecimalWithABadDigitGetsNoPrefixHint",
     [] {
       // The prefix is already there, so the hint about it would mislead; NotErr keeps it out.
       return std::vector<std::string>{"--board", ScratchFile("hexdigit.toml", "[hub]\ndevice-id = 0x9G46\n"),
                                       PadArmPath()};
     },
     4,
     {"line 2", "hexadecimal integer", "saw 'G'"},
     {"needs the 0x prefix"}},
    {"ControlCharacterNamedByCodePoint",
     [] {
       // The file holds the text 0x42 followed by the single byte 0x1B. A C++ hex escape swallows
       // every hex digit after it, so the backslash of \n is what ends this one.
       return std::vector<std::string>{"--board", ScratchFile("control.toml", "[hub]\ndevice-id = 0x42\x1B\n"),
                                       PadArmPath()};
     },
     4,
     {"line 2", "saw character U+001B"}},
    {"DeviceIdOfNoFamilyInDecimal",
     [] {
       // 4240 is 0x1090. An unknown family is still a valid board, hence exit status 0 and a
       // warning.
       return std::vector<std::string>{"--board", ScratchFile("dec.toml", "[hub]\ndevice-id = 4240\n"), PadArmPath()};
     },
     0,
     {"boardsim: warning: board ", "line 2: [hub] device-id 0x1090 belongs to NO KNOWN HUB FAMILY",
      "written in decimal (4240), and 0x4240 would be hexadecimal"}},
    {"LineBreakShownReadably",
     [] {
       return std::vector<std::string>{"--board", ScratchFile("header.toml", "[hub\n"), PadArmPath()};
     },
     4,
     {"line 1", "expected ']', saw a line break"}},
    {"TeImageGivenAsImage",
     [] { return std::vector<std::string>{TeImage()}; },
     5,
     {"is a TE image",
      "give the volume that holds it (e.g. build/firmware/PeiModules.fv) or the module's PE32 image (.efi)"}},
    {"PadPastItsGroup",
     [] {
       return std::vector<std::string>{"--pad", "6:24", PadArmPath()};
     },
     2,
     {"--pad 6:24 is no pad: group 6 has pads 0-23"}},
    {"PadPastAShortGroup",
     [] {
       // The limit belongs to the group: pad 13 exists in group 6 but is one past the end of group
       // 4.
       return std::vector<std::string>{"--pad", "4:13", PadArmPath()};
     },
     2,
     {"--pad 4:13 is no pad: group 4 has pads 0-12"}},
    {"HexadecimalWithALetterFirst",
     [] {
       return std::vector<std::string>{"--board", ScratchFile("hexletter.toml", "[hub]\ndevice-id = A1C1\n"),
                                       PadArmPath()};
     },
     4,
     {"line 2", "A1C1 is no TOML value: a hexadecimal number needs the 0x prefix, e.g. device-id = 0xA1C1"}},
    {"NumberInQuotes",
     [] {
       return std::vector<std::string>{
           "--board", ScratchFile("quoted.toml", "[[register]]\naddress = \"0xFDAE0174\"\nvalue = 1\n"), PadArmPath()};
     },
     4,
     {"line 2",
      "address must be an integer from 0 to 0xFFFFFFFF, not the string \"0xFDAE0174\" (a number takes no quotes)"}},
    {"TableGivenTwice",
     [] {
       return std::vector<std::string>{"--board",
                                       ScratchFile("twice-table.toml",
                                                   "[expect.image.\"PadArm.efi\"]\noutcome = \"completed\"\n"
                                                   "[expect.image.\"PadArm.efi\"]\noutcome = \"completed\"\n"),
                                       PadArmPath()};
     },
     4,
     {"line 3", "the table [expect.image.\"PadArm.efi\"] is given twice"},
     {"PaPadArm"}},
    {"LongUnknownKeyCut",
     [] {
       // The message keeps 60 characters of the key. Finding 60 but not 61 of them in a row pins
       // the cut exactly.
       return std::vector<std::string>{
           "--board", ScratchFile("long-key.toml", "[hub]\n" + std::string(100000, 'k') + " = 1\n"), PadArmPath()};
     },
     4,
     {"unknown key '" + std::string(60, 'k') + "...' in [hub]"},
     {std::string(61, 'k')}},
    {"MisspelledOption",
     [] {
       return std::vector<std::string>{"--bord", "x.toml", PadArmPath()};
     },
     2,
     {"--bord", "(did you mean --board?)"}},
    {"CompareWithOneBuild",
     [] {
       return std::vector<std::string>{"--compare", "build/firmware"};
     },
     2,
     {"--compare takes 2 values (--compare A B), not 1"},
     {"At least"}},
    // Strap 1 is pad 6:12; its DW0 bit 1 is the input the pad reads.
    {"PadDw0OverAStrapLevel",
     [] {
       // 0x100 sets bit 8 only, so bit 1 is clear and the pad reads 0 against the 1 that levels
       // gave it.
       return std::vector<std::string>{
           "--board",
           ScratchFile("dw0-level.toml",
                       "[straps]\nlevels = [1, 0, 0, 0, 0, 0]\n[[pad]]\ngroup = 6\npad = 12\ndw0 = 0x100\n"),
           PadArmPath()};
     },
     0,
     {"boardsim: warning: board ",
      "[straps] levels entry 1 (group 6 pad 12) is 1, but a [[pad]] for that pad (its dw0 or input) sets it to 0"}},
    {"RegisterGivenTwice",
     [] {
       return std::vector<std::string>{"--board",
                                       ScratchFile("register-twice.toml",
                                                   "[[register]]\naddress = 0xFD110400\nvalue = 1\n"
                                                   "[[register]]\naddress = 0xFD110400\nvalue = 2\n"),
                                       PadArmPath()};
     },
     0,
     {"[[register]] #2 sets 0xFD110400 to 0x00000002, over #1's 0x00000001: the later one holds"}},
    {"PadGivenTwice",
     [] {
       // Both entries mean one pad: 0x0106000C carries group 6 in its third byte and pad 12 (0x0C)
       // in its lowest. The clash has to be found by pad, not by spelling. dw1 is equal in both,
       // so only host-owned differs.
       return std::vector<std::string>{"--board",
                                       ScratchFile("pad-twice.toml",
                                                   "[[pad]]\nid = 0x0106000C\nhost-owned = true\ndw1 = 0\n"
                                                   "[[pad]]\ngroup = 6\npad = 12\nhost-owned = false\ndw1 = 0\n"),
                                       PadArmPath()};
     },
     0,
     {"[[pad]] #2 gives group 6 pad 12 other values than #1 (host-owned): the later one holds"}},
    // The same value twice is no contradiction.
    {"RegisterGivenTwiceAlike",
     [] {
       return std::vector<std::string>{"--board",
                                       ScratchFile("register-alike.toml",
                                                   "[[register]]\naddress = 0xFD110400\nvalue = 1\n"
                                                   "[[register]]\naddress = 0xFD110400\nvalue = 1\n"),
                                       PadArmPath()};
     },
     0,
     {},
     {"warning"}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MessageCase; otherwise a failure prints the raw bytes of the struct.
void PrintTo(const MessageCase &Case, std::ostream *Out) { *Out << Case.Name; }

// Fixture of the table's cases alone. They register as Cases/Messages, so the plain TEST(Messages,
// ...) below form a separate suite.
class Messages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(Messages, NameTheMistakeAndTheWayOut) {
  const MessageCase &Case = GetParam();
  ToolResult Run = RunBoardsim(Case.Arguments());
  EXPECT_EQ(Run.ExitStatus, Case.ExitStatus) << Run.Err;
  for (const std::string &Part : Case.Err) EXPECT_THAT(Run.Err, HasSubstr(Part));
  for (const std::string &Part : Case.NotErr) EXPECT_THAT(Run.Err, ::testing::Not(HasSubstr(Part)));
  // The literal is the four characters \x5C, the escape for a backslash. Its presence would show
  // that escaped text had been escaped again, so every row checks for it.
  EXPECT_EQ(Run.Err.find("\\x5C"), std::string::npos) << Run.Err;
}

// The row's Name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Messages, ::testing::ValuesIn(MessageCases),
                         [](const ::testing::TestParamInfo<MessageCase> &Info) { return Info.param.Name; });

// owner = 4 sets only reserved bit 2 of the pad's 4-bit slot (pad 15: bits 31:28 of group
// 6's PadOwnership dword 1 at 0xFD110024). The owner is the slot's low 2 bits, 0: the
// pad is the host's, so StrapReader reads strap 4 and its bit 4 counts.
TEST(Messages, OwnerSlotReservedBitsAreModelled) {
  std::string Board =
      ScratchFile("owner4.toml", "[straps]\nlevels = [0, 0, 0, 1, 0, 0]\n[[pad]]\ngroup = 6\npad = 15\nowner = 4\n");
  ToolResult Run = RunBoardsim({"--json", "--board", Board, StrapReaderPath()});
  // ASSERT stops here on a failed run, before the parser meets output that may be no JSON.
  ASSERT_EQ(Run.ExitStatus, 0) << Run.Err;
  json Report = json::parse(Run.Out);
  // Straps 1-3 give bits 0-2 and straps 4-6 give bits 4-6, so strap 4 alone makes 0x10, not 0x08.
  EXPECT_EQ(Report.at("storeAfter").at("boardId"), 0x10);
  const json &Strap = Report.at("straps").at(3);
  EXPECT_EQ(Strap.at("owner"), 0);
  EXPECT_EQ(Strap.at("levelRead"), 1);
  bool SlotRead = false;
  for (const json &Event : Report.at("images").at(0).at("events")) {
    // 4 << 28 is 0x40000000: the reserved bit must reach the firmware unmasked. Each access to
    // this dword overwrites SlotRead, so the last one decides.
    if (Event.at("type") == "access" && Event.at("address") == 0xFD110024) SlotRead = Event.at("value") == 0x40000000;
  }
  EXPECT_TRUE(SlotRead);
}

TEST(Messages, HelpShowsTheComparedBuildsAsTheyAreGiven) {
  ToolResult Help = RunBoardsim({"--help"});
  EXPECT_THAT(Help.Out, HasSubstr("  --compare A B  "));
  EXPECT_THAT(Help.Out, ::testing::Not(HasSubstr("A B x 2")));
}

// --print-board prints the levels the strap pads start with: a [[pad]] dw0 applied after
// [straps] levels is what the pad reads, and what the prediction counts.
TEST(Messages, PrintedLevelsAreTheEffectiveOnes) {
  std::string Board = ScratchFile("dw0-print.toml",
                                  "[straps]\nlevels = [1, 0, 1, 0, 0, 0]\n[[pad]]\ngroup = 6\npad = 12\ndw0 = 0x100\n");
  ToolResult Printed = RunBoardsim({"--print-board", "--board", Board});
  ASSERT_EQ(Printed.ExitStatus, 0) << Printed.Err;
  // The leading line break ties the match to the start of a line. Entry 1 went from 1 to 0 because
  // dw0 leaves bit 1 clear.
  EXPECT_THAT(Printed.Out, HasSubstr("\nlevels = [0, 0, 1, 0, 0, 0]"));
  // Only strap 3 is left high, which is bit 2. Counting the levels as written would give 0x05.
  EXPECT_THAT(Printed.Out, HasSubstr("board id 0x04"));
}

}  // namespace
