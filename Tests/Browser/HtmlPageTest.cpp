// boardsim --html checked in headless chromium: the DOM after the page's script ran holds
// every pad of the thirteen groups, marks the pads the images changed or wrote, filters
// the trace from the URL fragment, shows the store token numbers each image uses, shows
// outside text as text, and raised no script error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "ToolRunner.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// timeout(1)'s arguments: Chromium for at most a minute, a fresh profile each run, nothing
// reaching the network.
std::vector<std::string> ChromiumArguments(const std::string &Chromium) {
  static unsigned Runs = 0;
  std::string Profile = ScratchDirectory() + "/profile-" + std::to_string(++Runs);
  std::filesystem::create_directories(Profile);
  std::vector<std::string> Arguments = {"60",
                                        Chromium,
                                        "--headless",
                                        "--disable-gpu",
                                        "--disable-quic",
                                        "--no-first-run",
                                        "--disable-background-networking",
                                        "--disable-component-update",
                                        "--disable-sync",
                                        "--user-data-dir=" + Profile,
                                        "--window-size=1400,1250"};
  if (geteuid() == 0) Arguments.push_back("--no-sandbox");  // chromium refuses root otherwise
  return Arguments;
}

// Chromium as PATH finds it.
std::string Chromium() {
  // command is a shell builtin, so it has to run through sh.
  ToolResult Found = RunProgram("/bin/sh", {"-c", "command -v chromium"});
  // With no output, find gives npos and substr returns the empty string, which the next check
  // reports.
  std::string Path = Found.Out.substr(0, Found.Out.find('\n'));
  EXPECT_FALSE(Path.empty()) << "chromium is not on PATH (scripts/install-deps installs it)";
  return Path;
}

// The page of a run of Images (default: both shipped images) on the board arguments.
std::string Page(const std::string &Name, const std::vector<std::string> &BoardArguments,
                 std::vector<std::string> Images = {}) {
  std::string Path = ScratchDirectory() + "/" + Name + ".html";
  std::vector<std::string> Arguments = {"--quiet", "--html", Path};
  Arguments.insert(Arguments.end(), BoardArguments.begin(), BoardArguments.end());
  if (Images.empty()) Images = {StrapReaderPath(), PadArmPath()};
  Arguments.insert(Arguments.end(), Images.begin(), Images.end());
  ToolResult Run = RunBoardsim(Arguments);
  EXPECT_EQ(Run.ExitStatus, 0) << Run.Err;
  return Path;
}

// Starts a new browser for each call and returns the serialised document. Fragment is appended as
// it stands, so it must bring its own '#'. A page that hangs is ended by timeout, whose nonzero
// status fails the first check.
std::string Dom(const std::string &Page, const std::string &Fragment = "") {
  std::vector<std::string> Arguments = ChromiumArguments(Chromium());
  Arguments.push_back("--dump-dom");
  Arguments.push_back("file://" + Page + Fragment);
  ToolResult Browser = RunProgram("/usr/bin/timeout", Arguments);
  EXPECT_EQ(Browser.ExitStatus, 0) << Browser.Err;
  EXPECT_THAT(Browser.Out, HasSubstr("data-ready=\"1\"")) << "the page's script did not finish";
  EXPECT_THAT(Browser.Out, Not(HasSubstr("id=\"script-error\"")));
  return Browser.Out;
}

// One pad as the DOM shows it; Classes holds what follows "pad " in the class attribute, separated
// by spaces.
struct Cell {
  std::string Classes;
  uint32_t Group, Pad;
};

std::vector<Cell> Cells(const std::string &Dom) {
  static const std::regex Pattern(
      "<div class=\"pad ([^\"]*)\" tabindex=\"0\" data-group=\"(\\d+)\" data-pad=\"(\\d+)\"");
  std::vector<Cell> Found;
  for (std::sregex_iterator It(Dom.begin(), Dom.end(), Pattern), End; It != End; ++It) {
    Found.push_back(
        {(*It)[1], static_cast<uint32_t>(std::stoul((*It)[2])), static_cast<uint32_t>(std::stoul((*It)[3]))});
  }
  return Found;
}

