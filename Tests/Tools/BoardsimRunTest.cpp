// boardsim on the example boards: the exact physical accesses StrapReader and PadArm make
// on each, the store calls around the board id, and the text report against the JSON one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ToolRunner.h"

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

struct Access {
  char Dir;  // 'R' or 'W'
  unsigned Bits;
  uint32_t Address;
  uint32_t Value;
  uint64_t Repeat = 1;
  bool operator==(const Access &Other) const = default;
};

std::ostream &operator<<(std::ostream &Out, const Access &A) {
  char Text[64];
  std::snprintf(Text, sizeof Text, "%c%u 0x%08X = 0x%08X (x%llu)", A.Dir, A.Bits, A.Address, A.Value,
                static_cast<unsigned long long>(A.Repeat));
  return Out << Text;
}

Access R16(uint32_t Address, uint32_t Value) { return {'R', 16, Address, Value}; }
Access R32(uint32_t Address, uint32_t Value) { return {'R', 32, Address, Value}; }
Access W32(uint32_t Address, uint32_t Value) { return {'W', 32, Address, Value}; }

bool InPortWindow(const Access &A) { return (A.Address & 0xFF000000) == 0xFD000000; }

// The accesses of one image of a JSON report, folded as reported.
std::vector<Access> FoldedAccesses(const json &Image) {
  std::vector<Access> Accesses;
  for (const json &Event : Image.at("events")) {
    if (Event.at("type") != "access") continue;
    Accesses.push_back({Event.at("dir") == "read" ? 'R' : 'W', Event.at("bits").get<unsigned>(),
                        Event.at("address").get<uint32_t>(), Event.at("value").get<uint32_t>(),
                        Event.at("repeat").get<uint64_t>()});
  }
  return Accesses;
}

// The same, every repeat spelled out.
std::vector<Access> Unfolded(const std::vector<Access> &Folded) {
  std::vector<Access> Accesses;
  for (Access A : Folded) {
    uint64_t Count = A.Repeat;
    A.Repeat = 1;
    Accesses.insert(Accesses.end(), Count, A);
  }
  return Accesses;
}

std::vector<Access> Window(const std::vector<Access> &Accesses) {
  std::vector<Access> Selected;
  for (const Access &A : Accesses) {
    if (InPortWindow(A)) Selected.push_back(A);
  }
  return Selected;
}

// The access lines of a text report, per image ("Image 1 of 2: ..." starts one).
std::vector<std::vector<Access>> TextAccesses(const std::string &Text) {
  static const std::regex Line(R"(^  ([RW])(8|16|32) 0x([0-9A-F]{8}) = 0x([0-9A-F]+)(?: \(x(\d+)\))?\s)");
  std::vector<std::vector<Access>> Images;
  std::istringstream In(Text);
  for (std::string Row; std::getline(In, Row);) {
    if (Row.rfind("Image ", 0) == 0) Images.emplace_back();
    std::smatch Match;
    if (!Images.empty() && std::regex_search(Row, Match, Line)) {
      Images.back().push_back({Match[1].str()[0], static_cast<unsigned>(std::stoul(Match[2])),
                               static_cast<uint32_t>(std::stoul(Match[3], nullptr, 16)),
                               static_cast<uint32_t>(std::stoul(Match[4], nullptr, 16)),
                               Match[5].matched ? std::stoull(Match[5]) : 1});
    }
  }
  return Images;
}

// What the hub holds for the six strap pads before StrapReader runs, and what the
// firmware must then do to it. Straps 1-5 are pads 12-16 of group 6 (port 0x11), strap 6
// is pad 13 of group 2 (port 0xAE); both groups have their ownership registers at 0x20,
// configuration lock at 0x60, host ownership at 0x80, GPE enable at 0x130 and pad
// configuration from 0x400 (DW0 of pad n at 0x400 + 8n, DW1 at + 4).
struct StrapBoard {
  std::array<uint32_t, 6> Dw0{};    // bit 1: the input level
  std::array<uint32_t, 6> Owner{};  // ownership slot
  std::array<bool, 6> Locked{};
  std::map<uint32_t, uint32_t> HostOwnership;  // by port
};

