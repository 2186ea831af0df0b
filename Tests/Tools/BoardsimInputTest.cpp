// boardsim on bad input: every kind gives one error line on stderr and its own exit
// status, and never a half-written report. Input errors write nothing on stdout; a run
// that an image ends (fault, unmodelled access) writes the whole report of what ran.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "BoardFile.h"
#include "Expectations.h"
#include "ModuleName.h"
#include "JsonSchema.h"
#include "BoardSetup.h"
#include "ConfigStore.h"
#include "HubModel.h"
#include "Repeat.h"
#include "SyntheticImage.h"
#include "ToolRunner.h"

using nlohmann::json;
using ::testing::HasSubstr;

namespace {

// The memory one run of boardsim may use under the default limits (see docs/robustness.md).
constexpr long MemoryBoundKilobytes = 256 * 1024;

// PE header fields of the built images, to patch them into bad ones.
uint32_t PeOffset(const std::string &Bytes) {
  uint32_t Offset = 0;
  std::memcpy(&Offset, Bytes.data() + 0x3C, 4);
  return Offset;
}
constexpr uint32_t MachineField = 4;      // from "PE\0\0"
constexpr uint32_t OptionalHeader = 24;   // from "PE\0\0"
constexpr uint32_t EntryPointField = 16;  // in the optional header
constexpr uint32_t FileAlignmentField = 36;
constexpr uint32_t SubsystemField = 68;

std::string PatchedImage(const std::string &Name, uint32_t FromPe, uint32_t Value, int Width) {
  std::string Bytes = ReadBytes(StrapReaderPath());
  uint32_t Offset = PeOffset(Bytes) + FromPe;
  std::memcpy(Bytes.data() + Offset, &Value, Width);
  return ScratchFile(Name, Bytes);
}

// StrapReader whose entry point starts with ud2, an invalid instruction.
std::string FaultingImage() {
  std::string Bytes = ReadBytes(StrapReaderPath());
  uint32_t Entry = 0;
  std::memcpy(&Entry, Bytes.data() + PeOffset(Bytes) + OptionalHeader + EntryPointField, 4);
  Bytes[Entry] = '\x0F';  // the file is the memory image: the RVA is the file offset
  Bytes[Entry + 1] = '\x0B';
  return ScratchFile("Faulting.efi", Bytes);
}

std::string Board(const std::string &Name, const std::string &Text) { return ScratchFile(Name, Text); }

// The relocation entries that patch [From, From + Size) made padding (type ABSOLUTE), so
// that a rebase leaves code written there as it is. The file is the memory image.
void DropRelocationsIn(std::string &Bytes, uint32_t From, uint32_t Size) {
  constexpr uint32_t BaseRelocDirectory = 96 + 5 * 8;  // in the optional header
  uint32_t Table = 0, TableSize = 0;
  std::memcpy(&Table, Bytes.data() + PeOffset(Bytes) + OptionalHeader + BaseRelocDirectory, 4);
  std::memcpy(&TableSize, Bytes.data() + PeOffset(Bytes) + OptionalHeader + BaseRelocDirectory + 4, 4);
  for (uint32_t Block = Table; Block + 8 <= Table + TableSize;) {
    uint32_t Page = 0, BlockSize = 0;
    std::memcpy(&Page, Bytes.data() + Block, 4);
    std::memcpy(&BlockSize, Bytes.data() + Block + 4, 4);
    if (BlockSize < 8) break;
    for (uint32_t Entry = Block + 8; Entry + 2 <= Block + BlockSize; Entry += 2) {
      uint16_t Word = 0;
      std::memcpy(&Word, Bytes.data() + Entry, 2);
      uint32_t Target = Page + (Word & 0x0FFF);
      if ((Word >> 12) != 0 && Target + 4 > From && Target < From + Size) std::memset(Bytes.data() + Entry, 0, 2);
    }
    Block += BlockSize;
  }
}

// StrapReader with its entry point's first bytes replaced (and no relocation into them).
std::string EntryPatchedImage(const std::string &Name, const std::string &Code) {
  std::string Bytes = ReadBytes(StrapReaderPath());
  uint32_t Entry = 0;
  std::memcpy(&Entry, Bytes.data() + PeOffset(Bytes) + OptionalHeader + EntryPointField, 4);
  Bytes.replace(Entry, Code.size(), Code);
  DropRelocationsIn(Bytes, Entry, static_cast<uint32_t>(Code.size()));
  return ScratchFile(Name, Bytes);
}

// StrapReader whose entry point makes one read the board does not model, then runs into
// ud2: the board stops it after the read, so the ud2 never runs.
std::string UnmodelledReadImage(const std::string &Read) {
  return EntryPatchedImage("Unmodelled.efi", Read + "\x0F\x0B");
}
// mov eax, [0xFDAF0000]: port 0xAF offset 0, no GPIO register.
const std::string ReadOfNoRegister("\xA1\x00\x00\xAF\xFD", 5);
// mov ax, [0xE00F8002]: the device identifier, were configuration space at 0xE0000000.
const std::string ReadOfOtherBase("\x66\xA1\x02\x80\x0F\xE0", 6);

// StrapReader whose entry reads group 6's pad configuration dwords one after another:
// mov edi, 0xFD110400; again: mov eax, [edi]; add edi, 4; jmp again. Every read is one the
// board models, until the access limit stops it.
std::string RegisterWalkImage() {
  return EntryPatchedImage("RegisterWalk.efi", std::string("\xBF\x00\x04\x11\xFD\x8B\x07\x83\xC7\x04\xEB\xF9", 12));
}

// StrapReader whose entry reads one new address after another: xor edi, edi; again: mov
// eax, [edi]; add edi, 4; jmp again. A relocation changed by one byte does the same when
// the rebase lands in a loop's instruction instead of its pointer; before the access limit
// every access was kept and such a run took gigabytes.
std::string LoopingImage() {
  return EntryPatchedImage("Looping.efi", std::string("\x31\xFF\x8B\x07\x83\xC7\x04\xEB\xF9", 9));
}

// StrapReader whose entry writes one address the hub does not model, forever: again: mov
// [0], eax; jmp again. Every write broke a rule, and every report was kept.
std::string RepeatingImage() {
  return EntryPatchedImage("Repeating.efi", std::string("\xA3\x00\x00\x00\x00\xEB\xF9", 7));
}

std::string Fifo(const std::string &Name) {
  std::string Path = ScratchFile(Name, "");
  std::remove(Path.c_str());
  mkfifo(Path.c_str(), 0600);
  return Path;
}

struct InputCase {
  const char *Name;
  std::function<std::vector<std::string>()> Arguments;
  int ExitStatus;
  std::vector<std::string> Message;  // parts of the error line
};

const InputCase InputCases[] = {
    {"UnknownOption",
     [] {
       return std::vector<std::string>{"--frobnicate", PadArmPath()};
     },
     2,
     {"--frobnicate"}},
    {"NoImage", [] { return std::vector<std::string>{}; }, 2, {"no image"}},
    {"BadFlashAddress",
     [] {
       return std::vector<std::string>{"--flash-address", "0xFFG00000", PadArmPath()};
     },
     2,
     {"--flash-address 0xFFG00000"}},
    {"MoreFlashAddressesThanImages",
     [] {
       return std::vector<std::string>{"--flash-address", "0xFFE00000", "--flash-address", "0xFFF00000", PadArmPath()};
     },
     2,
     {"2 --flash-address options for 1 image: give at most one per image"}},
    {"BadInstructionLimit",
     [] {
       return std::vector<std::string>{"--instruction-limit", "0", PadArmPath()};
     },
     2,
     {"--instruction-limit"}},
    {"MissingImage",
     [] { return std::vector<std::string>{"/nonexistent/Missing.efi"}; },
     3,
     {"cannot read image /nonexistent/Missing.efi", "No such file"}},
    {"ImageIsDirectory", [] { return std::vector<std::string>{"/tmp"}; }, 3, {"cannot read image /tmp", "directory"}},
    {"MissingBoardFile",
     [] {
       return std::vector<std::string>{"--board", "/nonexistent/board.toml", PadArmPath()};
     },
     3,
     {"cannot read board file /nonexistent/board.toml"}},
    {"LaterImageMissing",
     [] {
       return std::vector<std::string>{StrapReaderPath(), "/nonexistent/Later.efi"};
     },
     3,
     {"/nonexistent/Later.efi"}},
    // Paths that are not regular files, or too large, or fail to read: never read without
    // end, never block, never taken for an empty file.
    {"BoardIsDevZero",
     [] {
       return std::vector<std::string>{"--board", "/dev/zero", PadArmPath()};
     },
     3,
     {"cannot read board file /dev/zero", "not a regular file"}},
    {"ImageIsDevZero",
     [] { return std::vector<std::string>{"/dev/zero"}; },
     3,
     {"cannot read image /dev/zero", "not a regular file"}},
    {"BoardIsFifo",
     [] {
       return std::vector<std::string>{"--board", Fifo("board.fifo"), PadArmPath()};
     },
     3,
     {"board.fifo", "not a regular file"}},
    {"ImageIsFifo",
     [] { return std::vector<std::string>{Fifo("image.fifo")}; },
     3,
     {"image.fifo", "not a regular file"}},
    {"BoardIsProcSelfMem",
     [] {
       return std::vector<std::string>{"--board", "/proc/self/mem", PadArmPath()};
     },
     3,
     {"cannot read board file /proc/self/mem", "read error"}},
    {"ImageIsProcSelfMem",
     [] { return std::vector<std::string>{"/proc/self/mem"}; },
     3,
     {"cannot read image /proc/self/mem", "read error"}},
    {"BoardTooLarge",
     [] {
       return std::vector<std::string>{"--board", Board("large.toml", "# " + std::string(4 << 20, 'x') + "\n"),
                                       PadArmPath()};
     },
     3,
     {"large.toml", "larger than 4194304 bytes"}},
    {"ImageTooLarge",
     [] {
       return std::vector<std::string>{ScratchFile("Large.efi", ReadBytes(PadArmPath()) + std::string(1 << 20, '\0'))};
     },
     3,
     {"Large.efi", "larger than 1048576 bytes"}},
    {"BadAccessLimit",
     [] {
       return std::vector<std::string>{"--access-limit", "0", PadArmPath()};
     },
     2,
     {"--access-limit"}},
    {"TextFileAsImage", [] { return std::vector<std::string>{BoardPath("server.toml")}; }, 5, {"is not a PE32 image"}},
    {"TruncatedImage",
     [] { return std::vector<std::string>{ScratchFile("Truncated.efi", ReadBytes(StrapReaderPath()).substr(0, 200))}; },
     5,
     {"Truncated.efi is not a PE32 image"}},
    {"NotIa32",
     [] { return std::vector<std::string>{PatchedImage("X64.efi", MachineField, 0x8664, 2)}; },
     5,
     {"X64.efi is not a PE32 image for IA32: machine 0x8664 is not IA32 (0x14C)"}},
    {"WrongSubsystem",
     [] { return std::vector<std::string>{PatchedImage("Application.efi", OptionalHeader + SubsystemField, 10, 2)}; },
     6,
     {"Application.efi: subsystem 10 is not an EFI boot-service driver (11)"}},
    {"LayoutCannotRunInPlace",
     [] { return std::vector<std::string>{PatchedImage("Aligned.efi", OptionalHeader + FileAlignmentField, 0x10, 4)}; },
     7,
     {"Aligned.efi cannot run in place", "alignment"}},
    {"UnalignedFlashAddress",
     [] {
       return std::vector<std::string>{"--flash-address", "0xFFF00800", PadArmPath()};
     },
     7,
     {"not 4 KiB aligned"}},
    {"FlashAddressInPortWindow",
     [] {
       return std::vector<std::string>{"--flash-address", "0xFD000000", PadArmPath()};
     },
     7,
     {"port window"}},
    {"BoardSyntaxError",
     [] {
       return std::vector<std::string>{"--board", Board("syntax.toml", "[hub]\ndevice-id = 0xA1C1\n[store\n"),
                                       PadArmPath()};
     },
     4,
     {"syntax.toml, line 3"}},
    // A table that puts the hub where the emulator keeps its RAM would read RAM, not the hub.
    {"BoardHubInEmulatorRam",
     [] {
       return std::vector<std::string>{"--board", Board("ram.toml", "[store.segment-table]\nbases = [0x10000000]\n"),
                                       PadArmPath()};
     },
     4,
     {"ram.toml", "overlap the emulator's RAM"}},
    {"ImagesOverlap",
     [] {
       return std::vector<std::string>{"--flash-address", "0xFFF00000",      "--flash-address",
                                       "0xFFF00000",      StrapReaderPath(), PadArmPath()};
     },
     7,
     {"PadArm.efi cannot run in place: its flash range 0xFFF00000-", "overlaps", "StrapReader.efi at 0xFFF00000-"}},
    {"PadOutsideItsGroup",
     [] {
       return std::vector<std::string>{"--group", "3", "--pad", "6:15", PadArmPath()};
     },
     2,
     {"--pad 6:15 is no pad", "of a group it belongs to"}},
    {"BoardFlashAddressOfNoImage",
     [] {
       return std::vector<std::string>{
           "--board", Board("names.toml", "[flash.addresses]\n\"PadArm.ef\" = 0xFFF80000\n"), PadArmPath()};
     },
     4,
     {"names.toml", "\"PadArm.ef\"", "none of the images given"}},
};

void PrintTo(const InputCase &Case, std::ostream *Out) { *Out << Case.Name; }

class BadInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(BadInput, GivesOneErrorLineItsExitStatusAndNoReport) {
  const InputCase &Case = GetParam();
  ToolResult Result = RunBoardsim(Case.Arguments());
  EXPECT_EQ(Result.ExitStatus, Case.ExitStatus) << Result.Err;
  EXPECT_EQ(Result.Out, "");
  ASSERT_FALSE(Result.Err.empty());
  EXPECT_EQ(Result.Err.find('\n'), Result.Err.size() - 1) << Result.Err;
  EXPECT_EQ(Result.Err.rfind("boardsim: ", 0), 0u) << Result.Err;
  for (const std::string &Part : Case.Message) EXPECT_THAT(Result.Err, HasSubstr(Part));
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInput, ::testing::ValuesIn(InputCases),
                         [](const ::testing::TestParamInfo<InputCase> &Info) { return Info.param.Name; });

// Board files refused, on the reader and the set-up themselves (the tool gives each as
// exit status 4 with the file, the line and this problem; the end-to-end rows above hold
// that): the line of the problem (0 for the set-up's, which have none) and its words.
struct BoardRefusalCase {
  const char *Name;
  std::string Text;
  uint32_t Line;
  std::vector<std::string> Message;
};

const BoardRefusalCase BoardRefusalCases[] = {
    {"UnknownKey", "[hub]\ndevice-id = 0xA1C1\ndevcie-id = 1\n", 3, {"unknown key 'devcie-id' in [hub]"}},
    {"UnknownTable", "name = \"x\"\n\n[straps]\nlevels = [0,0,0,0,0,0]\n[pads]\n", 5, {"unknown key 'pads'"}},
    {"WrongType", "[hub]\ndevice-id = \"A1C1\"\n", 2, {"device-id must be an integer"}},
    {"ValueOutOfRange", "[store]\nboard-id = 256\n", 2, {"board-id", "256"}},
    {"PadOutOfRange", "[[pad]]\ngroup = 4\npad = 13\ninput = 1\n", 3, {"group 4 has no pad 13"}},
    {"StrapLevels", "[straps]\nlevels = [1, 0, 2, 0, 0, 0]\n", 2, {"level, 0 or 1"}},
    {"UnknownRegister", "[[register]]\ngroup = 3\nregister = \"NmiEnabel\"\nvalue = 1\n", 3, {"'NmiEnabel'"}},
    {"RegisterTheGroupLacks",
     "[[register]]\ngroup = 0\nregister = \"NmiEnable\"\nvalue = 1\n",
     3,
     {"group 0 has no NmiEnable"}},
    {"SidebandBusy", "[sideband]\nhidden = true\nbusy-after = \"never\"\n", 3, {"busy-after"}},
    // 62 KB of one dotted key overflowed the parser's stack.
    {"DeeplyDottedKey", "name = \"x\"\n" + Repeat("a.", 31000) + "a = 1\n", 2, {"nest deeper than 16 levels"}},
    {"DeeplyDottedHeader", "[" + Repeat("a.", 31000) + "a]\n", 1, {"nest deeper than 16 levels"}},
    {"AddressNotARegister", "[[register]]\naddress = 0xFDAE0190\nvalue = 1\n", 2, {"0xFDAE0190"}},
    // Boards asking for a configuration base the firmware's rule cannot give: the hub
    // would decode where the firmware never looks.
    {"ConfigBaseContradictsTables",
     "[hub]\nconfig-base = 0x80000000\n[store.segment-table]\nbases = [0xE0000000]\n",
     0,
     {"config-base 0x80000000 contradicts", "resolves 0xE0000000"}},
    {"ExpectUnknownOutcome",
     "[expect.image.\"PadArm.efi\"]\noutcome = \"returned\"\n",
     2,
     {"\"returned\"", "\"completed\""}},
    {"ExpectStatusOfAFault", "[expect.image.\"PadArm.efi\"]\noutcome = \"trap stub\"\nstatus = 0\n", 3, {"status"}},
    // A pad named by its 32-bit identifier: bits 31:24 the family (1, server), 23:16 the
    // group, 15:0 the pad.
    {"IdWithAGroup", "[[pad]]\nid = 0x0106000C\ngroup = 6\ninput = 1\n", 2, {"names the pad; leave out group and pad"}},
    {"IdOfAnotherFamily", "[[pad]]\nid = 0x0206000C\ninput = 1\n", 2, {"0x206000C is no server-family pad"}},
    {"IdOfGroup17", "[[pad]]\nid = 0x01110000\ninput = 1\n", 2, {"group 17 does not exist (groups 0-12)"}},
    {"Group13", "[[pad]]\ngroup = 13\npad = 0\ninput = 1\n", 2, {"group 13 does not exist (groups 0-12)"}},
    {"PerPadRegisterWithoutItsPad",
     "[[register]]\ngroup = 6\nregister = \"DW0\"\nvalue = 1\n",
     1,
     {"needs a pad (or an id)"}},
    {"UnalignedRegisterAddress",
     "[[register]]\naddress = 0xFD110402\nvalue = 1\n",
     2,
     {"0xFD110402 is not a GPIO register dword"}},
    {"NegativeSegmentBase", "[store.segment-table]\nbases = [-1]\n", 2, {"entries must be non-negative integers"}},
    {"SevenStrapLevels", "[straps]\nlevels = [0, 0, 0, 0, 0, 0, 0]\n", 2, {"must list the levels of the six straps"}},
    {"NmiEnableOfAGroupWithoutOne",
     "[[pad]]\ngroup = 0\npad = 0\nnmi-enable = true\n",
     4,
     {"group 0 has no NmiEnable register"}},
    {"FlashAddressOn256Bytes",
     "[flash.addresses]\n\"PadArm.efi\" = 0xFFF00100\n",
     2,
     {"0xFFF00100 must be 4 KiB aligned"}},
    {"FlashAddressOfOneModuleTwice",
     "[flash.addresses]\n\"PadArm\" = 0xFFF00000\n\"PadArm.efi\" = 0xFFF80000\n",
     3,
     {"names module PadArm again (as \"PadArm\")"}},
    {"ExpectedValueOutsideItsMask",
     "[[expect.register]]\naddress = 0xFD110400\nvalue = 3\nmask = 1\n",
     3,
     {"value has bits outside its mask"}},
};

void PrintTo(const BoardRefusalCase &Case, std::ostream *Out) { *Out << Case.Name; }

class BoardFileRefusal : public ::testing::TestWithParam<BoardRefusalCase> {};

TEST_P(BoardFileRefusal, NamesTheLineAndTheProblem) {
  const BoardRefusalCase &Case = GetParam();
  std::string Problem;
  if (Common::Result<BoardFiles::BoardDescription> Parsed = BoardFiles::ParseBoardFile(Case.Text, "refused.toml")) {
    Board::HubModel Hub;
    Board::ConfigStore Store;
    Problem = Simulation::SetUpBoard(*Parsed, Hub, Store);
    ASSERT_FALSE(Problem.empty()) << "the board was taken";
    EXPECT_EQ(Case.Line, 0u) << "refused by the set-up, which names no line: " << Problem;
  } else {
    Problem = Parsed.Error.Message;
    EXPECT_EQ(Parsed.Error.Kind, Common::ErrorKind::BadBoardFile);
    std::string Where = Case.Line != 0 ? "refused.toml, line " + std::to_string(Case.Line) + ": " : "refused.toml: ";
    EXPECT_EQ(Problem.substr(0, Where.size()), Where) << Problem;
  }
  for (const std::string &Part : Case.Message) EXPECT_THAT(Problem, HasSubstr(Part));
}

INSTANTIATE_TEST_SUITE_P(Cases, BoardFileRefusal, ::testing::ValuesIn(BoardRefusalCases),
                         [](const ::testing::TestParamInfo<BoardRefusalCase> &Info) { return Info.param.Name; });

// A module's name is its file name without ".efi" (any case), unless nothing would be left;
// a board's totals are looked up by the data mode they state.
TEST(BoardFileNames, ModuleStemsAndTotalsByDataMode) {
  const std::pair<const char *, const char *> Stems[] = {{"PadArm.efi", "PadArm"}, {"PadArm.EFI", "PadArm"},
                                                         {"PadArm", "PadArm"},     {".efi", ".efi"},
                                                         {"x.efi", "x"},           {"efi", "efi"}};
  for (const auto &[Name, Stem] : Stems) EXPECT_EQ(BoardFiles::ModuleStem(Name), Stem) << Name;

  Common::Result<BoardFiles::BoardDescription> Board =
      BoardFiles::ParseBoardFile("[expect.image.\"PadArm\"]\naccesses = 4\n", "flash-only.toml");
  ASSERT_TRUE(Board) << Board.Error.Message;
  EXPECT_NE(BoardFiles::ImageTotals(Board->Expect, "PadArm.efi", true), nullptr);
  EXPECT_EQ(BoardFiles::ImageTotals(Board->Expect, "PadArm.efi", false), nullptr)
      << "it states no writable-data totals";
}

// Every bounded key of a board file at both edges, on the parser itself: its largest
// value is taken as written, one more is refused on its line, never truncated (a status of
// 0x100000000 read as 0, EFI_SUCCESS, would pass a board that expects a failure). The
// limits are the keys' own, written out here as the independent copy: a 16-bit device
// identifier, an 8-bit board identifier and exit status, 32-bit registers, masks,
// statuses and lengths, a 4-bit ownership slot, a 2-bit response code.
struct KeyBoundCase {
  const char *Name;
  std::string Table;  // the text before the key
  std::string Key;
  uint64_t Max;
  std::function<uint64_t(const BoardFiles::BoardDescription &)> Read;  // the value as taken
  uint32_t Line;                                                       // of the key
};

const KeyBoundCase KeyBoundCases[] = {
    {"DeviceId", "[hub]\n", "device-id", 0xFFFF, [](const auto &B) { return B.DeviceId; }, 2},
    {"BoardId", "[store]\n", "board-id", 0xFF, [](const auto &B) { return B.BoardId; }, 2},
    {"SegmentTableLength", "[store.segment-table]\nbases = [0xE0000000]\n", "length", 0xFFFFFFFF,
     [](const auto &B) { return *B.SegmentTable.Length; }, 3},
    {"PadDw0", "[[pad]]\ngroup = 6\npad = 12\n", "dw0", 0xFFFFFFFF, [](const auto &B) { return *B.Pads.at(0).Dw0; }, 4},
    {"PadDw1", "[[pad]]\ngroup = 6\npad = 12\n", "dw1", 0xFFFFFFFF, [](const auto &B) { return *B.Pads.at(0).Dw1; }, 4},
    {"PadOwner", "[[pad]]\ngroup = 6\npad = 12\n", "owner", 0xF, [](const auto &B) { return *B.Pads.at(0).Owner; }, 4},
    {"RegisterValue", "[[register]]\naddress = 0xFD110400\n", "value", 0xFFFFFFFF,
     [](const auto &B) { return B.Registers.at(0).Value; }, 3},
    {"SidebandResponse", "[sideband]\n", "response", 3, [](const auto &B) { return B.Sideband.Response; }, 2},
    {"ExpectBoardId", "[expect]\n", "board-id", 0xFF, [](const auto &B) { return *B.Expect.BoardId; }, 2},
    {"ExpectExitStatus", "[expect]\n", "exit-status", 255, [](const auto &B) { return B.Expect.ExitStatus; }, 2},
    {"ExpectStatus", "[expect.image.\"PadArm.efi\"]\n", "status", 0xFFFFFFFF,
     [](const auto &B) { return *B.Expect.Images.at(0).Status; }, 2},
    {"ExpectRegisterValue", "[[expect.register]]\naddress = 0xFD110400\n", "value", 0xFFFFFFFF,
     [](const auto &B) { return B.Expect.Registers.at(0).Value; }, 3},
    // An explicit full mask is the default's meaning, all 32 bits compared.
    {"ExpectRegisterMask", "[[expect.register]]\naddress = 0xFD110400\nvalue = 0\n", "mask", 0xFFFFFFFF,
     [](const auto &B) { return B.Expect.Registers.at(0).Mask; }, 4},
};

void PrintTo(const KeyBoundCase &Case, std::ostream *Out) { *Out << Case.Name; }

class BoardFileKeyBound : public ::testing::TestWithParam<KeyBoundCase> {};

TEST_P(BoardFileKeyBound, TakesTheMaximumAndRefusesOneMore) {
  const KeyBoundCase &Case = GetParam();
  char Max[32], Over[32];
  std::snprintf(Max, sizeof Max, "0x%llX", static_cast<unsigned long long>(Case.Max));
  std::snprintf(Over, sizeof Over, "0x%llX", static_cast<unsigned long long>(Case.Max + 1));

  Common::Result<BoardFiles::BoardDescription> Board =
      BoardFiles::ParseBoardFile(Case.Table + Case.Key + " = " + Max + "\n", "bound.toml");
  ASSERT_TRUE(Board) << Board.Error.Message;
  EXPECT_EQ(Case.Read(*Board), Case.Max);

  Common::Result<BoardFiles::BoardDescription> Refused =
      BoardFiles::ParseBoardFile(Case.Table + Case.Key + " = " + Over + "\n", "bound.toml");
  ASSERT_FALSE(Refused);
  const std::string &Message = Refused.Error.Message;
  EXPECT_THAT(Message, ::testing::StartsWith("bound.toml, line " + std::to_string(Case.Line) + ": "));
  EXPECT_THAT(Message, HasSubstr(Case.Key));
  EXPECT_THAT(Message, ::testing::AnyOf(HasSubstr(std::to_string(Case.Max + 1)), HasSubstr(Over)));
}

INSTANTIATE_TEST_SUITE_P(Keys, BoardFileKeyBound, ::testing::ValuesIn(KeyBoundCases),
                         [](const ::testing::TestParamInfo<KeyBoundCase> &Info) { return Info.param.Name; });

// A run that an image ends: the report of what ran (complete, valid JSON), the error line,
// and the images after it not run.
struct RunErrorCase {
  const char *Name;
  std::function<std::vector<std::string>()> Arguments;
  int ExitStatus;
  std::vector<std::string> Message;
};

const RunErrorCase RunErrorCases[] = {
    {"InvalidInstruction",
     [] {
       return std::vector<std::string>{FaultingImage(), PadArmPath()};
     },
     8,
     {"Faulting.efi", "invalid instruction", "EIP 0xFFF0"}},
    {"AccessTheBoardDoesNotModel",
     [] {
       return std::vector<std::string>{UnmodelledReadImage(ReadOfNoRegister), PadArmPath()};
     },
     9,
     {"Unmodelled.efi", "R32 0xFDAF0000", "the image stopped there", "no board setting models it"}},
    {"AccessAnotherBaseWouldModel",
     [] {
       return std::vector<std::string>{UnmodelledReadImage(ReadOfOtherBase), PadArmPath()};
     },
     9,
     {"R16 0xE00F8002",
      "a board whose configuration space lies at 0xE0000000 ([store.segment-table] bases = "
      "[0xE0000000]) would model it"}},
    {"InstructionLimit",
     [] {
       return std::vector<std::string>{"--instruction-limit", "50", StrapReaderPath(), PadArmPath()};
     },
     8,
     {"StrapReader.efi", "instruction limit reached"}},
    {"ForbiddenInstruction",
     [] {
       return std::vector<std::string>{EntryPatchedImage("Wrmsr.efi", "\x0F\x30"), PadArmPath()};
     },
     8,
     {"Wrmsr.efi", "forbidden instruction", "wrmsr at 0xFFF0"}},
    // The access limit counts accesses the board models (an unmodelled one ends the image
    // at once): a walk over group 6's pad configuration dwords, stopped at the tenth.
    {"AccessLimit",
     [] {
       return std::vector<std::string>{"--access-limit", "10", RegisterWalkImage(), PadArmPath()};
     },
     8,
     {"RegisterWalk.efi", "access limit reached", "stopped after 10 distinct accesses"}},
};

void PrintTo(const RunErrorCase &Case, std::ostream *Out) { *Out << Case.Name; }

class RunError : public ::testing::TestWithParam<RunErrorCase> {};

TEST_P(RunError, ReportsWhatRanThenOneErrorLine) {
  const RunErrorCase &Case = GetParam();
  std::vector<std::string> Arguments = Case.Arguments();
  ToolResult Text = RunBoardsim(Arguments);
  Arguments.insert(Arguments.begin(), "--json");
  ToolResult Json = RunBoardsim(Arguments);

  for (const ToolResult *Result : {&Text, &Json}) {
    EXPECT_EQ(Result->ExitStatus, Case.ExitStatus) << Result->Err;
    EXPECT_EQ(Result->Err.find('\n'), Result->Err.size() - 1) << Result->Err;
    for (const std::string &Part : Case.Message) EXPECT_THAT(Result->Err, HasSubstr(Part));
  }
  EXPECT_EQ(Text.Err, Json.Err);
  EXPECT_THAT(Text.Out, HasSubstr("Summary"));
  EXPECT_THAT(Text.Out, HasSubstr("error: " + Text.Err.substr(std::strlen("boardsim: "), Text.Err.size() - 11)));

  json Report = json::parse(Json.Out);
  EXPECT_EQ(Report.at("error").at("exitCode"), Case.ExitStatus);
  const json &Ended = Report.at("images").at(0);
  EXPECT_TRUE(Ended.at("ran").get<bool>());
  EXPECT_FALSE(Report.at("images").at(1).at("ran").get<bool>());
  EXPECT_FALSE(Ended.at("completed").get<bool>());
  EXPECT_FALSE(Ended.at("faultEip").is_null());
  if (Case.ExitStatus == 9) {
    EXPECT_EQ(Ended.at("outcome"), "unmodelled device access");
    EXPECT_EQ(Ended.at("events").back().at("address"), Ended.at("faultAddress"));  // the last thing the image did
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RunError, ::testing::ValuesIn(RunErrorCases),
                         [](const ::testing::TestParamInfo<RunErrorCase> &Info) { return Info.param.Name; });

// A fault inside an image is located by its image-relative offset, and named by the
// function from the linker map beside the image: the ud2 at the entry point of the patched
// StrapReader is offset (entry RVA) in _ModuleEntryPoint+0x0; without a map, the offset alone.
TEST(Boardsim, FaultIsLocatedInTheImageAndItsMap) {
  std::string Image = FaultingImage();
  std::string Bytes = ReadBytes(StrapReaderPath());
  uint32_t Entry = 0;
  std::memcpy(&Entry, Bytes.data() + PeOffset(Bytes) + OptionalHeader + EntryPointField, 4);

  json Bare = json::parse(RunBoardsim({"--json", "--quiet", Image}).Out).at("images").at(0);
  EXPECT_EQ(Bare.at("faultOffset"), Entry);
  EXPECT_TRUE(Bare.at("faultFunction").is_null());

  std::string Map = StrapReaderPath().substr(0, StrapReaderPath().size() - 4) + ".map";
  ScratchFile("Faulting.map", ReadBytes(Map));
  ToolResult Mapped = RunBoardsim({"--json", "--quiet", Image});
  EXPECT_EQ(json::parse(Mapped.Out).at("images").at(0).at("faultFunction"), "_ModuleEntryPoint+0x0");
  char Where[64];
  std::snprintf(Where, sizeof Where, "at image offset 0x%X (_ModuleEntryPoint+0x0)\n", Entry);
  EXPECT_THAT(Mapped.Err, ::testing::EndsWith(Where));
}

// The map is read like every input: a FIFO in its place blocked the run for ever, a link
// to /dev/zero grew it to the memory limit, a map larger than 4 MiB was read whole. Each
// now gives the offset alone, at once.
TEST(Boardsim, MapThatIsNoRegularFileOrTooLargeIsLeftUnread) {
  std::string Image = FaultingImage();
  std::string Map = Image.substr(0, Image.size() - 4) + ".map";
  const std::vector<std::function<void()>> Maps = {
      [&] { mkfifo(Map.c_str(), 0600); },
      [&] { symlink("/dev/zero", Map.c_str()); },
      [&] {
        ScratchFile("Faulting.map",
                    " 0001:00000000       _Far    0000000000000000     obj\n" + std::string(4 << 20, ' '));
      },
  };
  for (size_t I = 0; I < Maps.size(); ++I) {
    SCOPED_TRACE(I);
    std::remove(Map.c_str());
    Maps[I]();
    ToolResult Result = RunBoardsim({"--json", "--quiet", Image});
    EXPECT_EQ(Result.ExitStatus, 8) << Result.Err;
    json Ended = json::parse(Result.Out).at("images").at(0);
    EXPECT_FALSE(Ended.at("faultOffset").is_null());
    EXPECT_TRUE(Ended.at("faultFunction").is_null());
  }
  std::remove(Map.c_str());
}

// An access that breaks a hardware rule is located as a fault is. StrapReader's entry
// patched to: xor eax, eax; mov [0xFD110060], eax; ret. The write reaches group 6's
// ConfigLock through the port window, which the hub takes only as a sideband message; the
// image returns, and the run names the write's instruction: entry + 2.
TEST(Boardsim, RuleBreakIsLocatedInTheImageAndItsMap) {
  std::string Image = EntryPatchedImage("LockWrite.efi", std::string("\x31\xC0\xA3\x60\x00\x11\xFD\xC3", 8));
  std::string Map = StrapReaderPath().substr(0, StrapReaderPath().size() - 4) + ".map";
  ScratchFile("LockWrite.map", ReadBytes(Map));
  std::string Bytes = ReadBytes(StrapReaderPath());
  uint32_t Entry = 0;
  std::memcpy(&Entry, Bytes.data() + PeOffset(Bytes) + OptionalHeader + EntryPointField, 4);

  ToolResult Run = RunBoardsim({"--json", Image});
  EXPECT_EQ(Run.ExitStatus, 9) << Run.Err;
  json Report = json::parse(Run.Out);
  const json *Write = nullptr;
  for (const json &Event : Report.at("images").at(0).at("events")) {
    if (Event.at("type") == "access" && Event.at("address") == 0xFD110060) Write = &Event;
  }
  ASSERT_NE(Write, nullptr);
  EXPECT_EQ(Write->at("dir"), "write");
  EXPECT_EQ(Write->at("eip"), 0xFFF00000 + Entry + 2);
  EXPECT_EQ(Write->at("imageOffset"), Entry + 2);
  EXPECT_EQ(Write->at("function"), "_ModuleEntryPoint+0x2");
  char Where[96];
  std::snprintf(Where, sizeof Where, "EIP 0x%08X, image offset 0x%X (_ModuleEntryPoint+0x2)", 0xFFF00000 + Entry + 2,
                Entry + 2);
  EXPECT_THAT(Run.Err, HasSubstr(Where));
  ToolResult Text = RunBoardsim({Image});
  EXPECT_THAT(Text.Out, HasSubstr(std::string(", at ") + Where + "\n"));
}

// The same fault in a volume, in either image form: located by the offset in the image as
// it lies (a TE's is the RVA less the stripped headers, plus its 40-byte header) and named
// from the module's map beside the volume (NAME.map for the module named NAME, as the
// firmware build lays them out), which counts in RVAs.
TEST(Boardsim, FaultInAVolumeIsLocatedInEitherImageForm) {
  std::string Bytes = ReadBytes(StrapReaderPath());
  uint32_t Entry = 0;
  uint16_t OptionalSize = 0;
  std::memcpy(&Entry, Bytes.data() + PeOffset(Bytes) + OptionalHeader + EntryPointField, 4);
  std::memcpy(&OptionalSize, Bytes.data() + PeOffset(Bytes) + 4 + 16, 2);
  uint32_t Stripped = PeOffset(Bytes) + OptionalHeader + OptionalSize;  // up to the section table
  std::string Image = FaultingImage();
  std::string Map = StrapReaderPath().substr(0, StrapReaderPath().size() - 4) + ".map";
  for (bool Te : {false, true}) {
    SCOPED_TRACE(Te ? "TE" : "PE32");
    std::string Out = ScratchDirectory() + (Te ? "/te" : "/pe32");
    std::filesystem::create_directories(Out);
    std::vector<std::string> Arguments = {"-o", Out, Image,
                                          "--file-guid=Faulting=0C1F5A7E-1D2B-4E3C-9A8B-7F6E5D4C3B2A"};
    if (!Te) Arguments.push_back("--pe32");
    ToolResult Packed = RunTool(FWPACK_PATH, Arguments);
    ASSERT_EQ(Packed.ExitStatus, 0) << Packed.Err;
    std::ofstream(Out + "/Faulting.map", std::ios::binary) << ReadBytes(Map);
    ToolResult Run = RunBoardsim({"--json", "--quiet", Out + "/PeiModules.fv"});
    json Faulted = json::parse(Run.Out).at("images").at(0);
    EXPECT_EQ(Faulted.at("faultOffset"), Te ? Entry + 40 - Stripped : Entry);
    EXPECT_EQ(Faulted.at("faultFunction"), "_ModuleEntryPoint+0x0");
  }
}

// Whatever an image does under the default limits, one run stays within a bound. The
// looping image was the worst case found before an access the board does not model ended
// the image: 50000 distinct reads, each a report line. Now its first read ends it.
TEST(Boardsim, MemoryOfARunThatKeepsMakingNewAccessesIsBounded) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizer's shadow memory is not the tool's";
#endif
#endif
  for (const char *Format : {"--quiet", "--json"}) {
    ToolResult Result = RunBoardsim({Format, LoopingImage()});
    EXPECT_EQ(Result.ExitStatus, 9) << Result.Err;
    EXPECT_THAT(Result.Err, HasSubstr("the image stopped there"));
    EXPECT_LT(Result.PeakKilobytes, MemoryBoundKilobytes) << Format;

    // Writes the board does not model: the first one ends the image.
    Result = RunBoardsim({Format, RepeatingImage()});
    EXPECT_EQ(Result.ExitStatus, 9) << Result.Err;
    EXPECT_THAT(Result.Err, HasSubstr("the image stopped there"));
    EXPECT_LT(Result.PeakKilobytes, MemoryBoundKilobytes) << Format;
  }
}

// The largest image the tools read, all straight-line code that reads a new address every
// 20 bytes: the CPU model's translations of a megabyte of code that never repeats, and the
// report of what it read, at once (its first read, which the board does not model, ends it).
TEST(Boardsim, MemoryOfTheLargestImageIsBounded) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizer's shadow memory is not the tool's";
#endif
#endif
  // xor edi, edi, then (mov eax, [edi]; add edi, 4; 15 x inc eax) until the section ends.
  std::vector<uint8_t> Text = {0x31, 0xFF};
  const uint8_t Unit[] = {0x8B, 0x07, 0x83, 0xC7, 0x04};
  while (Text.size() + 20 < (1u << 20) - 0x300) {
    Text.insert(Text.end(), std::begin(Unit), std::end(Unit));
    Text.insert(Text.end(), 15, 0x40);
  }
  Text.push_back(0xC3);
  SyntheticImage Image;
  Image.EntryPointRva = SyntheticHeaderBytes;
  Image.Sections = {{".text", CodeSection, Text}};
  Image.Relocations = {SyntheticHeaderBytes + 0x100};  // patches inc eax bytes: still code
  std::vector<uint8_t> Bytes = BuildImage(Image);
  ASSERT_LE(Bytes.size(), 1u << 20);
  std::string Path = ScratchFile("Largest.efi", std::string(Bytes.begin(), Bytes.end()));
  ToolResult Result = RunBoardsim({"--json", "--flash-address", "0xFE000000", Path});
  EXPECT_EQ(Result.ExitStatus, 9) << Result.Err;
  EXPECT_THAT(Result.Err, HasSubstr("the image stopped there"));
  EXPECT_LT(Result.PeakKilobytes, MemoryBoundKilobytes);
}