// One trace row. Group stays a string because it is empty for a row that belongs to no group, and
// Text is the row's inner HTML, tags included.
struct Row {
  std::string Dir, Image, Group, Text;
  bool Hidden;
};

std::vector<Row> TraceRows(const std::string &Dom) {
  // Dir comes from the class, not from data-dir. The text match is lazy and so ends at the first
  // closing tag; '.' does not match a line break, so a row has to stand on one line.
  static const std::regex Pattern(
      "<tr class=\"(\\w+)\" data-image=\"(\\d+)\" data-dir=\"\\w+\" data-group=\"(\\d*)\" data-first=\"\\d*\" "
      "data-last=\"\\d*\"( hidden=\"\")?>(.*?)</tr>");
  std::vector<Row> Found;
  for (std::sregex_iterator It(Dom.begin(), Dom.end(), Pattern), End; It != End; ++It) {
    // The fourth capture is the optional hidden attribute: it counts as matched only when the
    // attribute is there.
    Found.push_back({(*It)[1], (*It)[2], (*It)[3], (*It)[5], (*It)[4].matched});
  }
  return Found;
}

// Keeps the order of the trace, so an index into the result counts visible rows only.
std::vector<Row> Shown(const std::vector<Row> &Rows) {
  std::vector<Row> Visible;
  for (const Row &R : Rows) {
    if (!R.Hidden) Visible.push_back(R);
  }
  return Visible;
}

// The summary table's rows as the DOM holds them, cell texts by column heading.
std::vector<std::map<std::string, std::string>> SummaryRows(const std::string &Dom) {
  size_t Start = Dom.find("<table class=\"list\" id=\"summary\">");
  size_t End = Dom.find("</table>", Start);
  EXPECT_NE(Start, std::string::npos) << "no summary table";
  if (Start == std::string::npos || End == std::string::npos) return {};
  std::string Table = Dom.substr(Start, End - Start);
  static const std::regex RowPattern("<tr>(.*?)</tr>"), CellPattern("<t[hd][^>]*>(.*?)</t[hd]>");
  std::vector<std::string> Headings;
  std::vector<std::map<std::string, std::string>> Rows;
  for (std::sregex_iterator It(Table.begin(), Table.end(), RowPattern), Last; It != Last; ++It) {
    std::string Row = (*It)[1];
    std::vector<std::string> Cells;
    for (std::sregex_iterator C(Row.begin(), Row.end(), CellPattern), CellsEnd; C != CellsEnd; ++C)
      Cells.push_back((*C)[1]);
    if (Headings.empty()) {
      Headings = Cells;
      continue;
    }
    EXPECT_EQ(Cells.size(), Headings.size()) << Row;
    std::map<std::string, std::string> ByHeading;
    for (size_t I = 0; I < Cells.size() && I < Headings.size(); ++I) ByHeading[Headings[I]] = Cells[I];
    Rows.push_back(ByHeading);
  }
  return Rows;
}

// A volume fwpack packs of both shipped images with Options (--token ...).
std::string PackedVolume(const std::string &Name, const std::vector<std::string> &Options) {
  std::string Out = ScratchDirectory() + "/" + Name;
  std::filesystem::create_directories(Out);
  std::vector<std::string> Arguments = {"-o", Out};
  Arguments.insert(Arguments.end(), Options.begin(), Options.end());
  Arguments.push_back(StrapReaderPath());
  Arguments.push_back(PadArmPath());
  ToolResult Run = RunTool(FWPACK_PATH, Arguments);
  EXPECT_EQ(Run.ExitStatus, 0) << Run.Err;
  return Out + "/PeiModules.fv";
}

std::set<std::pair<uint32_t, uint32_t>> Marked(const std::vector<Cell> &Cells, const std::string &Mark) {
  std::set<std::pair<uint32_t, uint32_t>> Pads;
  for (const Cell &C : Cells) {
    // The spaces added on both sides make this a match of whole class names: "changed" would not
    // be found in "unchanged", while the first and last names still match.
    if ((" " + C.Classes + " ").find(" " + Mark + " ") != std::string::npos) Pads.insert({C.Group, C.Pad});
  }
  return Pads;
}