struct StrapPadFacts {
  uint32_t Port;
  uint32_t Pad;
};
constexpr StrapPadFacts StrapPads[6] = {{0x11, 12}, {0x11, 13}, {0x11, 14}, {0x11, 15}, {0x11, 16}, {0xAE, 13}};

uint32_t Window(uint32_t Port, uint32_t Offset) { return 0xFD000000 | Port << 16 | Offset; }

StrapBoard Levels(std::array<uint32_t, 6> High) {
  StrapBoard Board;
  for (int I = 0; I < 6; ++I) Board.Dw0[I] = High[I] << 1;
  return Board;
}

// The port-window accesses of one StrapReader pass: six pads configured as inputs
// (DW0 0x2F1 request: mode 0 and TX disabled, so DW0 bits 12:8 become 0b00001; DW1 written
// back as read; host-ownership bit set; GPE enable written back), then six pads read.
// A pad owned by another agent stops after its ownership read; a locked pad after the
// lock read.
std::vector<Access> ExpectedStrapWindow(const StrapBoard &Board) {
  std::map<uint32_t, uint32_t> Reg;
  for (const auto &[Port, Value] : Board.HostOwnership) Reg[Window(Port, 0x80)] = Value;
  for (int I = 0; I < 6; ++I) {
    const StrapPadFacts &P = StrapPads[I];
    Reg[Window(P.Port, 0x400 + 8 * P.Pad)] = Board.Dw0[I];
    Reg[Window(P.Port, 0x20 + 4 * (P.Pad / 8))] |= Board.Owner[I] << (4 * (P.Pad % 8));
    if (Board.Locked[I]) Reg[Window(P.Port, 0x60)] |= 1u << P.Pad;
  }
  std::vector<Access> Expected;
  auto Read = [&](uint32_t Address) {
    Expected.push_back(R32(Address, Reg[Address]));
    return Reg[Address];
  };
  auto Write = [&](uint32_t Address, uint32_t Value) {
    Expected.push_back(W32(Address, Value));
    Reg[Address] = Value;
  };
  for (int I = 0; I < 6; ++I) {
    const StrapPadFacts &P = StrapPads[I];
    if ((Read(Window(P.Port, 0x20 + 4 * (P.Pad / 8))) >> (4 * (P.Pad % 8))) & 3) continue;
    if ((Read(Window(P.Port, 0x60)) >> P.Pad) & 1) continue;
    uint32_t Dw0 = Window(P.Port, 0x400 + 8 * P.Pad);
    Write(Dw0, (Read(Dw0) & ~0x1F00u) | 0x100);
    Write(Dw0 + 4, Read(Dw0 + 4));
    Write(Window(P.Port, 0x80), Read(Window(P.Port, 0x80)) | 1u << P.Pad);
    Write(Window(P.Port, 0x130), Read(Window(P.Port, 0x130)));
  }
  for (int I = 0; I < 6; ++I) {
    const StrapPadFacts &P = StrapPads[I];
    if ((Read(Window(P.Port, 0x20 + 4 * (P.Pad / 8))) >> (4 * (P.Pad % 8))) & 3) continue;
    Read(Window(P.Port, 0x400 + 8 * P.Pad));
  }
  return Expected;
}

struct BoardCase {
  const char *File;
  uint16_t DeviceId;
  uint32_t ConfigBase;
  bool ServerFamily;  // the only family with a GPIO group table
  StrapBoard Straps;
  uint8_t BoardId;
};

StrapBoard ForeignOwner() {
  StrapBoard Board = Levels({1, 1, 1, 1, 0, 0});
  Board.Owner[3] = 1;  // group 6 pad 15
  return Board;
}

StrapBoard LockedPad() {
  StrapBoard Board = Levels({1, 0, 0, 0, 0, 1});
  Board.Dw0[0] = 0x40000102;  // configured earlier, input high
  Board.Locked[0] = true;
  Board.HostOwnership[0x11] = 1u << 12;
  return Board;
}