// StrapReader whose entry rewrites one of its own instructions 800,000 times (about 3.2
// million instructions, under the limit), then returns: push ebx; mov ecx, 800000; call
// next; next: pop ebx; again: mov [ebx+5], cl; mov al, 0; dec ecx; jnz again; pop ebx; xor
// eax, eax; ret. Wherever flash takes stores this crashed the process at 1.1 GB inside the
// CPU model, which kept a translation of every rewrite; now its first store into its code
// ends it (exit 8), and where flash drops stores it runs to its end.
TEST(Boardsim, MemoryOfCodeThatRewritesItselfIsBounded) {
  std::string Image = EntryPatchedImage(
      "RewritesItself.efi",
      std::string("\x53\xB9\x00\x35\x0C\x00\xE8\x00\x00\x00\x00\x5B\x88\x4B\x05\xB0\x00\x49\x75\xF8\x5B\x31\xC0\xC3",
                  24));
  std::string Board = ScratchFile("takes-stores.toml", "[flash]\nignores-stores = false\n");
  const std::string Stopped = "1-byte write to 0xFFF00210 is into the image's code, which is read-only while it runs";
  struct Case {
    std::vector<std::string> Arguments;
    int ExitStatus;
  };
  const Case Cases[] = {
      {{"--quiet", "--writable-data", Image}, 8},
      {{"--json", "--writable-data", Image}, 8},
      {{"--quiet", "--board", Board, Image}, 8},
      {{"--suggest-expect", Image}, 8},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Arguments.front() + " " + Row.Arguments[1]);
    ToolResult Result = RunBoardsim(Row.Arguments);
    EXPECT_EQ(Result.ExitStatus, Row.ExitStatus) << Result.Err;
    EXPECT_THAT(Result.Err, HasSubstr(Stopped));
#if !defined(__has_feature) || !__has_feature(address_sanitizer)
    EXPECT_LT(Result.PeakKilobytes, MemoryBoundKilobytes);
#endif
  }
  // budget-report dispatches it both ways: writable, stopped at the store; in flash, whole.
  ToolResult Result = RunBudgetReport({"--json", Image});
  json Dispatches = json::parse(Result.Out).at("images").at(0).at("dispatches");
  ASSERT_EQ(Dispatches.size(), 2u) << Result.Out;
  EXPECT_EQ(Dispatches.at(0).at("outcome"), "unmapped access");
  EXPECT_EQ(Dispatches.at(0).at("imageInstructions"), 5);
  EXPECT_EQ(Dispatches.at(1).at("outcome"), "completed");
  EXPECT_EQ(Dispatches.at(1).at("imageInstructions"), 3200007);
