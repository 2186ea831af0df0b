#include "EffectiveBoard.h"

#include <nlohmann/json.hpp>
#include "JsonKeys.h"

#include "BoardSetup.h"
#include "ConfigBase.h"
#include "EscapeText.h"
#include "RegisterNames.h"
#include "FlashBase.h"
#include "Hex.h"
#include "HubFamilies.h"
#include "JsonDocument.h"
#include "StrapWiring.h"
#include "TraceDecoder.h"

namespace Reports {

namespace {

using Common::Hex;

// The comment that marks a value the file leaves out.
std::string Origin(const BoardFiles::BoardDescription &Board, const std::string &Key) {
  // Key is the full dotted name, such as "store.board-id". A name that does not match the entry in
  // GivenKeys would mark a given value as a default.
  return Board.GivenKeys.count(Key) ? "" : "  # default";
}

// Pads to column 32 so that the comments line up. Longer text gets no padding, which is why most
// comments passed in bring their own two leading spaces.
std::string Line(const std::string &Text, const std::string &Comment) {
  if (Comment.empty()) return Text + "\n";
  std::string Padded = Text;
  if (Padded.size() < 32) Padded.append(32 - Padded.size(), ' ');
  return Padded + Comment + "\n";
}

// Outside text takes TOML's escapes, so that no byte of it can end a string or a line
// and the printed board reads back.
using Common::TomlBasicString;
using Common::TomlEscaped;

std::string Bool(bool Value) { return Value ? "true" : "false"; }

std::string Busy(uint64_t Reads) {
  return Reads == Board::HubModel::BusyForever ? "\"forever\"" : std::to_string(Reads);
}

std::string SegmentTableText(const BoardFiles::BoardDescription &Board) {
  const BoardFiles::SegmentTableSetup &Table = Board.SegmentTable;
  if (Table.Kind == BoardFiles::SegmentTableKind::Absent)
    return Line("segment-table = \"absent\"", Origin(Board, "store.segment-table"));
  if (Table.Kind == BoardFiles::SegmentTableKind::Null) return Line("segment-table = \"null\"", "");
  std::string Bases;
  for (uint64_t Base : Table.Bases) Bases += (Bases.empty() ? "" : ", ") + Hex(Base);
  return "\n[store.segment-table]\n" + Line("bases = [" + Bases + "]", "") +
         Line("length = " + std::to_string(DeclaredLength(Table)), Origin(Board, "store.segment-table.length"));
}

std::string PadText(const BoardFiles::PadSetup &Pad) {
  std::string Out =
      "\n[[pad]]\n" + Line("group = " + std::to_string(Pad.Group), "") + Line("pad = " + std::to_string(Pad.Pad), "");
  if (Pad.Dw0) Out += Line("dw0 = " + Hex(*Pad.Dw0, 8), "");
  if (Pad.Dw1) Out += Line("dw1 = " + Hex(*Pad.Dw1, 8), "");
  if (Pad.Input) Out += Line("input = " + std::to_string(*Pad.Input ? 1 : 0), "");
  if (Pad.Owner) Out += Line("owner = " + std::to_string(*Pad.Owner), "");
  if (Pad.HostOwned) Out += Line("host-owned = " + Bool(*Pad.HostOwned), "");
  if (Pad.GpeEnabled) Out += Line("gpe-enable = " + Bool(*Pad.GpeEnabled), "");
  if (Pad.NmiEnabled) Out += Line("nmi-enable = " + Bool(*Pad.NmiEnabled), "");
  if (Pad.ConfigLocked) Out += Line("config-lock = " + Bool(*Pad.ConfigLocked), "");
  if (Pad.OutputLocked) Out += Line("output-lock = " + Bool(*Pad.OutputLocked), "");
  return Out;
}

}  // namespace

std::string IdentifierPrediction::Text() const {
  switch (Result) {
    case Fate::Kept: return "StrapReader keeps board id " + Hex(Identifier, 2);
    case Fate::NotDetermined: return "StrapReader stores 0: board id not determined";
    // Leaves the switch without a default label, so a compiler can warn when a new Fate has no
    // text.
    case Fate::Published: break;
  }
  return "StrapReader publishes board id " + Hex(Identifier, 2);
}

IdentifierPrediction PredictIdentifier(const BoardFiles::BoardDescription &Board) {
  using Fate = IdentifierPrediction::Fate;
  if (Board.BoardId != 0) {
    return {Board.BoardId, Fate::Kept,
            "the store already holds " + Hex(Board.BoardId, 2) + ": StrapReader reads no strap"};
  }
  if (!Board::HasGroupTable(Board.DeviceId)) {
    return {0, Fate::NotDetermined, "hub " + Hex(Board.DeviceId, 4) + " has no GPIO group table: every strap counts 0"};
  }
  if (ResolveConfigBase(Board).Base == 0)
    return {0, Fate::NotDetermined, "the firmware reaches no hub: every strap counts 0"};
  Board::HubModel Hub;
  Board::ConfigStore Store;
  if (!Simulation::SetUpBoard(Board, Hub, Store).empty()) return {0, Fate::NotDetermined, "the board is refused"};
  IdentifierPrediction Prediction;
  std::string High, Foreign;
  for (uint32_t Strap = 0; Strap < BoardFiles::StrapCount; ++Strap) {
    const BoardFiles::StrapWire &Where = BoardFiles::StrapWiring[Strap];
    uint32_t Dw0 = Hub.Register(*Board::RegisterAddress(Where.Group, GroupRegister::Dw0, Where.Pad));
    Board::PadRegister Ownership = *Board::LocatePadRegister(Where.Group, GroupRegister::PadOwnership, Where.Pad);
    uint32_t Owner = GetField(Hub.Register(Ownership.Address), Ownership.Field);
    std::string Name = "strap " + std::to_string(Strap + 1) + " (group " + std::to_string(Where.Group) + " pad " +
                       std::to_string(Where.Pad) + ", bit " + std::to_string(BoardFiles::StrapIdentifierBit[Strap]) +
                       ")";
    if (Owner != 0) {
      Foreign += "; " + Name + " is owned by agent " + std::to_string(Owner) + " and counts 0";
    } else if (Dw0 & 0x2) {
      Prediction.Identifier |= static_cast<uint8_t>(1u << BoardFiles::StrapIdentifierBit[Strap]);
      High += (High.empty() ? "" : ", ") + std::to_string(Strap + 1);
    }
  }
  Prediction.Why = (High.empty() ? std::string("no strap reads high") : "straps " + High + " read high") + Foreign;
  if (Prediction.Identifier == 0) Prediction.Result = IdentifierPrediction::Fate::NotDetermined;
  return Prediction;
}

std::string EffectiveBoardText(const BoardFiles::LoadedBoard &Loaded) {
  const BoardFiles::BoardDescription &Board = Loaded.Description;
  BoardFiles::ConfigBaseResolution Base = ResolveConfigBase(Board);
  IdentifierPrediction Id = PredictIdentifier(Board);
  // A comment has no escapes of its own: the file's path takes a string's.
  std::string Out = "# The board of " + TomlEscaped(Loaded.Source) +
                    " as a run uses it: every key with its value.\n"
                    "# \"# default\" marks a value the file leaves out.\n\n";
  Out +=
      Line("name = " + TomlBasicString(Loaded.Name), Origin(Board, "name").empty() ? "" : "  # default: the file name");
  Out += Line("description = " + TomlBasicString(Board.Description), Origin(Board, "description"));
  Out += "\n[hub]\n" + Line("device-id = " + Hex(Board.DeviceId, 4),
                            Origin(Board, "hub.device-id") + "  # " + Board::HubFamilyName(Board.DeviceId) + " family");
  Out += "# The firmware resolves " + (Base.Base == 0 ? std::string("no configuration base") : Hex(Base.Base, 8)) +
         " (step " + std::to_string(Base.Step) + " of its rule): " + Base.How + ".\n";
  Out += Board.ConfigBase ? Line("config-base = " + Hex(*Board.ConfigBase, 8), "")
                          : Line("# config-base = " + Hex(Base.Base, 8), "  # derived by that rule");
  Out += "\n[store]\n" + Line("board-id = " + Hex(Board.BoardId, 2), Origin(Board, "store.board-id"));
  Out += Line("pcie-base = " + Hex(Board.PcieBase), Origin(Board, "store.pcie-base"));
  Out += SegmentTableText(Board);

  // The levels the pads start with: a [[pad]] dw0 or input for a strap pad is applied after them.
  std::string Levels;
  std::array<std::optional<bool>, BoardFiles::StrapCount> Effective = BoardFiles::EffectiveStrapLevels(Board);
  for (uint32_t Strap = 0; Strap < BoardFiles::StrapCount; ++Strap) {
    Levels += (Strap ? ", " : "") + std::string(Effective[Strap].value_or(false) ? "1" : "0");
  }
  Out += "\n[straps]\n" + Line("levels = [" + Levels + "]", Origin(Board, "straps.levels"));
  Out += "# " + Id.Text() + ": " + Id.Why + ".\n";

  for (const BoardFiles::RegisterSetup &Register : Board.Registers) {
    Out += "\n[[register]]\n" +
           Line("address = " + Hex(Register.Address, 8),
                "# " + Simulation::TraceDecoder(0).Describe(Register.Address, 4)) +
           Line("value = " + Hex(Register.Value, 8), "");
  }
  for (const BoardFiles::PadSetup &Pad : Board.Pads) Out += PadText(Pad);

  Out += "\n[sideband]\n" + Line("hidden = " + Bool(Board.Sideband.Hidden), Origin(Board, "sideband.hidden"));
  Out += Line("busy-before = " + Busy(Board.Sideband.BusyBefore), Origin(Board, "sideband.busy-before"));
  Out += Line("busy-after = " + Busy(Board.Sideband.BusyAfter), Origin(Board, "sideband.busy-after"));
  Out += Line("response = " + std::to_string(Board.Sideband.Response), Origin(Board, "sideband.response"));
  Out += "\n[flash]\n" +
         Line("ignores-stores = " + Bool(Board.Flash.IgnoresStores), Origin(Board, "flash.ignores-stores"));
  if (!Board.Flash.Addresses.empty()) {
    Out += "\n[flash.addresses]\n";
    for (const auto &[Name, Address] : Board.Flash.Addresses)
      Out += Line(TomlBasicString(Name) + " = " + Hex(Address, 8), "");
  } else {
    Out += "# [flash.addresses]: none; the first image at " + Hex(Common::DefaultFlashBase, 8) +
           ", each next one at the next 4 KiB\n";
  }
  if (Board.Expect.Present) Out += "\n# [expect]: as in the file; a run given the file checks it.\n";
  return Out;
}

std::string BoardJsonReport(const BoardFiles::LoadedBoard &Loaded, const std::string &Text) {
  const BoardFiles::BoardDescription &Board = Loaded.Description;
  BoardFiles::ConfigBaseResolution Base = ResolveConfigBase(Board);
  IdentifierPrediction Id = PredictIdentifier(Board);
  const char *Fate = Id.Result == IdentifierPrediction::Fate::Kept            ? "kept"
                     : Id.Result == IdentifierPrediction::Fate::NotDetermined ? "not determined"
                                                                              : "published";
  nlohmann::ordered_json Document = {{JsonKey::PrintedBoard,
                                      {{JsonKey::Name, Loaded.Name},
                                       {JsonKey::Source, Loaded.Source},
                                       {JsonKey::DeviceId, Board.DeviceId},
                                       {JsonKey::Family, Board::HubFamilyName(Board.DeviceId)},
                                       {JsonKey::ConfigBase, Base.Base},
                                       {JsonKey::ConfigBaseStep, Base.Step},
                                       {JsonKey::ConfigBaseRule, Base.How},
                                       {JsonKey::BoardId, Id.Identifier},
                                       {JsonKey::BoardIdFate, Fate},
                                       {JsonKey::BoardIdReason, Id.Why},
                                       {JsonKey::Text, Text}}},
                                     {JsonKey::Error, nullptr}};
  // The text is the TOML as --print-board writes it: JSON's escapes keep its line feeds and quoting.
  return JsonDocument(Document);
}

}  // namespace Reports