const BoardCase BoardCases[] = {
    {"server.toml", 0xA1C1, 0x80000000, true, Levels({1, 0, 1, 0, 1, 0}), 0x25},
    {"foreign-owner.toml", 0xA1C1, 0x80000000, true, ForeignOwner(), 0x07},
    {"locked-pad.toml", 0xA1C1, 0x80000000, true, LockedPad(), 0x41},
    {"segment-table.toml", 0xA242, 0xE0000000, true, Levels({0, 1, 0, 0, 1, 1}), 0x62},
    {"lowpower.toml", 0x9D46, 0x80000000, false, {}, 0x00},
    {"unrecognised.toml", 0xA250, 0x80000000, false, {}, 0x00},
};

void PrintTo(const BoardCase &Case, std::ostream *Out) { *Out << Case.File; }

class ExampleBoard : public ::testing::TestWithParam<BoardCase> {
 protected:
  static ToolResult Run(std::vector<std::string> Options) {
    Options.insert(Options.end(), {"--board", BoardPath(GetParam().File), StrapReaderPath(), PadArmPath()});
    return RunBoardsim(Options);
  }
};

TEST_P(ExampleBoard, StrapReaderThenPadArmMakeExactlyTheRequiredAccesses) {
  const BoardCase &Case = GetParam();
  ToolResult Result = Run({"--json"});
  ASSERT_EQ(Result.ExitStatus, 0) << Result.Err;
  json Report = json::parse(Result.Out);
  // A hub of no known family is valid, and said loudly; nothing else goes to standard error.
  if (Report.at("board").at("family") == "not recognised") {
    EXPECT_THAT(Result.Err, ::testing::StartsWith("boardsim: warning: board "));
    EXPECT_EQ(Report.at("board").at("warnings").size(), 1u);
  } else {
    EXPECT_EQ(Result.Err, "");
  }
  ASSERT_EQ(Report.at("images").size(), 2u);
  const json &Strap = Report["images"][0];
  const json &Arm = Report["images"][1];
  for (const json &Image : {Strap, Arm}) {
    EXPECT_TRUE(Image.at("completed").get<bool>()) << Image.dump();
    EXPECT_EQ(Image.at("statusName"), "EFI_SUCCESS");
    EXPECT_THAT(Image.at("unmodelled"), IsEmpty());
  }

  // Outside the port window, StrapReader reads only the hub's device identifier, where
  // the board decodes it.
  Access DeviceId = R16(Case.ConfigBase + 0xF8002, Case.DeviceId);
  std::vector<Access> StrapAccesses = Unfolded(FoldedAccesses(Strap));
  for (const Access &A : StrapAccesses) {
    if (!InPortWindow(A)) EXPECT_EQ(A, DeviceId);
  }
  std::vector<Access> ExpectedWindow = Case.ServerFamily ? ExpectedStrapWindow(Case.Straps) : std::vector<Access>{};
  EXPECT_EQ(Window(StrapAccesses), ExpectedWindow);

  // PadArm: the device identifier twice (table, then family), then one read-modify-write
  // of the NMI enable of group 3 on a server-family hub.
  std::vector<Access> ArmAccesses = Unfolded(FoldedAccesses(Arm));
  if (Case.ServerFamily) {
    EXPECT_THAT(ArmAccesses, ElementsAre(DeviceId, DeviceId, R32(0xFDAE0174, 0), W32(0xFDAE0174, 1)));
  } else {
    EXPECT_THAT(ArmAccesses, ElementsAre(DeviceId, DeviceId));
  }

  // The board id is read twice, written once, read once more; the store keeps it for
  // PadArm and reports it at the end.
  std::vector<std::string> BoardIdCalls;
  for (const json &Event : Strap.at("events")) {
    if (Event.at("type") == "store" && Event.at("token") == 0x7D) BoardIdCalls.push_back(Event.at("text"));
  }
  char Set[64], Get[64];
  std::snprintf(Set, sizeof Set, "Set8(0x7D, 0x%02X) -> EFI_SUCCESS", Case.BoardId);
  std::snprintf(Get, sizeof Get, "Get8(0x7D) -> 0x%02X", Case.BoardId);
  EXPECT_THAT(BoardIdCalls, ElementsAre("Get8(0x7D) -> 0x00", "Get8(0x7D) -> 0x00", Set, Get));
  EXPECT_EQ(Strap.at("boardIdAfter"), Case.BoardId);
  EXPECT_EQ(Arm.at("boardIdBefore"), Case.BoardId);
  EXPECT_EQ(Report.at("storeAfter").at("boardId"), Case.BoardId);
  EXPECT_EQ(Report.at("error"), nullptr);
}