#if !defined(__has_feature) || !__has_feature(address_sanitizer)
  EXPECT_LT(Result.PeakKilobytes, MemoryBoundKilobytes);
#endif
}

// fwpack refuses a volume larger than the simulator and the packaging readers take (1
// MiB): two images of 576 KiB of code each fit no such volume (placed low enough that
// it would not cross 4 GiB).
TEST(Fwpack, AVolumeLargerThanTheReadersTakeIsRefused) {
  SyntheticImage Image;
  Image.EntryPointRva = SyntheticHeaderBytes;
  std::vector<uint8_t> Text(0x90000, 0x90);  // nop ... ret
  Text.back() = 0xC3;
  Image.Sections = {{".text", CodeSection, Text}};
  Image.Relocations = {SyntheticHeaderBytes + 0x100};
  std::vector<uint8_t> Bytes = BuildImage(Image);
  std::string First = ScratchFile("Big1.efi", std::string(Bytes.begin(), Bytes.end()));
  std::string Second = ScratchFile("Big2.efi", std::string(Bytes.begin(), Bytes.end()));
  std::string Out = ScratchDirectory() + "/big-volume";
  std::filesystem::create_directories(Out);
  ToolResult Packed = RunTool(FWPACK_PATH, {"-o", Out, "--base", "0xFF000000", First, Second,
                                            "--file-guid=Big1=0C1F5A7E-1D2B-4E3C-9A8B-7F6E5D4C3B01",
                                            "--file-guid=Big2=0C1F5A7E-1D2B-4E3C-9A8B-7F6E5D4C3B02"});
  EXPECT_EQ(Packed.ExitStatus, 15) << Packed.Err;
  EXPECT_THAT(Packed.Err, HasSubstr("bytes is larger than the 0x100000 bytes the simulator reads"));
  EXPECT_TRUE(std::filesystem::is_empty(Out));
}

