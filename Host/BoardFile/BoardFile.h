// A board description as a person writes it: a TOML file read into plain records. The
// reader checks every key, type and range and names the line of the first problem; it does
// not touch a board model (BoardSetup does that).
#pragma once

#include "Result.h"
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Expectations.h"
#include "HubModel.h"
#include "StrapWiring.h"

namespace BoardFiles {

enum class SegmentTableKind : uint8_t {
  Absent,  // the store hands out a buffer of zeros (Length 0)
  Null,    // the store hands out a null pointer
  Table,   // the store hands out a table with the given entries
};

struct SegmentTableSetup {
  SegmentTableKind Kind = SegmentTableKind::Absent;
  std::vector<uint64_t> Bases;     // entry s holds base s
  std::optional<uint32_t> Length;  // the Length field; default 16 + 16 * entries
};

struct RegisterSetup {
  uint32_t Address = 0;
  uint32_t Value = 0;
};

struct PadSetup {
  uint32_t Group = 0;
  uint32_t Pad = 0;
  std::optional<uint32_t> Dw0;
  std::optional<uint32_t> Dw1;
  std::optional<bool> Input;      // DW0 bit 1, applied after Dw0
  std::optional<uint32_t> Owner;  // 4-bit ownership slot; the low 2 bits are the owner
  std::optional<bool> HostOwned;
  std::optional<bool> GpeEnabled;
  std::optional<bool> NmiEnabled;
  std::optional<bool> ConfigLocked;
  std::optional<bool> OutputLocked;
};

struct SidebandSetup {
  bool Hidden = false;      // vendor identifier reads 0xFFFF until the hide byte is 0
  uint64_t BusyBefore = 0;  // status reads showing busy before the first message
  uint64_t BusyAfter = 0;   // status reads showing busy after each message starts
  uint8_t Response = 0;     // response code (status word bits 2:1) of a finished message
};

struct FlashSetup {
  bool IgnoresStores = true;                                // real flash drops stores into the image
  std::vector<std::pair<std::string, uint32_t>> Addresses;  // image file name -> address
};

struct BoardDescription {
  std::string Name;
  std::string Description;
  uint16_t DeviceId = 0xA1C1;
  std::optional<uint32_t> ConfigBase;  // where the hub decodes bus 0; default: where the tables lead
  uint8_t BoardId = 0;
  uint64_t PcieBase = 0;
  SegmentTableSetup SegmentTable;
  std::vector<RegisterSetup> Registers;                // applied first, in file order
  std::array<std::optional<bool>, StrapCount> Straps;  // input level of strap 1..6
  std::vector<PadSetup> Pads;                          // applied last, in file order
  SidebandSetup Sideband;
  FlashSetup Flash;
  Expectations Expect;  // [expect]: what the run must end as
  // The keys the file gives, as dotted paths ("hub.device-id", "store.segment-table"),
  // so that a listing of the board can mark what came from defaults.
  std::set<std::string> GivenKeys;
  // What the file says that is valid but most likely not meant ("line 7: ..."), for the
  // tools to show loudly.
  std::vector<std::string> Warnings;
};

// How deeply a board file may nest tables, arrays and dotted keys; a board needs 5.
constexpr uint32_t BoardFileNestingLimit = 16;

// The input each strap pad starts with: its [straps] levels entry, unless a [[pad]] for it
// sets its DW0 (bit 1) or its input, applied after the levels; empty where none is given.
std::array<std::optional<bool>, StrapCount> EffectiveStrapLevels(const BoardDescription &Board);

// Reads a board file's text. Name is what messages call the file ("board file
// boards/x.toml"); a refusal (not a valid board file) names it and the first problem's
// line: "board file boards/x.toml, line 3: unknown key 'devcie-id' in [hub]".
Common::Result<BoardDescription> ParseBoardFile(const std::string &Text, const std::string &Name);

// The text of the built-in board, boards/server.toml as it was at build time.
const std::string &DefaultBoardText();

}  // namespace BoardFiles
