/*
 * Turns the text of a TOML board file into a BoardDescription, or into one error with a line
 * number. ParseBoardFile measures the nesting, parses the text and hands the root table to one
 * Read function per section. Each of those checks its keys, converts values through the small
 * typed readers and writes into the description; a key left out keeps the default. The first fault
 * found is thrown as a Problem and caught in ParseBoardFile, so no reader returns an error. After
 * a failure the description may hold what earlier sections had set.
 */
#include "BoardFile.h"

#include "Hex.h"

#include <cstdio>
#include <initializer_list>
#include <string_view>

#include <toml++/toml.h>

#include "GroupRegisters.h"
#include "TomlNesting.h"

namespace Tools {

namespace {

// The first problem found; thrown to the top of ParseBoardFile.
struct Problem {
  uint32_t Line;
  std::string Message;
};

using Common::Hex;

uint32_t LineOf(const toml::node &Node) { return Node.source().begin.line; }

// Does not return, which lets value-returning readers such as Level and BusyReads end with a call
// to it.
[[noreturn]] void Fail(const toml::node &Node, std::string Message) {
  throw Problem{LineOf(Node), std::move(Message)};
}

// Where a key lies, for messages: "[hub] device-id", "[[pad]] #2 owner".
struct Place {
  std::string Table;  // "" for the top level
  std::string Of(std::string_view Key) const {
    return Table.empty() ? std::string(Key) : Table + " " + std::string(Key);
  }
};

// Refuses a key outside Allowed, so that a misspelt setting is an error and not silently ignored.
// The line reported is that of the key itself, and the message lists the allowed keys in the order
// given.
void CheckKeys(const toml::table &Table, const Place &Where, std::initializer_list<std::string_view> Allowed) {
  for (auto &&[Key, Node] : Table) {
    bool Known = false;
    for (std::string_view Name : Allowed) Known = Known || Key.str() == Name;
    if (!Known) {
      std::string List;
      for (std::string_view Name : Allowed) List += (List.empty() ? "" : ", ") + std::string(Name);
      throw Problem{Key.source().begin.line,
                    "unknown key '" + std::string(Key.str()) + "'" +
                        (Where.Table.empty() ? "" : " in " + Where.Table) + " (known keys: " + List + ")"};
    }
  }
}

// Null means the key is absent, which callers take as a section left out; a key of another type is
// an error.
const toml::table *SubTable(const toml::table &Table, std::string_view Key, const Place &Where) {
  const toml::node *Node = Table.get(Key);
  if (Node == nullptr) return nullptr;
  if (!Node->is_table()) Fail(*Node, Where.Of(Key) + " must be a table");
  return Node->as_table();
}

// Max is inclusive: with 0xFF, 255 passes and 256 fails. Callers choose Max to fit the field they
// fill, so their narrowing casts lose nothing. An absent key gives nullopt, and a float or string
// is refused, not converted.
std::optional<uint64_t> Integer(const toml::table &Table, std::string_view Key, const Place &Where,
                                uint64_t Max) {
  const toml::node *Node = Table.get(Key);
  if (Node == nullptr) return std::nullopt;
  std::string Range = "an integer from 0 to " + Hex(Max);
  if (!Node->is_integer()) Fail(*Node, Where.Of(Key) + " must be " + Range);
  int64_t Value = Node->as_integer()->get();
  // The sign is tested before the cast, which would turn -1 into 0xFFFFFFFFFFFFFFFF.
  if (Value < 0 || static_cast<uint64_t>(Value) > Max) {
    Fail(*Node, Where.Of(Key) + " must be " + Range + ", not " + std::to_string(Value));
  }
  return static_cast<uint64_t>(Value);
}

std::optional<bool> Boolean(const toml::table &Table, std::string_view Key, const Place &Where) {
  const toml::node *Node = Table.get(Key);
  if (Node == nullptr) return std::nullopt;
  if (!Node->is_boolean()) Fail(*Node, Where.Of(Key) + " must be true or false");
  return Node->as_boolean()->get();
}

// An input level: 0 or 1 (true and false are taken too).
bool Level(const toml::node &Node, const std::string &What) {
  if (Node.is_boolean()) return Node.as_boolean()->get();
  if (Node.is_integer()) {
    int64_t Value = Node.as_integer()->get();
    // An integer such as 2 drops through to the same error as a string.
    if (Value == 0 || Value == 1) return Value == 1;
  }
  Fail(Node, What + " must be a level, 0 or 1");
}

std::optional<std::string> String(const toml::table &Table, std::string_view Key, const Place &Where) {
  const toml::node *Node = Table.get(Key);
  if (Node == nullptr) return std::nullopt;
  if (!Node->is_string()) Fail(*Node, Where.Of(Key) + " must be a string");
  return Node->as_string()->get();
}

const toml::array *ArrayOfTables(const toml::table &Table, std::string_view Key) {
  const toml::node *Node = Table.get(Key);
  if (Node == nullptr) return nullptr;
  const toml::array *Array = Node->as_array();
  // An array that mixes tables with other values is refused here, so callers can use as_table on
  // each element without a null test.
  if (Array == nullptr || !Array->is_array_of_tables()) {
    Fail(*Node, std::string(Key) + " must be written as tables: [[" + std::string(Key) + "]]");
  }
  return Array;
}

// Group and pad of a [[pad]] or [[register]] entry: "group" and "pad", or "id" (a PadId).
void GroupAndPad(const toml::table &Table, const Place &Where, bool PadOptional, uint32_t &Group,
                 uint32_t &Pad) {
  std::optional<uint64_t> Id = Integer(Table, "id", Where, 0xFFFFFFFF);
  std::optional<uint64_t> GroupValue = Integer(Table, "group", Where, 0xFF);
  std::optional<uint64_t> PadValue = Integer(Table, "pad", Where, 0xFFFF);
  if (Id) {
    // An id already holds both numbers, so giving either one beside it is refused even when they
    // agree.
    if (GroupValue || PadValue) Fail(*Table.get("id"), Where.Of("id") + " names the pad; leave out group and pad");
    if ((*Id >> 24) != 1) {
      Fail(*Table.get("id"), Where.Of("id") + " " + Hex(*Id) +
                                  " is no server-family pad (bits 31:24 must be 1)");
    }
    // The id packs the group in bits 23:16 and the pad in bits 15:0: 0x01030005 splits into group
    // 3 and pad 5. Both still go through the range checks below.
    GroupValue = (*Id >> 16) & 0xFF;
    PadValue = *Id & 0xFFFF;
  }
  // A missing key has no line of its own, so the error points at the id when there is one and
  // otherwise at the whole entry.
  const toml::node &Anchor = Id ? *Table.get("id") : Table;
  if (!GroupValue) Fail(Anchor, Where.Table + " needs a group (or an id)");
  // This must come before the pad check, which passes the group to PadCount.
  if (*GroupValue >= GroupCount()) {
    Fail(Id ? Anchor : *Table.get("group"),
         Where.Table + " group " + std::to_string(*GroupValue) + " does not exist (groups 0-" +
             std::to_string(GroupCount() - 1) + ")");
  }
  if (!PadValue) {
    // PadOptional is set for registers that are not per pad. The address is then looked up with
    // pad 0, but a pad that is given must still exist in the group.
    if (!PadOptional) Fail(Anchor, Where.Table + " needs a pad (or an id)");
    PadValue = 0;
  } else if (*PadValue >= PadCount(static_cast<uint32_t>(*GroupValue))) {
    Fail(Id ? Anchor : *Table.get("pad"),
         Where.Table + " group " + std::to_string(*GroupValue) + " has no pad " +
             std::to_string(*PadValue) + " (pads 0-" +
             std::to_string(PadCount(static_cast<uint32_t>(*GroupValue)) - 1) + ")");
  }
  Group = static_cast<uint32_t>(*GroupValue);
  Pad = static_cast<uint32_t>(*PadValue);
}

void ReadHub(const toml::table &Root, BoardDescription &Board) {
  Place Where{"[hub]"};
  const toml::table *Hub = SubTable(Root, "hub", Where);
  if (Hub == nullptr) return;
  CheckKeys(*Hub, Where, {"device-id", "config-base"});
  if (auto Value = Integer(*Hub, "device-id", Where, 0xFFFF)) Board.DeviceId = static_cast<uint16_t>(*Value);
  if (auto Value = Integer(*Hub, "config-base", Where, 0xFFFFFFFF)) {
    // 0xE0000000 passes and 0xE8000000 is refused; 0 passes as well.
    if (*Value % 0x10000000 != 0) {
      Fail(*Hub->get("config-base"), Where.Of("config-base") + " " + Hex(*Value) +
                                          " must be a multiple of 0x10000000 (256 MiB)");
    }
    Board.ConfigBase = static_cast<uint32_t>(*Value);
  }
}

// Accepts three forms: the string "absent", the string "null", or a table with bases and an
// optional length. Without the key, Kind keeps its default.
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
  // Bases are kept as 64-bit values, so 0x100000000 is stored whole. An empty array is accepted
  // and gives a table with no entries.
  for (const toml::node &Base : *Bases->as_array()) {
    if (!Base.is_integer() || Base.as_integer()->get() < 0) {
      Fail(Base, Inner.Of("bases") + " entries must be non-negative integers");
    }
    Board.SegmentTable.Bases.push_back(static_cast<uint64_t>(Base.as_integer()->get()));
  }
  // Counted after the loop: 256 entries pass, 257 do not.
  if (Board.SegmentTable.Bases.size() > 256) {
    Fail(*Bases, Inner.Of("bases") + " holds more than 256 entries");
  }
  // The length is stored as given and not compared with the number of bases, so a file can state
  // one that differs from them.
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
  // INT64_MAX is the largest integer TOML can hold here, so among integers only negative ones are
  // refused.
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
  // The count must match exactly, since the loop below dereferences one element for each strap.
  if (Array == nullptr || Array->size() != StrapCount) {
    Fail(*Levels, Where.Of("levels") + " must list the levels of the six straps, e.g. [1, 0, 1, 0, 1, 0]");
  }
  for (uint32_t I = 0; I < StrapCount; ++I) {
    // Messages count from 1, so a bad value at index 0 is reported as entry 1.
    Board.Straps[I] = Level(*Array->get(I), Where.Of("levels") + " entry " + std::to_string(I + 1));
  }
}

void ReadPads(const toml::table &Root, BoardDescription &Board) {
  const toml::array *Pads = ArrayOfTables(Root, "pad");
  if (Pads == nullptr) return;
  uint32_t Index = 0;
  for (const toml::node &Node : *Pads) {
    const toml::table &Table = *Node.as_table();
    // Entries are numbered from 1 in file order, so the second one is reported as "[[pad]] #2".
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
    // These fields are optional, so a key left out stays distinct from one set to false.
    Pad.HostOwned = Boolean(Table, "host-owned", Where);
    Pad.GpeEnabled = Boolean(Table, "gpe-enable", Where);
    Pad.NmiEnabled = Boolean(Table, "nmi-enable", Where);
    Pad.ConfigLocked = Boolean(Table, "config-lock", Where);
    Pad.OutputLocked = Boolean(Table, "output-lock", Where);
    // Tests whether the key was given, not its value: nmi-enable = false is refused too in a group
    // without the register.
    if (Pad.NmiEnabled && !RegisterAddress(Pad.Group, GroupRegister::NmiEnable, Pad.Pad)) {
      Fail(*Table.get("nmi-enable"), Where.Table + " group " + std::to_string(Pad.Group) +
                                         " has no NmiEnable register");
    }
    // Entries are kept in file order, and two that name the same pad are both kept.
    Board.Pads.push_back(Pad);
  }
}

// An entry names its register either by address or by register name with a group and, for per-pad
// registers, a pad. Both forms end as a plain address and a value, so nothing after this step sees
// which one was used.
void ReadRegisters(const toml::table &Root, BoardDescription &Board) {
  const toml::array *Registers = ArrayOfTables(Root, "register");
  if (Registers == nullptr) return;
  uint32_t Index = 0;
  for (const toml::node &Node : *Registers) {
    const toml::table &Table = *Node.as_table();
    Place Where{"[[register]] #" + std::to_string(++Index)};
    CheckKeys(Table, Where, {"address", "id", "group", "pad", "register", "value"});
    RegisterSetup Register;
    // Read before the two forms part, because both need a value.
    std::optional<uint64_t> Value = Integer(Table, "value", Where, 0xFFFFFFFF);
    if (!Value) Fail(Table, Where.Table + " needs a value");
    Register.Value = static_cast<uint32_t>(*Value);
    std::optional<std::string> Name = String(Table, "register", Where);
    if (std::optional<uint64_t> Given = Integer(Table, "address", Where, 0xFFFFFFFF)) {
      uint32_t Address = static_cast<uint32_t>(*Given);
      if (Name || Table.get("group") || Table.get("pad") || Table.get("id")) {
        Fail(*Table.get("address"), Where.Table + " gives an address; leave out register, group, pad and id");
      }
      // The address must be a multiple of 4 and one that RegisterUsesAt knows; an address ending
      // in 2, for example, fails the first test.
      if (Address % 4 != 0 || RegisterUsesAt(Address).empty()) {
        Fail(*Table.get("address"), Where.Of("address") + " " + Hex(Address) +
                                         " is not a GPIO register dword of the hub");
      }
      Register.Address = Address;
    } else {
      if (!Name) Fail(Table, Where.Table + " needs an address, or a register name with its group (and pad)");
      std::optional<GroupRegister> Kind = GroupRegisterNamed(*Name);
      if (!Kind) {
        Fail(*Table.get("register"), Where.Of("register") + " '" + *Name + "' is not one of " + GroupRegisterNames());
      }
      uint32_t Group = 0, Pad = 0;
      // Only a per-pad register needs a pad, hence the negation.
      GroupAndPad(Table, Where, !IsPerPad(*Kind), Group, Pad);
      std::optional<uint32_t> Address = RegisterAddress(Group, *Kind, Pad);
      // A valid name is not enough, as a group may lack that register.
      if (!Address) {
        Fail(*Table.get("register"), Where.Table + " group " + std::to_string(Group) + " has no " + *Name + " register");
      }
      Register.Address = *Address;
    }
    Board.Registers.push_back(Register);
  }
}

// A count of busy reads: a number, or "forever".
std::optional<uint64_t> BusyReads(const toml::table &Table, std::string_view Key, const Place &Where) {
  // Zero is a valid count. A negative number or a string other than "forever" reaches the error at
  // the end.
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
  // The keys here are image names, so they are not checked against a list.
  for (auto &&[Key, Node] : *Addresses) {
    std::string Image(Key.str());
    // Looks the key up again to share the type and range checks. The key comes from this same
    // table, so the result holds a value and can be dereferenced untested.
    std::optional<uint64_t> Address = Integer(*Addresses, Image, Inner, 0xFFFFFFFF);
    // 0xFFF00000 passes; 0xFFF00800 is refused.
    if (*Address % 0x1000 != 0) {
      Fail(Node, Inner.Of("\"" + Image + "\"") + " " + Hex(*Address) + " must be 4 KiB aligned");
    }
    Board.Flash.Addresses.emplace_back(Image, static_cast<uint32_t>(*Address));
  }
}

}  // namespace