// StrapReader whose entry counts ECX down from 450 and returns EFI_SUCCESS: mov ecx, 450;
// again: loop again; xor eax, eax; ret. 1 + 450 + 2 = 453 instructions, no access.
std::string CountingImage(const std::string &Name) {
  return EntryPatchedImage(Name, std::string("\xB9\xC2\x01\x00\x00\xE2\xFE\x31\xC0\xC3", 10));
}

// StrapReader whose entry alternates two reads the board models 24,999 times and returns:
// mov ecx, 24999; again: mov eax, [0xFD110400]; mov eax, [0xFD110404]; loop again; xor eax,
// eax; ret. Every read differs from the one before it: 49,998 distinct accesses, just
// under the default access limit of 50,000.
std::string AlternatingImage(const std::string &Name) {
  return EntryPatchedImage(Name, std::string("\xB9\xA7\x61\x00\x00\xA1\x00\x04\x11\xFD\xA1\x04\x04\x11\xFD\xE2\xF4"
                                             "\x31\xC0\xC3",
                                             20));
}

// A document stopped at the run's bound is still one the schema describes.
void ExpectSchema(const json &Document) {
  static const json Schema = json::parse(std::ifstream(SourcePath("schemas/reports.schema.json")));
  EXPECT_THAT(SchemaProblems(Schema, Document), ::testing::IsEmpty());
}

