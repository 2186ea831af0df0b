#include "BoardFile.h"

#include "Hex.h"

#include <cstdio>
#include <initializer_list>
#include <string_view>

#include <toml++/toml.h>

#include "ExpectationFile.h"
#include "GroupRegisters.h"
#include "HubFamilies.h"
#include "ModuleName.h"
#include "TomlFields.h"
#include "TomlNesting.h"

namespace BoardFiles {

namespace {

using Common::Hex;

// An input level: 0 or 1 (true and false are taken too).
bool Level(const toml::node &Node, const std::string &What) {
  if (Node.is_boolean()) return Node.as_boolean()->get();
  if (Node.is_integer()) {
    int64_t Value = Node.as_integer()->get();
    if (Value == 0 || Value == 1) return Value == 1;
  }
  Fail(Node, What + " must be a level, 0 or 1");
}

// The parser's message in words a person reads: a character it shows escaped ('\n') named,
// and a number that is not decimal explained.
std::string ReadableParseError(std::string_view Description) {
  std::string Text(Description);
  for (auto [Shown, Named] : {std::pair<const char *, const char *>{"'\\n'", "a line break"},
                              {"'\\r'", "a carriage return"}, {"'\\t'", "a tab"}}) {
    for (size_t At; (At = Text.find(Shown)) != std::string::npos;) Text.replace(At, std::string_view(Shown).size(), Named);
  }
  // Any other character the parser shows as '\uXXXX': named by its code point, since the
  // backslash would reach the reader escaped again.
  for (size_t At = 0; (At = Text.find("'\\u", At)) != std::string::npos;) {
    size_t End = Text.find('\'', At + 1);
    if (End == std::string::npos) break;
    std::string Named = "character U+" + Text.substr(At + 3, End - At - 3);
    Text.replace(At, End - At + 1, Named);
    At += Named.size();
  }
  // Only a decimal number can have been meant as hexadecimal ("hexadecimal integer" holds
  // the words too).
  if (size_t At = Text.find("decimal integer"); At != std::string::npos && (At < 4 || Text.compare(At - 4, 4, "hexa") != 0)) {
    Text += " (a hexadecimal number needs the 0x prefix, e.g. device-id = 0x9D46)";
  }
  return Text;
}

void ReadHub(const toml::table &Root, BoardDescription &Board) {
  Place Where{"[hub]"};
  const toml::table *Hub = SubTable(Root, "hub", Where);
  if (Hub == nullptr) return;
  CheckKeys(*Hub, Where, {"device-id", "config-base"});
  if (auto Value = Integer(*Hub, "device-id", Where, 0xFFFF)) {
    Board.DeviceId = static_cast<uint16_t>(*Value);
    if (Board::HubFamilyName(Board.DeviceId) == "not recognised") {
      const toml::node &Node = *Hub->get("device-id");
      bool Decimal = (Node.as_integer()->flags() & toml::value_flags::format_as_hexadecimal) == toml::value_flags::none;
      std::string Digits = std::to_string(*Value);
      Board.Warnings.push_back(
          "line " + std::to_string(Node.source().begin.line) + ": [hub] device-id " + Hex(*Value, 4) +
          " belongs to NO KNOWN HUB FAMILY (" + Board::KnownFamiliesText() +
          "): the firmware configures no pad and stores board id 0" +
          (Decimal ? "; it is written in decimal (" + Digits + "), and 0x" + Digits + " would be hexadecimal" : ""));
    }
  }
  // Checked against the base the store's tokens resolve to (ConfigBaseProblem), by the
  // one rule every base source follows.
  if (auto Value = Integer(*Hub, "config-base", Where, 0xFFFFFFFF)) Board.ConfigBase = static_cast<uint32_t>(*Value);
}

void ReadSegmentTable(const toml::table &Store, const Place &Where, BoardDescription &Board) {
  const toml::node *Node = Store.get("segment-table");
  if (Node == nullptr) return;
  if (Node->is_string()) {
    std::string Kind = Node->as_string()->get();
    if (Kind == "absent") {
      Board.SegmentTable.Kind = SegmentTableKind::Absent;
    } else if (Kind == "null") {
      Board.SegmentTable.Kind = SegmentTableKind::Null;
    } else {
      Fail(*Node, Where.Of("segment-table") + " must be \"absent\", \"null\" or a table, not \"" + Kind + "\"");
    }
    return;
  }
  if (!Node->is_table()) Fail(*Node, Where.Of("segment-table") + " must be \"absent\", \"null\" or a table");
  const toml::table &Table = *Node->as_table();
  Place Inner{"[store.segment-table]"};
  CheckKeys(Table, Inner, {"bases", "length"});
  Board.SegmentTable.Kind = SegmentTableKind::Table;
  const toml::node *Bases = Table.get("bases");
  if (Bases == nullptr) Fail(Table, Inner.Table + " needs bases, one per segment (e.g. bases = [0xE0000000])");
  if (!Bases->is_array()) Fail(*Bases, Inner.Of("bases") + " must be an array of base addresses");
  for (const toml::node &Base : *Bases->as_array()) {
    if (!Base.is_integer() || Base.as_integer()->get() < 0) {
      Fail(Base, Inner.Of("bases") + " entries must be non-negative integers");
    }
    Board.SegmentTable.Bases.push_back(static_cast<uint64_t>(Base.as_integer()->get()));
  }
  if (Board.SegmentTable.Bases.size() > 256) {
    Fail(*Bases, Inner.Of("bases") + " holds more than 256 entries");
  }
  if (auto Length = Integer(Table, "length", Inner, 0xFFFFFFFF)) {
    Board.SegmentTable.Length = static_cast<uint32_t>(*Length);
  }
}

void ReadStore(const toml::table &Root, BoardDescription &Board) {
  Place Where{"[store]"};
  const toml::table *Store = SubTable(Root, "store", Where);
  if (Store == nullptr) return;
  CheckKeys(*Store, Where, {"board-id", "pcie-base", "segment-table"});
  if (auto Value = Integer(*Store, "board-id", Where, 0xFF)) Board.BoardId = static_cast<uint8_t>(*Value);
  if (auto Value = Integer(*Store, "pcie-base", Where, INT64_MAX)) Board.PcieBase = *Value;
  ReadSegmentTable(*Store, Where, Board);
}

void ReadStraps(const toml::table &Root, BoardDescription &Board) {
  Place Where{"[straps]"};
  const toml::table *Straps = SubTable(Root, "straps", Where);
  if (Straps == nullptr) return;
  CheckKeys(*Straps, Where, {"levels"});
  const toml::node *Levels = Straps->get("levels");
  if (Levels == nullptr) return;
  const toml::array *Array = Levels->as_array();
  if (Array == nullptr || Array->size() != StrapCount) {
    Fail(*Levels, Where.Of("levels") + " must list the levels of the six straps, e.g. [1, 0, 1, 0, 1, 0]");
  }
  for (uint32_t I = 0; I < StrapCount; ++I) {
    Board.Straps[I] = Level(*Array->get(I), Where.Of("levels") + " entry " + std::to_string(I + 1));
  }
}

void ReadPads(const toml::table &Root, BoardDescription &Board) {
  const toml::array *Pads = ArrayOfTables(Root, "pad", "[[pad]]");
  if (Pads == nullptr) return;
  uint32_t Index = 0;
  for (const toml::node &Node : *Pads) {
    const toml::table &Table = *Node.as_table();
    Place Where{"[[pad]] #" + std::to_string(++Index)};
    CheckKeys(Table, Where,
              {"id", "group", "pad", "dw0", "dw1", "input", "owner", "host-owned", "gpe-enable",
               "nmi-enable", "config-lock", "output-lock"});
    PadSetup Pad;
    GroupAndPad(Table, Where, false, Pad.Group, Pad.Pad);
    if (auto Value = Integer(Table, "dw0", Where, 0xFFFFFFFF)) Pad.Dw0 = static_cast<uint32_t>(*Value);
    if (auto Value = Integer(Table, "dw1", Where, 0xFFFFFFFF)) Pad.Dw1 = static_cast<uint32_t>(*Value);
    if (const toml::node *Input = Table.get("input")) Pad.Input = Level(*Input, Where.Of("input"));
    if (auto Value = Integer(Table, "owner", Where, 0xF)) Pad.Owner = static_cast<uint32_t>(*Value);
    Pad.HostOwned = Boolean(Table, "host-owned", Where);
    Pad.GpeEnabled = Boolean(Table, "gpe-enable", Where);
    Pad.NmiEnabled = Boolean(Table, "nmi-enable", Where);
    Pad.ConfigLocked = Boolean(Table, "config-lock", Where);
    Pad.OutputLocked = Boolean(Table, "output-lock", Where);
    if (Pad.NmiEnabled && !RegisterAddress(Pad.Group, GroupRegister::NmiEnable, Pad.Pad)) {
      Fail(*Table.get("nmi-enable"), Where.Table + " group " + std::to_string(Pad.Group) +
                                         " has no NmiEnable register");
    }
    Board.Pads.push_back(Pad);
  }
}

void ReadRegisters(const toml::table &Root, BoardDescription &Board) {
  const toml::array *Registers = ArrayOfTables(Root, "register", "[[register]]");
  if (Registers == nullptr) return;
  uint32_t Index = 0;
  for (const toml::node &Node : *Registers) {
    const toml::table &Table = *Node.as_table();
    Place Where{"[[register]] #" + std::to_string(++Index)};
    CheckKeys(Table, Where, {"address", "id", "group", "pad", "register", "value"});
    RegisterSetup Register;
    std::optional<uint64_t> Value = Integer(Table, "value", Where, 0xFFFFFFFF);
    if (!Value) Fail(Table, Where.Table + " needs a value");
    Register.Value = static_cast<uint32_t>(*Value);
    Register.Address = RegisterDword(Table, Where);
    Board.Registers.push_back(Register);
  }
}

// A count of busy reads: a number, or "forever".
std::optional<uint64_t> BusyReads(const toml::table &Table, std::string_view Key, const Place &Where) {
  const toml::node *Node = Table.get(Key);
  if (Node == nullptr) return std::nullopt;
  if (Node->is_string() && Node->as_string()->get() == "forever") return Board::HubModel::BusyForever;
  if (Node->is_integer() && Node->as_integer()->get() >= 0) return static_cast<uint64_t>(Node->as_integer()->get());
  Fail(*Node, Where.Of(Key) + " must be a number of status reads or \"forever\"");
}

void ReadSideband(const toml::table &Root, BoardDescription &Board) {
  Place Where{"[sideband]"};
  const toml::table *Sideband = SubTable(Root, "sideband", Where);
  if (Sideband == nullptr) return;
  CheckKeys(*Sideband, Where, {"hidden", "busy-before", "busy-after", "response"});
  if (auto Value = Boolean(*Sideband, "hidden", Where)) Board.Sideband.Hidden = *Value;
  if (auto Value = BusyReads(*Sideband, "busy-before", Where)) Board.Sideband.BusyBefore = *Value;
  if (auto Value = BusyReads(*Sideband, "busy-after", Where)) Board.Sideband.BusyAfter = *Value;
  if (auto Value = Integer(*Sideband, "response", Where, 3)) Board.Sideband.Response = static_cast<uint8_t>(*Value);
}

void ReadFlash(const toml::table &Root, BoardDescription &Board) {
  Place Where{"[flash]"};
  const toml::table *Flash = SubTable(Root, "flash", Where);
  if (Flash == nullptr) return;
  CheckKeys(*Flash, Where, {"ignores-stores", "addresses"});
  if (auto Value = Boolean(*Flash, "ignores-stores", Where)) Board.Flash.IgnoresStores = *Value;
  Place Inner{"[flash.addresses]"};
  const toml::table *Addresses = SubTable(*Flash, "addresses", Inner);
  if (Addresses == nullptr) return;
  for (auto &&[Key, Node] : *Addresses) {
    std::string Image(Key.str());
    std::optional<uint64_t> Address = Integer(*Addresses, Image, Inner, 0xFFFFFFFF);
    if (*Address % 0x1000 != 0) {
      Fail(Node, Inner.Of("\"" + Image + "\"") + " " + Hex(*Address) + " must be 4 KiB aligned");
    }
    // "PadArm" and "PadArm.efi" name one module: two addresses for it contradict.
    for (const auto &Before : Board.Flash.Addresses) {
      if (SameModule(Before.first, Image)) {
        Fail(Node, Inner.Of("\"" + Image + "\"") + " names module " + std::string(ModuleStem(Image)) +
                       " again (as \"" + Before.first + "\")");
      }
    }
    Board.Flash.Addresses.emplace_back(Image, static_cast<uint32_t>(*Address));
  }
}

// Every key of the file's tables (not those inside arrays of tables) as a dotted path.
void NoteGivenKeys(const toml::table &Table, const std::string &Prefix, std::set<std::string> &Given) {
  for (auto &&[Key, Node] : Table) {
    std::string Path = Prefix + std::string(Key.str());
    Given.insert(Path);
    if (Node.is_table()) NoteGivenKeys(*Node.as_table(), Path + ".", Given);
  }
}

}  // namespace

Common::Result<BoardDescription> ParseBoardFile(const std::string &Text, const std::string &Name) {
  auto Refuse = [&Name](uint32_t Line, const std::string &Message) {
    std::string Where = Line != 0 ? Name + ", line " + std::to_string(Line) : Name;
    return Common::Error{Common::ErrorKind::BadBoardFile, Where + ": " + Message};
  };
  BoardDescription Board;
  // The parser recurses per level; a file nested deeper than any board needs is refused
  // before it sees it.
  if (Common::TomlNesting Nesting = Common::MeasureTomlNesting(Text, BoardFileNestingLimit);
      Nesting.Depth > BoardFileNestingLimit) {
    return Refuse(Nesting.Line, "tables, arrays and dotted keys nest deeper than " +
                                    std::to_string(BoardFileNestingLimit) + " levels");
  }
  try {
    toml::table Root = toml::parse(Text, Name);
    CheckKeys(Root, Place{}, {"name", "description", "hub", "store", "straps", "pad", "register", "sideband", "flash",
                             "expect"});
    if (auto Name = String(Root, "name", Place{})) Board.Name = *Name;
    if (auto Description = String(Root, "description", Place{})) Board.Description = *Description;
    ReadHub(Root, Board);
    ReadStore(Root, Board);
    ReadStraps(Root, Board);
    ReadRegisters(Root, Board);
    ReadPads(Root, Board);
    ReadSideband(Root, Board);
    ReadFlash(Root, Board);
    ReadExpectations(Root, Board.Expect);
    NoteGivenKeys(Root, "", Board.GivenKeys);
  } catch (const toml::parse_error &Failure) {
    return Refuse(Failure.source().begin.line, ReadableParseError(Failure.description()));
  } catch (const BoardFileProblem &Failure) {
    return Refuse(Failure.Line, Failure.Message);
  }
  return Board;
}

}  // namespace BoardFiles