TEST_P(ExampleBoard, TextReportShowsTheSameAccessesAsJson) {
  ToolResult Text = Run({});
  ToolResult Json = Run({"--json"});
  ASSERT_EQ(Text.ExitStatus, 0) << Text.Err;
  ASSERT_EQ(Json.ExitStatus, 0) << Json.Err;
  json Report = json::parse(Json.Out);
  std::vector<std::vector<Access>> FromText = TextAccesses(Text.Out);
  ASSERT_EQ(FromText.size(), Report.at("images").size());
  for (size_t I = 0; I < FromText.size(); ++I) {
    EXPECT_EQ(FromText[I], FoldedAccesses(Report["images"][I])) << "image " << I + 1;
    EXPECT_FALSE(FromText[I].empty());
  }
  // An identifier of 0 stays "not determined": the summary does not call it published.
  char BoardId[96];
  std::snprintf(BoardId, sizeof BoardId,
                GetParam().BoardId == 0
                    ? "board id (token 0x7D): 0x%02X (%u), not determined (StrapReader.efi stored 0)\n"
                    : "board id (token 0x7D): 0x%02X (%u), published by StrapReader.efi\n",
                GetParam().BoardId, GetParam().BoardId);
  EXPECT_THAT(Text.Out, ::testing::HasSubstr(BoardId));
}

INSTANTIATE_TEST_SUITE_P(Boards, ExampleBoard, ::testing::ValuesIn(BoardCases),
                         [](const ::testing::TestParamInfo<BoardCase> &Info) {
                           std::string Name = Info.param.File;
                           Name = Name.substr(0, Name.find('.'));
                           for (char &C : Name) {
                             if (C == '-') C = '_';
                           }
                           return Name;
                         });

json RunJson(const std::vector<std::string> &Arguments) {
  std::vector<std::string> Options = {"--json"};
  Options.insert(Options.end(), Arguments.begin(), Arguments.end());
  ToolResult Result = RunBoardsim(Options);
  EXPECT_EQ(Result.ExitStatus, 0) << Result.Err;
  return json::parse(Result.Out);
}

size_t CountAccesses(const json &Image, uint32_t Address) {
  size_t Count = 0;
  for (const Access &A : Unfolded(FoldedAccesses(Image))) Count += A.Address == Address;
  return Count;
}

// The store keeps its tokens from one image to the next: once the board id is set, a
// later StrapReader touches no pad and writes nothing.
TEST(Boardsim, StoreKeepsTheBoardIdForLaterImages) {
  json Report = RunJson({StrapReaderPath(), StrapReaderPath()});
  const json &Second = Report.at("images").at(1);
  EXPECT_EQ(Second.at("accessCount"), 0);
  std::vector<std::string> Calls;
  for (const json &Event : Second.at("events")) Calls.push_back(Event.at("text"));
  EXPECT_THAT(Calls, ElementsAre("LocatePpi(configuration store) -> EFI_SUCCESS", "Get8(0x7D) -> 0x25"));
  EXPECT_EQ(Report.at("storeAfter").at("boardId"), 0x25);

  // The same holds for an identifier the board starts with.
  std::string Board = ScratchFile("preset.toml", "[store]\nboard-id = 5\n");
  Report = RunJson({"--board", Board, StrapReaderPath()});
  EXPECT_EQ(Report["images"][0].at("accessCount"), 0);
  EXPECT_EQ(Report.at("storeAfter").at("boardId"), 5);
}