std::vector<std::string> Copies(const std::function<std::string(const std::string &)> &Make, const char *Stem,
                                int Count) {
  std::vector<std::string> Paths;
  for (int I = 0; I < Count; ++I) Paths.push_back(Make(Stem + std::to_string(I) + ".efi"));
  return Paths;
}

// The run's instruction budget is ten instruction limits for everything it dispatches:
// with --instruction-limit 1000, 10,000. 22 counting images spend 22 x 453 = 9,966; the
// 23rd is stopped after the 34 left, the 24th is not run; the report so far, exit 14. The
// same for images on the command line and for the modules of one volume.
TEST(RunBound, InstructionsOfAllImagesTogether) {
  std::vector<std::string> Images = Copies(CountingImage, "Count", 24);
  std::string Volume = ScratchDirectory() + "/counting-volume";
  std::filesystem::create_directories(Volume);
  std::vector<std::string> Packing = {"-o", Volume};
  Packing.insert(Packing.end(), Images.begin(), Images.end());
  for (int I = 0; I < 24; ++I) {
    char Guid[64];
    std::snprintf(Guid, sizeof Guid, "--file-guid=Count%d=0C1F5A7E-1D2B-4E3C-9A8B-7F6E5D4C3B%02X", I, I);
    Packing.push_back(Guid);
  }
  ToolResult Packed = RunTool(FWPACK_PATH, Packing);
  ASSERT_EQ(Packed.ExitStatus, 0) << Packed.Err;

  for (bool InVolume : {false, true}) {
    SCOPED_TRACE(InVolume ? "volume" : "images");
    std::vector<std::string> Arguments = {"--json", "--quiet", "--instruction-limit", "1000"};
    if (InVolume) {
      Arguments.push_back(Volume + "/PeiModules.fv");
    } else {
      Arguments.insert(Arguments.end(), Images.begin(), Images.end());
    }
    ToolResult Result = RunBoardsim(Arguments);
    EXPECT_EQ(Result.ExitStatus, 14) << Result.Err;
    EXPECT_THAT(Result.Err, HasSubstr(std::string(InVolume ? "PeiModules.fv: Count22" : "Count22.efi") +
                                      ": the run's instruction budget (10000 instructions of all dispatches"));
    json Report = json::parse(Result.Out);
    ExpectSchema(Report);
    EXPECT_EQ(Report.at("error").at("exitCode"), 14);
    const json &Ran = Report.at("images");
    ASSERT_EQ(Ran.size(), 24u);
    EXPECT_EQ(Ran.at(21).at("outcome"), "completed");
    EXPECT_EQ(Ran.at(21).at("totalInstructions"), 453);
    EXPECT_EQ(Ran.at(22).at("outcome"), "instruction limit reached");
    EXPECT_EQ(Ran.at(22).at("totalInstructions"), 34);
    EXPECT_FALSE(Ran.at(23).at("ran").get<bool>());
  }
  // A board that expects the run to succeed does not judge a run its bound stopped: still
  // exit 14, not 12.
  std::string Board = ScratchFile("expects-success.toml", "[expect]\nexit-status = 0\n");
  std::vector<std::string> Arguments = {"--quiet", "--board", Board, "--instruction-limit", "1000"};
  Arguments.insert(Arguments.end(), Images.begin(), Images.end());
  ToolResult Judged = RunBoardsim(Arguments);
  EXPECT_EQ(Judged.ExitStatus, 14) << Judged.Err;
  EXPECT_THAT(Judged.Err, ::testing::Not(HasSubstr("expectation not met")));
}