TEST(BrowserCheck, EveryPadPresentAndTheChangedOnesMarked) {
  std::string Path = Page("foreign-owner", {"--board", BoardPath("foreign-owner.toml")});
  std::string Html = ReadBytes(Path);
  for (const char *External : {"src=", "href=", "url(", "@import"}) EXPECT_THAT(Html, Not(HasSubstr(External)));

  std::vector<Cell> Map = Cells(Dom(Path));
  // The hub's pads per group, rows 0 to 12: the independent copy of the group table's sizes.
  const uint32_t PadsPerGroup[13] = {24, 24, 24, 24, 13, 24, 24, 24, 11, 24, 11, 20, 12};
  std::map<uint32_t, std::set<uint32_t>> Seen;
  for (const Cell &C : Map) EXPECT_TRUE(Seen[C.Group].insert(C.Pad).second) << C.Group << ":" << C.Pad;
  ASSERT_EQ(Seen.size(), 13u);
  for (uint32_t Group = 0; Group < 13; ++Group) {
    EXPECT_EQ(Seen[Group].size(), PadsPerGroup[Group]) << "group " << Group;
    EXPECT_EQ(*Seen[Group].rbegin(), PadsPerGroup[Group] - 1) << "group " << Group;
  }
  // StrapReader takes five strap pads (6:15 belongs to agent 1 and is left alone), PadArm 3:0.
  using Pads = std::set<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(Marked(Map, "changed"), (Pads{{2, 13}, {3, 0}, {6, 12}, {6, 13}, {6, 14}, {6, 16}}));
  EXPECT_EQ(Marked(Map, "foreign"), (Pads{{6, 15}}));
  EXPECT_EQ(Marked(Map, "host"), (Pads{{2, 13}, {6, 12}, {6, 13}, {6, 14}, {6, 16}}));
  EXPECT_TRUE(Marked(Map, "written").empty());
  // StrapReader's request: transmit disabled, receive enabled, a GPIO input (DW0 0x...01xx).
  for (std::pair<uint32_t, uint32_t> Strap : Pads{{2, 13}, {6, 12}, {6, 13}, {6, 14}, {6, 16}}) {
    EXPECT_EQ(Marked(Map, "input").count(Strap), 1u) << Strap.first << ":" << Strap.second;
  }

  std::vector<std::string> Screenshot = ChromiumArguments(Chromium());
  std::filesystem::create_directories(SCREENSHOT_DIR);
  Screenshot.push_back(std::string("--screenshot=") + SCREENSHOT_DIR + "/pads.png");
  Screenshot.push_back("file://" + Path);
  EXPECT_EQ(RunProgram("/usr/bin/timeout", Screenshot).ExitStatus, 0);
  EXPECT_GT(std::filesystem::file_size(std::string(SCREENSHOT_DIR) + "/pads.png"), 10000u);
}

TEST(BrowserCheck, APadWrittenWithItsOwnValueIsMarkedWritten) {
  // NMI enable of 3:0 already set: PadArm's write leaves it as it was.
  std::string Board = ScratchFile("nmi-set.toml", "[[pad]]\ngroup = 3\npad = 0\nnmi-enable = true\n");
  std::vector<Cell> Map = Cells(Dom(Page("nmi-set", {"--board", Board})));
  // The same pad is marked changed in the test above, where the board does not set the enable
  // first. A write that leaves the value alone has to move it from one mark to the other.
  EXPECT_EQ(Marked(Map, "written"), (std::set<std::pair<uint32_t, uint32_t>>{{3, 0}}));
  EXPECT_EQ(Marked(Map, "changed").count({3, 0}), 0u);
}