// Flash drops stores into the image unless asked otherwise; the firmware must work either
// way, and with stores kept its detection caches spare it device-identifier reads.
TEST(Boardsim, FlashIgnoresStoresUnlessDataIsWritable) {
  uint32_t DeviceId = 0x800F8002;
  json Flash = RunJson({StrapReaderPath()});
  json Writable = RunJson({"--writable-data", StrapReaderPath()});
  std::string Board =
      ScratchFile("writable.toml", "[straps]\nlevels = [1, 0, 1, 0, 1, 0]\n[flash]\nignores-stores = false\n");
  json WritableByBoard = RunJson({"--board", Board, StrapReaderPath()});

  EXPECT_TRUE(Flash.at("board").at("flashIgnoresStores").get<bool>());
  EXPECT_GT(Flash["images"][0].at("ignoredStores").get<uint64_t>(), 0u);
  for (const json *Report : {&Writable, &WritableByBoard}) {
    EXPECT_FALSE(Report->at("board").at("flashIgnoresStores").get<bool>());
    EXPECT_EQ((*Report)["images"][0].at("ignoredStores"), 0);
    EXPECT_LT(CountAccesses((*Report)["images"][0], DeviceId), CountAccesses(Flash["images"][0], DeviceId));
    EXPECT_EQ(Window(Unfolded(FoldedAccesses((*Report)["images"][0]))),
              Window(Unfolded(FoldedAccesses(Flash["images"][0]))));
    EXPECT_EQ(Report->at("storeAfter").at("boardId"), 0x25);
  }
}

TEST(Boardsim, ImagesRunAtTheirFlashAddresses) {
  // Default: one after the other from 0xFFF00000, each at the next 4 KiB boundary.
  json Report = RunJson({StrapReaderPath(), PadArmPath()});
  uint32_t First = Report["images"][0].at("flashAddress");
  uint32_t Second = Report["images"][1].at("flashAddress");
  EXPECT_EQ(First, 0xFFF00000u);
  EXPECT_EQ(Second % 0x1000, 0u);
  EXPECT_GE(Second, First + ReadBytes(StrapReaderPath()).size());
  EXPECT_LT(Second, First + ReadBytes(StrapReaderPath()).size() + 0x1000);

  // The board file names addresses by image; the command line overrides them in order.
  std::string Board = ScratchFile("flash.toml",
                                  "[straps]\nlevels = [1, 1, 0, 0, 0, 0]\n"
                                  "[flash.addresses]\n\"PadArm.efi\" = 0xFFE00000\n\"StrapReader.efi\" = 0xFFE80000\n");
  Report = RunJson({"--board", Board, "--flash-address", "0xFFC00000", PadArmPath(), StrapReaderPath()});
  EXPECT_EQ(Report["images"][0].at("flashAddress"), 0xFFC00000u);
  EXPECT_EQ(Report["images"][1].at("flashAddress"), 0xFFE80000u);
  EXPECT_EQ(Report.at("storeAfter").at("boardId"), 0x03);
}

TEST(Boardsim, ReportDecodesAddressesAndChangedBits) {
  json Report = RunJson({StrapReaderPath(), PadArmPath()});
  std::map<std::string, std::string> Decoded;  // "W32 0x..." -> where: change
  std::map<std::string, json> Located;
  for (const json &Image : Report.at("images")) {
    for (const json &Event : Image.at("events")) {
      if (Event.at("type") != "access") continue;
      char Key[48];
      std::snprintf(Key, sizeof Key, "%s 0x%08X = 0x%08X", Event.at("dir").get<std::string>().c_str(),
                    Event.at("address").get<uint32_t>(), Event.at("value").get<uint32_t>());
      Decoded[Key] = Event.at("where").get<std::string>() +
                     (Event.at("change").is_null() ? "" : ": " + Event["change"].get<std::string>()) +
                     (Event.at("decoded").is_null() ? "" : " = " + Event["decoded"].get<std::string>());
      Located[Key] = Event.at("location");
    }
  }
  // The location as fields: port, group, pad and register name, or function and offset.
  EXPECT_EQ(Located["write 0xFD110460 = 0x00000102"],
            json::parse(R"({"space": "port window", "port": 17, "group": 6, "pad": 12, "firstPad": 12, "lastPad": 12,
                            "register": "DW0", "dword": null, "function": null, "offset": 1120})"));
  EXPECT_EQ(Located["read 0x800F8002 = 0x0000A1C1"],
            json::parse(R"({"space": "configuration space", "port": null, "group": null, "pad": null, "firstPad": null,
                            "lastPad": null, "register": "device identifier", "dword": null, "function": 0, "offset": 2})"));
  // A read of a pad-bit or ownership register says which pads' bits are set or who owns them.
  EXPECT_EQ(Decoded["read 0xFD110080 = 0x00001000"], "port 0x11 group 6 HostOwnership (pads 0-23) = pad 12 set");
  EXPECT_EQ(Decoded["read 0x800F8002 = 0x0000A1C1"], "bus 0 device 31 function 0 offset 0x002 device identifier");
  EXPECT_EQ(Decoded["read 0xFD110024 = 0x00000000"],
            "port 0x11 group 6 PadOwnership dword 1 (pads 8-15) = pads 8-15 host");
  EXPECT_EQ(Decoded["write 0xFD110460 = 0x00000102"], "port 0x11 group 6 pad 12 DW0: TX disable set");
  EXPECT_EQ(Decoded["write 0xFD110464 = 0x00000000"], "port 0x11 group 6 pad 12 DW1: unchanged");
  EXPECT_EQ(Decoded["write 0xFD110080 = 0x00003000"], "port 0x11 group 6 HostOwnership (pads 0-23): pad 13 set");
  EXPECT_EQ(Decoded["write 0xFDAE0174 = 0x00000001"], "port 0xAE group 3 NmiEnable (pads 0-23): pad 0 set");
}