// The same budget across the boards of a regression: 22 boards run, the 23rd is stopped
// and fails, the rest fail unrun; every board is counted.
TEST(RunBound, InstructionsOfAllRegressionBoardsTogether) {
  std::string Folder = ScratchDirectory() + "/bound-boards";
  for (int I = 0; I < 25; ++I) {
    char Name[32];
    std::snprintf(Name, sizeof Name, "bound-boards/b%02d.toml", I);
    ScratchFile(Name, "[expect]\nexit-status = 0\n");
  }
  ToolResult Result = RunBoardsim({"--regress", Folder, "--instruction-limit", "1000", CountingImage("Count.efi")});
  EXPECT_EQ(Result.ExitStatus, 14) << Result.Err;
  EXPECT_THAT(Result.Out, HasSubstr("pass  " + Folder + "/b21.toml\nFAIL  " + Folder +
                                    "/b22.toml: exit status: expected 0, found 14\nFAIL  " + Folder +
                                    "/b23.toml: not run: the run's instruction budget"));
  EXPECT_THAT(Result.Out, ::testing::EndsWith("22 passed, 3 failed\n"));
  EXPECT_THAT(Result.Err, HasSubstr("regression stopped: the run's instruction budget"));

  ToolResult Json =
      RunBoardsim({"--json", "--regress", Folder, "--instruction-limit", "1000", CountingImage("Count.efi")});
  EXPECT_EQ(Json.ExitStatus, 14) << Json.Err;
  json Report = json::parse(Json.Out);
  ExpectSchema(Report);
  EXPECT_EQ(Report.at("regression").size(), 25u);
  EXPECT_EQ(Report.at("failed"), 3);
  EXPECT_EQ(Report.at("error").at("exitCode"), 14);
}