bool ParseBoardFile(const std::string &Text, const std::string &Source, BoardDescription &Board,
                    BoardFileError &Error) {
  // Clears whatever the caller's object held, so that no setting of an earlier board survives,
  // even when parsing fails.
  Board = BoardDescription{};
  // The parser recurses per level; a file nested deeper than any board needs is refused
  // before it sees it.
  if (Common::TomlNesting Nesting = Common::MeasureTomlNesting(Text, BoardFileNestingLimit);
      Nesting.Depth > BoardFileNestingLimit) {
    // Nesting exactly at the limit passes; one level more ends here.
    Error = {Nesting.Line, "tables, arrays and dotted keys nest deeper than " +
                               std::to_string(BoardFileNestingLimit) + " levels"};
    return false;
  }
  try {
    toml::table Root = toml::parse(Text, Source);
    // The empty Place makes messages name the bare key, with no table before it.
    CheckKeys(Root, Place{}, {"name", "description", "hub", "store", "straps", "pad", "register", "sideband", "flash"});
    if (auto Name = String(Root, "name", Place{})) Board.Name = *Name;
    if (auto Description = String(Root, "description", Place{})) Board.Description = *Description;
    // The order of these calls decides which fault is reported when a file has several: one in
    // [store] comes before one in [[pad]], wherever they stand in the text.
    ReadHub(Root, Board);
    ReadStore(Root, Board);
    ReadStraps(Root, Board);
    ReadRegisters(Root, Board);
    ReadPads(Root, Board);
    ReadSideband(Root, Board);
    ReadFlash(Root, Board);
  } catch (const toml::parse_error &Failure) {
    // Syntax errors come from the parser with their own position; faults in the content arrive as
    // a Problem below. Both end in the same Line and Message form.
    Error = {Failure.source().begin.line, std::string(Failure.description())};
    return false;
  } catch (const Problem &Failure) {
    Error = {Failure.Line, Failure.Message};
    return false;
  }
  return true;
}

}  // namespace Tools
