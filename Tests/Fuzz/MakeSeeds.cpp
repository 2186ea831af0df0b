// Writes the fuzz seed corpus: a handful of boards and call sequences that reach each part
// of the library, so that fuzzing starts from inputs that already get deep.
//   MakeFuzzSeeds FOLDER          writes the seeds into FOLDER
//   MakeFuzzSeeds --check FOLDER  fails unless FOLDER holds exactly these seeds
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Invariants.h"
#include "Scenario.h"

namespace {

using namespace Fuzz;

// Picks, by what they stand for (Scenario.cpp).
constexpr Pick ServerHub{0, 0};     // 0xA1C1
constexpr Pick LowPowerHub{5, 0};   // 0x9D46
constexpr Pick UnknownHub{8, 0};    // 0xA250
constexpr Pick HonestLength{1, 0};  // 16 + 16 * entries
constexpr Pick TooLong{5, 0};       // more entries than the buffer
constexpr Pick BaseE0{2, 0};        // 0xE0000000
constexpr Pick BaseZero{0, 0};
constexpr Pick BaseAbove4G{5, 7};
constexpr Pick PcieC0{1, 0};        // 0xC0000000
constexpr Pick PcieHighHalf{2, 0};  // 0x1C0000000
constexpr uint8_t BusyAFew = 3;
constexpr uint8_t BusyLastRead = 8;     // clears on the last allowed read
constexpr uint8_t BusyOnceTooLong = 9;  // before: times out once, clears at the next wait
constexpr uint8_t BusyForeverBefore = 11;
constexpr uint8_t BusyForeverAfter = 9;

CallSpec Call(Op Operation, uint32_t A = 0, uint32_t B = 0, uint32_t C = 0, uint32_t D = 0xA5A5A5A5,
              uint8_t Flags = 0) {
  return {Operation, Flags, A, B, C, D};
}

uint16_t RegisterIndex(uint32_t Address) {
  const std::vector<Board::WindowRegister> &All = Board::WindowRegisters();
  for (size_t I = 0; I < All.size(); ++I) {
    if (All[I].Address == Address) return static_cast<uint16_t>(I);
  }
  std::fprintf(stderr, "no group-table register at 0x%08X\n", Address);
  std::exit(2);
}

// A pad in PadOf's folded form: family tag choice 0 (tag 1), group, pad.
uint32_t PadArg(uint32_t Group, uint32_t Pad) { return Group << 16 | Pad; }

std::vector<std::pair<std::string, Scenario>> Seeds() {
  std::vector<std::pair<std::string, Scenario>> Seeds;

  // The strap module's pass on the default board: straps 1, 3 and 6 high, strap 4 owned
  // by another agent, strap 2 locked; then the event module.
  {
    Scenario S;
    S.Board.DeviceId = ServerHub;
    S.Board.Pokes = {{RegisterIndex(0xFD110460), 2},
                     {RegisterIndex(0xFD110470), 2},            // straps 1, 3
                     {RegisterIndex(0xFDAE0468), 2},            // strap 6
                     {RegisterIndex(0xFD110024), 0x10000000},   // strap 4: owner 1
                     {RegisterIndex(0xFD110060), 0x00002000}};  // strap 2: configuration locked
    S.Calls = {Call(Op::StrapReaderEntry), Call(Op::SampleBoardStraps), Call(Op::PadArmEntry),
               Call(Op::GetPadInputState, PadArg(6, 12)), Call(Op::ArmGroupEvent, 0xFFFFFFFE)};
    Seeds.emplace_back("strap-pass", S);
  }
  // Pad configuration with both locks through a hidden bridge that is busy for a while,
  // then the lock requests and messages on their own.
  {
    Scenario S;
    S.Board.DeviceId = ServerHub;
    S.Board.BridgeFlags = BridgeHidden;
    S.Board.BusyBefore = BusyAFew;
    S.Board.BusyAfter = 2;
    S.Calls = {Call(Op::SetPadConfig, PadArg(6, 12), 0xFFFFFFFF, 0x7),
               Call(Op::SetPadConfig, PadArg(6, 12), 0x2F1, 0),  // now locked
               Call(Op::LockPadRegister, PadArg(0, 23), 1),      // kind 4
               Call(Op::LockPadRegister, PadArg(4, 12), 2),      // kind 5
               Call(Op::LockPadRegister, PadArg(4, 12), 0),      // kind 3
               Call(Op::SidebandLockWrite, 5, 0, 0x10),
               Call(Op::GetPadOwnership, PadArg(6, 12)),
               Call(Op::IsPadConfigLocked, 0, 6, 12)};
    Seeds.emplace_back("locks-hidden-bridge", S);
  }
  // A bridge that clears on the last allowed read, one that times out once and then
  // clears, and one that never clears after the message.
  for (auto [Name, Before, After, Response] :
       {std::tuple{"bridge-last-read", BusyLastRead, BusyLastRead, uint8_t{0}},
        std::tuple{"bridge-timeouts", BusyOnceTooLong, BusyForeverAfter, uint8_t{2}},
        std::tuple{"bridge-never-idle", BusyForeverBefore, uint8_t{0}, uint8_t{1}}}) {
    Scenario S;
    S.Board.DeviceId = ServerHub;
    S.Board.BridgeFlags = BridgeHidden;
    S.Board.BusyBefore = Before;
    S.Board.BusyAfter = After;
    S.Board.Response = Response;
    S.Calls = {Call(Op::SidebandLockWrite, 3, 0, 0x1), Call(Op::SidebandLockWrite, 3, 0, 0x2),
               Call(Op::SetPadConfig, PadArg(2, 13), 0x2F1, 0x5), Call(Op::LockPadRegister, PadArg(6, 16), 1)};
    Seeds.emplace_back(Name, S);
  }
  // Detections that disagree: the table lookup and the family test see different hubs.
  {
    Scenario S;
    S.Board.DeviceId = LowPowerHub;
    S.Board.Script = {ServerHub, LowPowerHub, ServerHub};
    S.Calls = {Call(Op::GetPadGroupTable),
               Call(Op::GetPchFamily),
               Call(Op::IsPadIdValid, 2u << 24 | PadArg(6, 12), 0, 0, 0, RawPad),
               Call(Op::GetPadInputState, 0x0206000C, 0, 0, 0, RawPad),
               Call(Op::SetPadConfig, 0x0206000C, 0x2F1, 0, 0, RawPad),
               Call(Op::LockPadRegister, 0x0206000C, 1, 0, 0, RawPad),
               Call(Op::ArmGroupEvent, 1)};
    Seeds.emplace_back("detections-disagree", S);
  }
  // Flash that drops the cache stores: every call starts undecided, on an unrecognised
  // hub and then on a server one.
  for (auto [Name, Hub] : {std::pair{"flash-unknown-hub", UnknownHub}, std::pair{"flash-server-hub", ServerHub}}) {
    Scenario S;
    S.Board.DeviceId = Hub;
    S.Calls = {Call(Op::IsServerFamily, 0, 0, 0, 0, ResetCachesFirst),
               Call(Op::GetPadOwnership, PadArg(1, 7), 0, 0, 0, ResetCachesFirst),
               Call(Op::ReadGroupRegister, 3, 0, 0, 0, ResetCachesFirst),
               Call(Op::ReadGroupRegister, 4, 6, 0, 0, ResetCachesFirst),
               Call(Op::SampleBoardStraps, 0, 0, 0, 0, ResetCachesFirst),
               Call(Op::PadArmEntry, 0, 0, 0, 0, ResetCachesFirst)};
    Seeds.emplace_back(Name, S);
  }
  // Where configuration space lies: a platform table, a zero entry that falls back to
  // the base token, an entry above 4 GiB, a table longer than its buffer.
  {
    Scenario S;
    S.Board.DeviceId = ServerHub;
    S.Board.Length = HonestLength;
    S.Board.Bases = {BaseE0, BaseZero, BaseAbove4G};
    S.Board.PcieBase = PcieHighHalf;
    S.Calls = {Call(Op::ResolveSegmentBase, 0),
               Call(Op::ResolveSegmentBase, 1),
               Call(Op::ResolveSegmentBase, 2),
               Call(Op::ResolveSegmentBase, 0x10003),
               Call(Op::ConfigSpaceAddress, 0, 0xF00F8002),
               Call(Op::HubConfigPointer, 9),
               Call(Op::StoreAccess, 0, 1),
               Call(Op::StoreAccess, 0, 2),
               Call(Op::GetPchFamily)};
    Seeds.emplace_back("segment-table", S);
  }
  {
    Scenario S;
    S.Board.DeviceId = ServerHub;
    S.Board.Length = TooLong;
    S.Board.Bases = {BaseZero};
    S.Board.PcieBase = PcieC0;
    S.Calls = {Call(Op::GetPadGroupTable), Call(Op::ResolveSegmentBase, 5),
               Call(Op::SetPadConfig, PadArg(3, 0), 0x31, 0x3)};
    Seeds.emplace_back("segment-table-too-long", S);
  }
  // No configuration store at all, and a store whose identifier is already set.
  {
    Scenario S;
    S.Board.DeviceId = ServerHub;
    S.Board.PlatformFlags = NoStorePpi | InterfaceOnFailedLocate;
    S.Calls = {Call(Op::StrapReaderEntry), Call(Op::StoreAccess, 0x15, 3), Call(Op::StoreAccess, 0, 0),
               Call(Op::ResolveSegmentBase, 1)};
    Seeds.emplace_back("no-store", S);
  }
  {
    Scenario S;
    S.Board.DeviceId = ServerHub;
    S.Board.BoardId = 0x05;
    S.Calls = {Call(Op::StrapReaderEntry), Call(Op::SampleBoardStraps), Call(Op::StoreAccess, 0x15, 3)};
    Seeds.emplace_back("identifier-set", S);
  }
  // Store token numbers a platform build patched in: the strap pass, the fallback to the
  // base token (entry 0 holds base 0) and the bare accessors, all at the new numbers;
  // then one number for all three meanings, told apart by the call's type only, and the
  // widest numbers a UINTN carries.
  {
    Scenario S;
    S.Board.DeviceId = ServerHub;
    S.Board.PlatformFlags = OtherTokenNumbers;
    S.Board.BoardIdToken = 0x11;
    S.Board.PcieBaseToken = 0x22;
    S.Board.SegmentTableToken = 0x33;
    S.Board.Length = HonestLength;
    S.Board.Bases = {BaseZero};
    S.Board.PcieBase = PcieC0;
    S.Board.Pokes = {{RegisterIndex(0xFD110460), 2}, {RegisterIndex(0xFDAE0468), 2}};  // straps 1 and 6
    S.Calls = {Call(Op::StrapReaderEntry),     Call(Op::SampleBoardStraps),    Call(Op::PadArmEntry),
               Call(Op::StoreAccess, 0, 0),    Call(Op::StoreAccess, 0, 1),    Call(Op::StoreAccess, 0, 2),
               Call(Op::StoreAccess, 0x15, 3), Call(Op::ResolveSegmentBase, 0)};
    Seeds.emplace_back("other-token-numbers", S);
  }
  for (auto [Name, BoardId, PcieBase, SegmentTable] :
       {std::tuple{"shared-token-number", 0x40u, 0x40u, 0x40u},
        std::tuple{"widest-token-numbers", 0xFFFFFFFFu, 0x80000000u, 0x00010006u}}) {
    Scenario S;
    S.Board.DeviceId = ServerHub;
    S.Board.PlatformFlags = OtherTokenNumbers;
    S.Board.BoardIdToken = BoardId;
    S.Board.PcieBaseToken = PcieBase;
    S.Board.SegmentTableToken = SegmentTable;
    S.Board.Length = HonestLength;
    S.Board.Bases = {BaseZero, BaseE0};
    S.Board.PcieBase = PcieHighHalf;
    S.Calls = {Call(Op::StrapReaderEntry),
               Call(Op::GetPadOwnership, PadArg(6, 12), 0, 0, 0, ResetCachesFirst),
               Call(Op::ConfigSpaceAddress, 1, 0xF00F8002),
               Call(Op::StoreAccess, 0, 0),
               Call(Op::StoreAccess, 0, 1),
               Call(Op::StoreAccess, 0, 2),
               Call(Op::StoreAccess, 0x15, 3)};
    Seeds.emplace_back(Name, S);
  }
  // A dense random board: owners, locks and configuration everywhere.
  {
    Scenario S;
    S.Board.DeviceId = ServerHub;
    S.Board.Fill = FillOwnership | FillLocks | FillPadConfig | FillBitRegisters | 0x20;
    S.Board.FillSeed = 0x2545F491;
    S.Board.Set8Pick = 2;  // the store refuses the identifier
    for (uint32_t I = 0; I < 6; ++I) {
      S.Calls.push_back(Call(Op::SetPadConfig, PadArg(I * 2, I * 3), 0x9E3779B9 * (I + 1), I));
      S.Calls.push_back(Call(Op::GetPadInputState, PadArg(I * 2, I * 3)));
    }
    S.Calls.push_back(Call(Op::PokeRegister, 40, 0));
    S.Calls.push_back(Call(Op::SampleBoardStraps));
    Seeds.emplace_back("dense-board", S);
  }
  return Seeds;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int Argc, char **Argv) {
  namespace fs = std::filesystem;
  bool CheckOnly = Argc == 3 && std::strcmp(Argv[1], "--check") == 0;
  if (Argc != 2 && !CheckOnly) {
    std::fprintf(stderr, "usage: %s [--check] FOLDER\n", Argv[0]);
    return 2;
  }
  fs::path Folder = Argv[Argc - 1];
  auto All = Seeds();
  if (CheckOnly) {
    size_t Files = 0;
    for (const fs::directory_entry &Entry : fs::directory_iterator(Folder)) Files += Entry.is_regular_file();
    bool Same = Files == All.size();
    for (const auto &[Name, S] : All) {
      if (ReadFile(Folder / Name) != Encode(S)) {
        std::fprintf(stderr, "seed %s differs from what the generator gives\n", Name.c_str());
        Same = false;
      }
    }
    if (!Same) {
      std::fprintf(stderr, "the corpus is not the generator's; regenerate it with %s %s\n", Argv[0], Folder.c_str());
      return 1;
    }
    std::printf("%zu seeds match the generator\n", All.size());
    return 0;
  }
  fs::create_directories(Folder);
  for (const auto &[Name, S] : All) {
    std::vector<uint8_t> Bytes = Encode(S);
    std::ofstream(Folder / Name, std::ios::binary).write(reinterpret_cast<const char *>(Bytes.data()), Bytes.size());
  }
  std::printf("%zu seeds written to %s\n", All.size(), Folder.c_str());
  return 0;
}