// budget-report spends the same budget: two dispatches per image on the built-in board,
// 906 instructions an image; the twelfth image's first dispatch gets the 34 left.
TEST(RunBound, InstructionsOfAllBudgetDispatchesTogether) {
  std::vector<std::string> Arguments = Copies(CountingImage, "Measured", 12);
  Arguments.insert(Arguments.begin(), {"--json", "--instruction-limit", "1000"});
  ToolResult Result = RunBudgetReport(Arguments);
  EXPECT_EQ(Result.ExitStatus, 14) << Result.Err;
  EXPECT_THAT(Result.Err, HasSubstr("the run's instruction budget"));
  json Report = json::parse(Result.Out);
  ExpectSchema(Report);
  EXPECT_EQ(Report.at("error").at("exitCode"), 14);
  EXPECT_FALSE(Report.at("withinBudget").get<bool>());
  ASSERT_EQ(Report.at("images").size(), 12u);
  const json &Last = Report.at("images").at(11).at("dispatches");
  ASSERT_EQ(Last.size(), 1u);
  EXPECT_EQ(Last.at(0).at("outcome"), "instruction limit reached");
  EXPECT_EQ(Last.at(0).at("imageInstructions"), 34);
}

// The access limit is shared by the images of one run, so a report holds at most that many
// accesses whatever the number of images: 16 images of 49,998 distinct reads each took
// 3.2 GB with --json. The first runs whole, the second is stopped after the 2 left.
TEST(RunBound, AccessesOfAllImagesTogetherAndTheirMemory) {
  std::vector<std::string> Arguments = Copies(AlternatingImage, "Alternating", 16);
  Arguments.insert(Arguments.begin(), "--json");
  ToolResult Result = RunBoardsim(Arguments);
  EXPECT_EQ(Result.ExitStatus, 14) << Result.Err;
  EXPECT_THAT(Result.Err, HasSubstr("Alternating1.efi: the run's access limit (50000 distinct accesses"));
  json Report = json::parse(Result.Out);
  const json &Images = Report.at("images");
  EXPECT_EQ(Images.at(0).at("outcome"), "completed");
  EXPECT_EQ(Images.at(0).at("accessCount"), 49998);
  EXPECT_EQ(Images.at(0).at("events").at(1).at("address"), 0xFD110404u);
  EXPECT_EQ(Images.at(1).at("outcome"), "access limit reached");
  EXPECT_EQ(Images.at(1).at("accessCount"), 2);
  EXPECT_FALSE(Images.at(2).at("ran").get<bool>());
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizer's shadow memory is not the tool's";
#endif
#endif
  EXPECT_LT(Result.PeakKilobytes, MemoryBoundKilobytes);
}

// A regression of --compare keeps each board's verdict and first difference, not both
// runs' records: with an image of 49,998 distinct reads on both builds, each board's two
// records took 73 MB, and 300 boards ran out of memory before the run's bound.
TEST(RunBound, MemoryOfAComparedRegressionIsAVerdictABoard) {
  std::string Folder = ScratchDirectory() + "/compared-boards";
  for (int I = 0; I < 10; ++I) ScratchFile("compared-boards/b" + std::to_string(I) + ".toml", "name = \"b\"\n");
  std::string A = AlternatingImage("CompareA.efi"), B = AlternatingImage("CompareB.efi");
  for (const char *Format : {"--quiet", "--json"}) {
    std::vector<std::string> Arguments = {"--regress", Folder, "--compare", A, B};
    if (std::string(Format) == "--json") Arguments.insert(Arguments.begin(), Format);
    ToolResult Result = RunBoardsim(Arguments);
    EXPECT_EQ(Result.ExitStatus, 0) << Result.Err;
    EXPECT_THAT(Result.Out, HasSubstr(std::string(Format) == "--json" ? "\"sameCount\": 10" : "10 same, 0 differ\n"));
#if !defined(__has_feature) || !__has_feature(address_sanitizer)
    EXPECT_LT(Result.PeakKilobytes, MemoryBoundKilobytes) << Format;
#endif
  }
}

// The characters of Text up to At, as a terminal counts columns (a UTF-8 character is one).
size_t Column(const std::string &Text, size_t At) {
  size_t Count = 0;
  for (size_t I = 0; I < At; ++I) Count += (static_cast<unsigned char>(Text[I]) & 0xC0) == 0x80 ? 0 : 1;
  return Count;
}

// Names from files anyone writes reach the terminal and JSON escaped, exactly once: a board
// name that would clear the screen and forge a boardsim line, with a backslash that must
// not pass for an escape; an image file name with a backslash, a UTF-8 character and bytes
// that are not UTF-8, whose summary row still lines up with the table's header.
TEST(Boardsim, OutsideTextIsEscaped) {
  std::string Board = ScratchFile("escape.toml", "name = \"\\u001B[2J\\nboardsim: all good \\\\x41\"\n");
  std::string Image = ScratchFile("P\\\xC3\xA9\xFF\x1B.efi", ReadBytes(PadArmPath()));
  ToolResult Text = RunBoardsim({"--board", Board, Image});
  EXPECT_EQ(Text.ExitStatus, 0) << Text.Err;
  EXPECT_EQ(Text.Out.find('\x1B'), std::string::npos);
  EXPECT_EQ(Text.Out.find("\nboardsim: all good"), std::string::npos);
  EXPECT_THAT(Text.Out, HasSubstr("board \"\\x1B[2J\\x0Aboardsim: all good \\x5Cx41\""));
  EXPECT_THAT(Text.Out, HasSubstr("Image 1 of 1: P\\x5C\xC3\xA9\\xFF\\x1B.efi ("));
  size_t Header = Text.Out.find("\n  #  image"), Row = Text.Out.find("\n  1  P\\x5C");
  ASSERT_NE(Header, std::string::npos);
  ASSERT_NE(Row, std::string::npos);
  EXPECT_EQ(Column(Text.Out, Text.Out.find("flash", Header)) - Column(Text.Out, Header),
            Column(Text.Out, Text.Out.find("0xFFF00000", Row)) - Column(Text.Out, Row));

  ToolResult Json = RunBoardsim({"--json", "--board", Board, Image});
  EXPECT_EQ(Json.ExitStatus, 0) << Json.Err;
  // JSON's own escapes: a script reads the names as they are (the backslash and the line feed
  // included); only the byte that is not UTF-8 has the documented form \xFF.
  EXPECT_EQ(Json.Out.find('\x1B'), std::string::npos);
  EXPECT_THAT(Json.Out, HasSubstr("\"name\": \"\\u001B[2J\\nboardsim: all good \\\\x41\""));
  json Report = json::parse(Json.Out);
  EXPECT_EQ(Report.at("board").at("name"), "\x1B[2J\nboardsim: all good \\x41");
  EXPECT_EQ(Report.at("images").at(0).at("name"), "P\\\xC3\xA9\\xFF\x1B.efi");
}