// A locked strap pad that StrapReader only reads is not written, though its host-ownership
// bit goes along in the other strap pads' read-modify-writes; the legend says what counts.
TEST(BrowserCheck, APadOnlyReadIsNotMarked) {
  std::string Dom = ::Dom(Page("locked-pad", {"--board", BoardPath("locked-pad.toml")}));
  std::vector<Cell> Map = Cells(Dom);
  EXPECT_TRUE(Marked(Map, "written").empty());
  EXPECT_EQ(Marked(Map, "changed").count({6, 12}), 0u);
  EXPECT_EQ(Marked(Map, "changed").count({6, 13}), 1u);
  EXPECT_THAT(Dom, HasSubstr("a pad only read is not marked"));
}

// What the text report says about the board, the page says too: the configuration base's
// step, a warning, "not determined" for a board id of 0, and that the hub has no group table.
TEST(BrowserCheck, ThePageSaysWhatTheTextSays) {
  std::string LowPower = ::Dom(Page("lowpower", {"--board", BoardPath("lowpower.toml")}));
  EXPECT_THAT(LowPower, HasSubstr("configuration base, step 1 of the firmware"));
  EXPECT_THAT(LowPower, HasSubstr("not determined (StrapReader.efi stored 0)"));
  EXPECT_THAT(LowPower, HasSubstr("no GPIO group table on this hub"));
  std::string Unknown = ::Dom(Page("unrecognised", {"--board", BoardPath("unrecognised.toml")}));
  EXPECT_THAT(Unknown, HasSubstr("<li class=\"warning\">WARNING: "));
  EXPECT_THAT(Unknown, HasSubstr("belongs to NO KNOWN HUB FAMILY"));
  EXPECT_THAT(Unknown, HasSubstr("no GPIO group table on this hub"));
  std::string Server = ::Dom(Page("server-notes", {}));
  EXPECT_THAT(Server, Not(HasSubstr("no GPIO group table")));
  EXPECT_THAT(Server, Not(HasSubstr("class=\"warning\"")));
}

TEST(BrowserCheck, TheTraceFiltersFromTheUrlFragment) {
  std::string Path = Page("server", {});
  std::vector<Row> All = TraceRows(Dom(Path));
  // Without this floor, a pattern that matched nothing would let the next comparison pass as 0 ==
  // 0.
  ASSERT_GT(All.size(), 100u);
  EXPECT_EQ(Shown(All).size(), All.size());

  // PadArm: four store calls and four accesses, the last two its NmiEnable read and write.
  std::vector<Row> PadArm = Shown(TraceRows(Dom(Path, "#image=2")));
  // This must be an ASSERT, since the lines below index rows 6 and 7.
  ASSERT_EQ(PadArm.size(), 8u);
  // A read-modify-write: the read gives 0, and the write puts back that value with bit 0 set,
  // which is 1.
  EXPECT_THAT(PadArm[6].Text, HasSubstr("R32 0xFDAE0174 = 0x00000000"));
  EXPECT_THAT(PadArm[7].Text, HasSubstr("W32 0xFDAE0174 = 0x00000001"));

  std::vector<Row> Writes = Shown(TraceRows(Dom(Path, "#group=6&pad=12&dir=write")));
  // An empty result would pass every check in the loop, so it has to fail first.
  ASSERT_FALSE(Writes.empty());
  bool Dw0 = false;
  for (const Row &R : Writes) {
    EXPECT_EQ(R.Dir, "write");
    EXPECT_EQ(R.Group, "6");
    // This address lies 8 bytes above pad 12's DW0 at 0xFD110460. Both pads are in group 6, so its
    // absence shows that the pad filter works within a group.
    EXPECT_THAT(R.Text, Not(HasSubstr("0xFD110468")));  // pad 13's DW0
    Dw0 = Dw0 || R.Text.find("W32 0xFD110460 = 0x00000102") != std::string::npos;
  }
  EXPECT_TRUE(Dw0) << "pad 12's DW0 write is not shown";

  // Two keys again, with dir named first this time; only the direction of the rows is checked.
  std::vector<Row> Calls = Shown(TraceRows(Dom(Path, "#dir=store&image=1")));
  ASSERT_FALSE(Calls.empty());
  for (const Row &R : Calls) EXPECT_EQ(R.Dir, "store");
}