TEST(Boardsim, QuietReportsOnlyTheSummary) {
  ToolResult Text = RunBoardsim({"--quiet", StrapReaderPath(), PadArmPath()});
  ASSERT_EQ(Text.ExitStatus, 0) << Text.Err;
  EXPECT_THAT(TextAccesses(Text.Out), IsEmpty());
  EXPECT_THAT(Text.Out, ::testing::HasSubstr("Summary"));
  EXPECT_THAT(Text.Out, ::testing::HasSubstr("EFI_SUCCESS (0x00000000)"));
  EXPECT_THAT(Text.Out, ::testing::HasSubstr("board id (token 0x7D): 0x25 (37), published by StrapReader.efi"));

  json Report = RunJson({"--quiet", StrapReaderPath(), PadArmPath()});
  for (const json &Image : Report.at("images")) {
    EXPECT_TRUE(Image.at("events").is_null());
    EXPECT_GT(Image.at("imageInstructions").get<uint64_t>(), 0u);
    EXPECT_GT(Image.at("maxStackDepth").get<uint32_t>(), 0u);
  }
}

TEST(Boardsim, BuiltInBoardIsTheServerExample) {
  ToolResult Printed = RunBoardsim({"--print-board"});
  EXPECT_EQ(Printed.ExitStatus, 0);
  EXPECT_EQ(Printed.Out, ReadBytes(BoardPath("server.toml")));

  json BuiltIn = RunJson({StrapReaderPath(), PadArmPath()});
  json FromFile = RunJson({"--board", BoardPath("server.toml"), StrapReaderPath(), PadArmPath()});
  EXPECT_EQ(BuiltIn.at("board").at("source"), "built in");
  EXPECT_EQ(BuiltIn.at("images"), FromFile.at("images"));
}