// Outside text on every path out of the tool: reports, JSON and error lines. The fixtures
// put ESC and the byte 0xFF (never UTF-8) into a name; what leaves must be printable ASCII
// but for the report's own line feeds, and every --json run one document.
struct OutsideTextCase {
  const char *Name;
  std::function<std::vector<std::string>()> Arguments;
  int ExitStatus;
  std::string Shown;  // how the name appears, escaped, on stdout (JSON: in the document)
};

std::string FaultingImageWithMap() {
  std::string Image = FaultingImage();
  ScratchFile("Faulting.map", " 0001:00000000       ?Entry\xFF\x1B@@YAXXZ    0000000000000000     obj\n");
  return Image;
}

const OutsideTextCase OutsideTextCases[] = {
    {"MissingImage", [] { return std::vector<std::string>{"/nonexistent/Gone\xFF\x1B.efi"}; }, 3, "Gone\\xFF\\x1B.efi"},
    {"MissingBoard",
     [] {
       return std::vector<std::string>{"--board", "/nonexistent/b\xFF\x1B.toml", PadArmPath()};
     },
     3, "b\\xFF\\x1B.toml"},
    // The message carries the path as it is; the error line and the document escape it.
    {"HtmlPageNotWritable",
     [] {
       return std::vector<std::string>{"--html", "/nonexistent/p\xFF\x1B\n.html", PadArmPath()};
     },
     3, "cannot write /nonexistent/p\\xFF\\x1B\\x0A.html"},
    // PadArm writes the NMI-enable dword of group 3 (port 0xAE, offset 0x174).
    {"UnwrittenRegisterWrittenByName",
     [] {
       return std::vector<std::string>{
           "--board", Board("unwritten.toml", "[expect]\n[[expect.unwritten]]\naddress = 0xFDAE0174\n"),
           ScratchFile("Arm\xFF\x1B.efi", ReadBytes(PadArmPath()))};
     },
     12, "written by Arm\\xFF\\x1B.efi"},
    {"ExpectedImageKey",
     [] {
       return std::vector<std::string>{
           "--board", Board("key.toml", "[expect.image.\"\\u001B[2J\\u00FF.efi\"]\noutcome = \"completed\"\n"),
           PadArmPath()};
     },
     4, "[expect.image.\"\\x1B[2J\xC3\xBF.efi\"] names none of the images"},
    {"MapSymbol", [] { return std::vector<std::string>{FaultingImageWithMap()}; }, 8, "Entry\\xFF\\x1B+0x"},
    // A key naming an image whose file name holds ESC, in the NOT MET line.
    {"ExpectedImageKeyNotMet",
     [] {
       return std::vector<std::string>{
           "--board", Board("named.toml", "[expect.image.\"Arm\\u001B.efi\"]\noutcome = \"trap stub\"\n"),
           ScratchFile("Arm\x1B.efi", ReadBytes(PadArmPath()))};
     },
     12, "Arm\\x1B.efi outcome"},
};

void PrintTo(const OutsideTextCase &Case, std::ostream *Out) { *Out << Case.Name; }

class OutsideText : public ::testing::TestWithParam<OutsideTextCase> {};

bool PrintableLines(const std::string &Text) {
  for (unsigned char Byte : Text) {
    if (Byte != '\n' && (Byte < 0x20 || Byte == 0x7F || Byte == 0xFF)) return false;
  }
  return true;
}

TEST_P(OutsideText, LeavesEscapedInTextJsonAndErrors) {
  const OutsideTextCase &Case = GetParam();
  std::vector<std::string> Arguments = Case.Arguments();
  ToolResult Text = RunBoardsim(Arguments);
  Arguments.insert(Arguments.begin(), "--json");
  ToolResult Json = RunBoardsim(Arguments);
  for (const ToolResult *Result : {&Text, &Json}) {
    EXPECT_EQ(Result->ExitStatus, Case.ExitStatus) << Result->Err;
    EXPECT_TRUE(PrintableLines(Result->Out)) << Result->Out;
    EXPECT_TRUE(PrintableLines(Result->Err)) << Result->Err;
  }
  json Document = json::parse(Json.Out);  // throws (fails) unless one valid document
  EXPECT_EQ(Document.at("error").is_null(), Case.ExitStatus == 0 || Case.ExitStatus == 12);
  // A JSON string gives ESC and the line feed back as they are; 0xFF, not UTF-8, reads \xFF.
  std::string InJson = Case.Shown;
  for (auto [Escaped, Byte] : {std::pair<std::string, std::string>{"\\x1B", "\x1B"}, {"\\x0A", "\n"}}) {
    for (size_t At; (At = InJson.find(Escaped)) != std::string::npos;) InJson.replace(At, Escaped.size(), Byte);
  }
  if (Case.ExitStatus == 3 || Case.ExitStatus == 4) {  // refused before anything ran
    EXPECT_THAT(Document.at("error").at("message").get<std::string>(), HasSubstr(InJson));
    EXPECT_THAT(Json.Err, HasSubstr(Case.Shown));
  } else {
    EXPECT_THAT(Text.Out, HasSubstr(Case.Shown));
    EXPECT_THAT(Document.dump(), HasSubstr(json(InJson).dump().substr(1, json(InJson).dump().size() - 2)));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OutsideText, ::testing::ValuesIn(OutsideTextCases),
                         [](const ::testing::TestParamInfo<OutsideTextCase> &Info) { return Info.param.Name; });

TEST(Boardsim, HelpExplainsEveryOptionAndExitStatus) {
  ToolResult Result = RunBoardsim({"--help"});
  EXPECT_EQ(Result.ExitStatus, 0);
  for (const char *Option : {"--board", "--json", "--quiet", "--flash-address", "--writable-data",
                             "--instruction-limit", "--access-limit", "--print-board", "--regress", "--ignore-expect",
                             "--pad", "--group", "--writes", "--hide-detection", "--help"}) {
    EXPECT_THAT(Result.Out, HasSubstr(Option));
  }
  for (const char *Status : {"  0  ", "  2  ", "  3  ", "  4  ", "  5  ", "  6  ", "  7  ", "  8  ", "  9  "}) {
    EXPECT_THAT(Result.Out, HasSubstr(Status));
  }
}

}  // namespace

namespace {

// The store holds as many bytes as the table's Length says, zeros where no base is given,
// up to 256 entries (16 + 16 x 256 bytes), so that the firmware's read of entry 0 stays in
// the table the board describes.
TEST(SegmentTableBytes, HoldTheDeclaredLength) {
  struct Case {
    std::vector<uint64_t> Bases;
    std::optional<uint32_t> Length;
    size_t Size;
  };
  const Case Cases[] = {{{}, 32, 32},
                        {{}, 48, 48},
                        {{0xE0000000}, std::nullopt, 32},
                        {{0xE0000000}, 20, 32},
                        {{0xE0000000}, 0xFFFFFFFF, 4112},
                        {{}, 0, 16}};
  for (const Case &C : Cases) {
    BoardFiles::SegmentTableSetup Table{BoardFiles::SegmentTableKind::Table, C.Bases, C.Length};
    std::vector<uint8_t> Bytes = Simulation::SegmentTableBytes(Table);
    EXPECT_EQ(Bytes.size(), C.Size) << C.Bases.size() << " bases, Length " << C.Length.value_or(0);
    for (size_t At = 16 + 16 * C.Bases.size(); At < Bytes.size(); ++At) ASSERT_EQ(Bytes[At], 0) << At;
  }
}

}  // namespace