// The store token column shows the numbers each image calls the store with: the images as
// built carry 0x7D, 0x05, 0x06; patched by fwpack, StrapReader carries all three numbers
// asked for and PadArm, which never calls for the board identifier, keeps 0x7D; a number
// two meanings share shows under both. The store calls and the store line name the same
// numbers.
TEST(BrowserCheck, TheSummaryShowsEachImagesStoreTokenNumbers) {
  const std::string Column = "store tokens (board id, PCIe base, segment table)";
  struct Case {
    const char *Name;
    std::vector<std::string> Tokens;  // fwpack's --token options; none: the loose images as built
    const char *StrapReader, *PadArm;
    std::vector<const char *> Shown;  // in the store calls and the store line
    std::vector<const char *> Absent = {};
  };
  const Case Cases[] = {
      {"built", {}, "0x7D, 0x05, 0x06", "0x7D, 0x05, 0x06", {"Get8(0x7D) -&gt; 0x00", "GetPtr(0x6) "}},
      {"patched",
       {"--token", "board-id=0x11", "--token", "pcie-base=0x22", "--token", "segment-table=0x33"},
       "0x11, 0x22, 0x33",
       "0x7D, 0x22, 0x33",
       {"Get8(0x11) -&gt; 0x00", "Set8(0x11, 0x25)", "GetPtr(0x33)",
        "store at the start: board id 0x00, PCIe base (token 0x22) 0x0, segment table (token 0x33)"},
       {"Get8(0x7D)", "GetPtr(0x6) "}},
      {"one-number", {"--token", "pcie-base=0x7D"}, "0x7D, 0x7D, 0x06", "0x7D, 0x7D, 0x06", {"Set8(0x7D, 0x25)"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::string> Images;
    if (!C.Tokens.empty()) Images = {PackedVolume(C.Name, C.Tokens)};
    std::string Dom = ::Dom(Page(std::string("tokens-") + C.Name, {}, Images));
    std::vector<std::map<std::string, std::string>> Rows = SummaryRows(Dom);
    ASSERT_EQ(Rows.size(), 2u);
    EXPECT_THAT(Rows[0]["image"], HasSubstr("StrapReader"));
    EXPECT_EQ(Rows[0][Column], C.StrapReader);
    EXPECT_THAT(Rows[1]["image"], HasSubstr("PadArm"));
    EXPECT_EQ(Rows[1][Column], C.PadArm);
    for (const char *Text : C.Shown) EXPECT_THAT(Dom, HasSubstr(Text));
    for (const char *Text : C.Absent) EXPECT_THAT(Dom, Not(HasSubstr(Text)));
  }
}

TEST(BrowserCheck, OutsideTextStaysText) {
  std::string Board = ScratchFile("hostile.toml", "name = \"<img src=x onerror=alert(1)>&\"\n");
  // The local variable hides the function of the same name even in its own initialiser, so the
  // call needs the leading colons.
  std::string Dom = ::Dom(Page("hostile", {"--board", Board}));
  // The browser escapes text when it serialises the DOM. Had the name been parsed as markup, the
  // dump would hold a real img element instead.
  EXPECT_THAT(Dom, HasSubstr("&lt;img src=x onerror=alert(1)&gt;&amp;"));
  EXPECT_THAT(Dom, Not(HasSubstr("<img")));
}

}  // namespace

namespace {

// Needs no browser: each case must end with its own exit status and message and print nothing to
// standard output. Conflicting options give 2, a page that cannot be written gives 3.
TEST(HtmlPage, RefusedWhereItDoesNotApplyOrCannotBeWritten) {
  struct Case {
    std::vector<std::string> Arguments;
    int ExitStatus;
    const char *Message;
  };
  std::string Page = ScratchDirectory() + "/refused.html";
  // The last case uses a missing folder, which makes the write fail even for root, whom file
  // permissions would not stop.
  const Case Cases[] = {
      {{"--html", Page, "--regress", BOARDS_DIR, StrapReaderPath()}, 2, "--html has no meaning with --regress"},
      {{"--html", Page, "--print-board"}, 2, "--html has no meaning with --print-board"},
      {{"--html", ScratchDirectory() + "/no-such-folder/page.html", StrapReaderPath()}, 3, "cannot write"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Message);
    ToolResult Result = RunBoardsim(C.Arguments);
    EXPECT_EQ(Result.ExitStatus, C.ExitStatus);
    EXPECT_THAT(Result.Err, HasSubstr(C.Message));
    EXPECT_THAT(Result.Out, ::testing::IsEmpty());
  }
  // The first two cases name this path, so the refusal has to come before the page is created.
  EXPECT_FALSE(std::filesystem::exists(Page));
}

// The page is written as every file a tool writes: it replaces only a regular file the
// run does not read, and nothing is left beside it. A FIFO, a device, a folder or a link
// in its place, or the run's own board file or image, stays as it was (exit 16).
TEST(HtmlPage, ReplacesOnlyARegularFileTheRunDoesNotRead) {
  namespace fs = std::filesystem;
  std::string Folder = ScratchDirectory() + "/targets";
  fs::remove_all(Folder);
  fs::create_directories(Folder + "/folder.html");
  ASSERT_EQ(::mkfifo((Folder + "/fifo.html").c_str(), 0600), 0);
  bool Device = ::mknod((Folder + "/null.html").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;  // as root only
  fs::create_symlink(Folder + "/elsewhere.html", Folder + "/link.html");
  std::string Board = Folder + "/board.toml", Image = Folder + "/StrapReader.efi";
  std::ofstream(Board) << "name = \"mine\"\n";
  fs::copy_file(StrapReaderPath(), Image);
  struct Case {
    std::vector<std::string> Arguments;
    const char *Message;
  };
  std::vector<Case> Cases = {
      {{"--html", Folder + "/fifo.html", Image}, "fifo.html: it is not a regular file"},
      {{"--html", Folder + "/folder.html", Image}, "folder.html: it is not a regular file"},
      {{"--html", Folder + "/link.html", Image}, "link.html: it is not a regular file"},
      {{"--board", Board, "--html", Board, Image}, "board.toml: the run reads it"},
      {{"--html", Image, Image}, "StrapReader.efi: the run reads it"},
  };
  if (Device) Cases.push_back({{"--html", Folder + "/null.html", Image}, "null.html: it is not a regular file"});
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Message);
    ToolResult Result = RunBoardsim(C.Arguments);
    EXPECT_EQ(Result.ExitStatus, 16) << Result.Err;
    EXPECT_THAT(Result.Err, HasSubstr(C.Message));
    EXPECT_THAT(Result.Out, ::testing::IsEmpty());
  }
  EXPECT_TRUE(fs::is_fifo(Folder + "/fifo.html"));
  EXPECT_TRUE(fs::is_directory(Folder + "/folder.html"));
  EXPECT_TRUE(fs::is_symlink(Folder + "/link.html"));
  EXPECT_FALSE(fs::exists(Folder + "/elsewhere.html"));
  if (Device) EXPECT_TRUE(fs::is_character_file(Folder + "/null.html"));
  EXPECT_EQ(ReadBytes(Board), "name = \"mine\"\n");
  EXPECT_EQ(ReadBytes(Image), ReadBytes(StrapReaderPath()));

  // A regular file is replaced, and nothing else is left in the folder.
  std::string Page = Folder + "/page.html";
  std::ofstream(Page) << "old";
  ToolResult Written = RunBoardsim({"--quiet", "--html", Page, Image});
  EXPECT_EQ(Written.ExitStatus, 0) << Written.Err;
  EXPECT_THAT(ReadBytes(Page), HasSubstr("<html"));
  size_t Entries = std::distance(fs::directory_iterator(Folder), fs::directory_iterator());
  EXPECT_EQ(Entries, 6u + (Device ? 1 : 0));
}

}  // namespace