// The board at the end on foreign-owner: straps 1-3 high, pad 15 of group 6 owned by agent
// 1. The firmware makes pads 12, 13, 14 and 16 host-owned (bits 12-14 and 16 of port
// 0x11's HostOwnership at 0x80), leaves pad 15 alone, and PadArm sets bit 0 of port 0xAE's
// NmiEnable at 0x174 (group 3 pad 0).
TEST(Boardsim, FinalStateShowsTheBoardAsItEnded) {
  json Report = RunJson({"--quiet", "--board", BoardPath("foreign-owner.toml"), StrapReaderPath(), PadArmPath()});
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> Registers;
  for (const json &Register : Report.at("finalState").at("registers")) {
    Registers[Register.at("address")] = {Register.at("before"), Register.at("after")};
  }
  EXPECT_EQ(Registers.at(0xFD110080), std::make_pair(0x00000000u, 0x00017000u));
  EXPECT_EQ(Registers.at(0xFDAE0174), std::make_pair(0x00000000u, 0x00000001u));
  EXPECT_EQ(Registers.at(0xFD110460), std::make_pair(0x00000002u, 0x00000102u));  // pad 12: TX disabled
  EXPECT_EQ(Registers.at(0xFD110024), std::make_pair(0x10000000u, 0x10000000u));  // pad 15's slot: agent 1
  EXPECT_EQ(Registers.count(0xFD110478), 0u);                                     // pad 15's DW0: never touched

  std::map<std::pair<uint32_t, uint32_t>, json> Pads;
  for (const json &Pad : Report.at("finalState").at("pads")) Pads[{Pad.at("group"), Pad.at("pad")}] = Pad;
  EXPECT_EQ(Pads.count({6, 15}), 0u);
  const json &Strap = Pads.at({6, 12});
  EXPECT_EQ(Strap.at("dw0"), 0x102);
  EXPECT_EQ(Strap.at("owner"), 0);
  EXPECT_TRUE(Strap.at("hostOwned").get<bool>());
  EXPECT_TRUE(Strap.at("nmiEnabled").is_null());  // group 6 has no NMI enable
  EXPECT_FALSE(Strap.at("configLocked").get<bool>());
  // DW0 0x00000102: input (bit 1) and TX disable (bit 8) set, every other field 0.
  EXPECT_EQ(Strap.at("configuration"), json({{"txState", 0},
                                             {"input", 1},
                                             {"txDisable", 1},
                                             {"rxDisable", 0},
                                             {"mode", 0},
                                             {"interruptRouting", 0},
                                             {"rxInvert", 0},
                                             {"rxEvent", 0},
                                             {"rxOverride", 0},
                                             {"resetConfig", 0},
                                             {"termination", 0},
                                             {"tolerance", 0}}));
  EXPECT_TRUE(Pads.at({3, 0}).at("nmiEnabled").get<bool>());

  ToolResult Text = RunBoardsim({"--board", BoardPath("foreign-owner.toml"), StrapReaderPath(), PadArmPath()});
  EXPECT_THAT(
      Text.Out,
      ::testing::HasSubstr(
          "  0xFD110080  0x00000000 -> 0x00017000    port 0x11 group 6 HostOwnership (pads 0-23)  (changed)\n"));
  EXPECT_THAT(Text.Out,
              ::testing::HasSubstr("owner host, host-owned yes, GPE enable no, NMI enable none in this group, "
                                   "configuration lock no, output lock no\n"));
}

// Filters narrow the events shown, never the counts: each filtered report keeps every
// image's access and store-call counts, and shows only events that pass the filter.
struct FilterCase {
  const char *Name;
  std::vector<std::string> Options;
  std::function<bool(const json &Event)> Passes;
  // --pad also hides other pads' read-modify-writes of a shared register (see
  // Filter.PadHidesOtherPadsUpdates): it shows a subset of what passes.
  bool Subset = false;
};

// Group 6 pad 15 is bit 15 of the 1-bit registers' first dword, slot 7 of ownership dword 1
// (0x24) and DW0/DW1 at 0x478/0x47C of port 0x11.
bool ReachesGroup6Pad15(const json &Event) {
  if (Event.at("type") != "access") return false;
  const json &Where = Event.at("location");
  return Where.at("port") == 0x11 && Where.at("group") == 6 && Where.at("firstPad").get<uint32_t>() <= 15 &&
         Where.at("lastPad").get<uint32_t>() >= 15;
}

const FilterCase FilterCases[] = {
    {"Pad", {"--pad", "6:15"}, ReachesGroup6Pad15, true},
    {"PadId", {"--pad", "0x0106000F"}, ReachesGroup6Pad15, true},
    {"Group",
     {"--group", "3"},
     [](const json &Event) {
       return Event.at("type") == "access" && Event.at("address") == 0xFDAE0174;  // group 3's one register touched
     }},
    // Writes to the bus, and the store's one write, Set8 of the identifier.
    {"Writes",
     {"--writes"},
     [](const json &Event) {
       return Event.at("type") == "access" ? Event.at("dir") == "write" : Event.at("op") == "Set8";
     }},
    {"HideDetection",
     {"--hide-detection"},
     [](const json &Event) {
       return Event.at("type") == "access" ? Event.at("address") != 0x800F8002
                                           : Event.at("token") != 0x06 && Event.at("token") != 0x05;
     }},
};

void PrintTo(const FilterCase &Case, std::ostream *Out) { *Out << Case.Name; }

