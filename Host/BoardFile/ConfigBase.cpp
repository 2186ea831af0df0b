/*
 * Finds the base for bus 0 by trying the board's sources in the rule's order, and compares a
 * stated config-base with it. ResolveConfigBase returns at the first source that settles the
 * matter, with the step and the reason in words, and ConfigBaseProblem quotes both. Length tests
 * go through DeclaredLength, so a stated Length and a derived one are treated alike.
 */
#include "ConfigBase.h"

#include "Hex.h"
#include "HubModel.h"
#include "PlatformAccess.h"

namespace BoardFiles {

namespace {

using Common::Hex;

// Entry 0 of the firmware's default table, where the hub decodes by default.
constexpr uint32_t DefaultTableBase = Board::HubModel::DefaultEcamBase;
constexpr uint32_t FirstEntryEnd = SegmentTableLength(1);  // the Length that reaches entry 0

bool TableIsAbsent(const SegmentTableSetup &Table) {
  // A table with no entries and no stated Length is not absent: its Length is 16, not 0, so
  // resolution goes on to the pcie-base token.
  return Table.Kind != SegmentTableKind::Table || DeclaredLength(Table) == 0;
}

// Entry 0's base when the firmware takes it: within Length and below 4 GiB.
bool EntryZeroTaken(const SegmentTableSetup &Table) {
  return DeclaredLength(Table) >= FirstEntryEnd && !Table.Bases.empty() && (Table.Bases[0] >> 32) == 0;
}

}  // namespace

uint32_t DeclaredLength(const SegmentTableSetup &Table) {
  return Table.Length ? *Table.Length : SegmentTableLength(static_cast<uint32_t>(Table.Bases.size()));
}

ConfigBaseResolution ResolveConfigBase(const BoardDescription &Board) {
  const SegmentTableSetup &Table = Board.SegmentTable;
  std::string Why;
  if (TableIsAbsent(Table)) {
    std::string Absent = Table.Kind == SegmentTableKind::Null ? "a null pointer" : "Length 0";
    return {DefaultTableBase, 1,
            "no platform segment table (the segment-table token: " + Absent + "): the firmware's default table"};
  }
  if (EntryZeroTaken(Table) && Table.Bases[0] != 0) {
    return {static_cast<uint32_t>(Table.Bases[0]), 2,
            "entry 0 of the platform segment table (the segment-table token)"};
  }
  // Falling through to here means entry 0 gave no usable base. Once a short Length and a zero or
  // missing base are ruled out, only a base with bits above the low 32 is left for the last
  // branch.
  if (DeclaredLength(Table) < FirstEntryEnd) {
    Why = "the platform segment table's Length " + std::to_string(DeclaredLength(Table)) + " does not reach entry 0";
  } else if (Table.Bases.empty() || Table.Bases[0] == 0) {
    Why = "entry 0 of the platform segment table holds base 0";
  } else {
    Why = "entry 0 of the platform segment table lies above 4 GiB";
  }
  // Only the low half counts: 0x1E0000000 gives 0xE0000000, while 0x100000000 gives 0 and ends at
  // step 4.
  uint32_t Low = static_cast<uint32_t>(Board.PcieBase);
  if (Low == 0) return {0, 4, Why + ", and the pcie-base token gives 0: the firmware reads no hub"};
  return {Low, 3, Why + ": the pcie-base token" + std::string(Board.PcieBase >> 32 ? ", its low 32 bits" : "")};
}

std::string ConfigBaseProblem(const BoardDescription &Board) {
  ConfigBaseResolution Resolved = ResolveConfigBase(Board);
  if (Board.ConfigBase && *Board.ConfigBase != Resolved.Base) {
    return "[hub] config-base " + Hex(*Board.ConfigBase, 8) +
           " contradicts the store's tokens: the firmware resolves " +
           (Resolved.Base == 0 ? std::string("no base") : Hex(Resolved.Base, 8)) + " (step " +
           std::to_string(Resolved.Step) + ": " + Resolved.How + "); config-base states that base and sets none";
  }
  return {};
}

}  // namespace BoardFiles