class Filter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(Filter, ShowsOnlyWhatPassesAndCountsEverything) {
  std::vector<std::string> Base = {"--board", BoardPath("foreign-owner.toml"), StrapReaderPath(), PadArmPath()};
  json All = RunJson(Base);
  std::vector<std::string> Filtered = GetParam().Options;
  Filtered.insert(Filtered.end(), Base.begin(), Base.end());
  json Some = RunJson(Filtered);
  size_t Shown = 0;
  for (size_t I = 0; I < All.at("images").size(); ++I) {
    const json &Full = All["images"][I], &Part = Some["images"][I];
    EXPECT_EQ(Part.at("accessCount"), Full.at("accessCount"));
    EXPECT_EQ(Part.at("storeCallCount"), Full.at("storeCallCount"));
    // A LocatePpi that finds the store goes with the call it serves: counted with it.
    auto Locate = [](const json &Event) { return Event.at("type") == "store" && Event.at("op") == "LocatePpi"; };
    size_t Passing = 0, Kept = 0;
    for (const json &Event : Full.at("events")) Passing += !Locate(Event) && GetParam().Passes(Event) ? 1 : 0;
    for (const json &Event : Part.at("events")) {
      if (Locate(Event)) continue;
      ++Kept;
      EXPECT_TRUE(GetParam().Passes(Event)) << Event.dump();
    }
    if (GetParam().Subset) {
      EXPECT_LE(Kept, Passing) << "image " << I + 1;
    } else {
      EXPECT_EQ(Kept, Passing) << "image " << I + 1;
    }
    Shown += Part.at("events").size();
  }
  EXPECT_GT(Shown, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, Filter, ::testing::ValuesIn(FilterCases),
                         [](const ::testing::TestParamInfo<FilterCase> &Info) { return Info.param.Name; });

}  // namespace

namespace {

// The summary's device-identifier reads, in each of the three forms. locked-pad with its
// data in flash: StrapReader detects the hub 36 times (the caches never stick), PadArm twice.
TEST(Summary, CountsTheDeviceIdentifierReads) {
  std::vector<std::string> Arguments = {"--quiet", "--board", BoardPath("locked-pad.toml"), StrapReaderPath(),
                                        PadArmPath()};
  std::string Text = RunBoardsim(Arguments).Out;
  EXPECT_THAT(Text, HasSubstr("  store calls  device-id reads  store tokens"));
  EXPECT_THAT(Text, ::testing::ContainsRegex("\n  1  StrapReader.efi [^\n]* 80           36               0x"));
  Arguments.insert(Arguments.begin(), "--json");
  json Images = json::parse(RunBoardsim(Arguments).Out).at("images");
  EXPECT_EQ(Images.at(0).at("deviceIdReads"), 36);
  EXPECT_EQ(Images.at(1).at("deviceIdReads"), 2);
  std::string Page = ScratchDirectory() + "/reads.html";
  Arguments.insert(Arguments.begin(), {"--html", Page});
  EXPECT_EQ(RunBoardsim(Arguments).ExitStatus, 0);
  EXPECT_THAT(ReadBytes(Page), ::testing::HasSubstr("<th>device-id reads</th>"));
}

}  // namespace

namespace {

// A filtered trace says so, above the images and in each one, since the counts under it
// cover every event; an unfiltered one says nothing of the kind.
TEST(Summary, AFilteredTraceSaysItIsFiltered) {
  std::string Filtered = RunBoardsim({"--pad", "6:16", "--writes", StrapReaderPath(), PadArmPath()}).Out;
  EXPECT_THAT(Filtered,
              HasSubstr("\nFILTERED (--pad 6:16 --writes): each image shows only the events the filter keeps"));
  EXPECT_THAT(Filtered,
              ::testing::ContainsRegex(
                  "\nImage 1 of 2: [^\n]*\n  store tokens: [^\n]*\n  filtered: 3 of its [0-9]+ lines shown\n"));
  std::string Plain = RunBoardsim({StrapReaderPath(), PadArmPath()}).Out;
  EXPECT_THAT(Plain, ::testing::Not(HasSubstr("FILTERED")));
  EXPECT_THAT(Plain, ::testing::Not(HasSubstr("filtered:")));
}

}  // namespace
