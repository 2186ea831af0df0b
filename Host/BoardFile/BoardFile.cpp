/*
 * Reads a board description from TOML text. The nesting depth is measured first, then the text is
 * parsed, and one reader per section fills its part of the same BoardDescription; a section or key
 * that is not given leaves the description's initial value. A problem in a value is thrown as
 * BoardFileProblem, and ParseBoardFile turns it, like a parse error, into one error with the file
 * name and line. Contradictions that still leave a usable board become warnings, worked out last
 * because they compare what several readers stored.
 */
#include "BoardFile.h"

#include "Hex.h"

#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include <toml++/toml.h>

#include "ExpectationFile.h"
#include "RegisterNames.h"
#include "HubFamilies.h"
#include "ModuleName.h"
#include "TomlFields.h"
#include "TomlNesting.h"

namespace BoardFiles {

namespace {

using Common::Hex;

// An input level: 0 or 1 (true and false are taken too).
bool Level(const toml::node &Node, const std::string &What) {
  // TOML keeps booleans and integers as separate types, so each is tested by itself.
  if (Node.is_boolean()) return Node.as_boolean()->get();
  if (Node.is_integer()) {
    int64_t Value = Node.as_integer()->get();
    if (Value == 0 || Value == 1) return Value == 1;
  }
  // No return follows, so this relies on Fail leaving by an exception. An integer such as 2 or -1
  // arrives here as well as a string.
  Fail(Node, What + " must be a level, 0 or 1");
}

// Line (from 1) of Text, without its line feed.
std::string_view LineOf(std::string_view Text, uint32_t Line) {
  size_t Start = 0;
  for (uint32_t I = 1; I < Line && Start != std::string_view::npos; ++I) {
    Start = Text.find('\n', Start);
    if (Start != std::string_view::npos) ++Start;
  }
  if (Start == std::string_view::npos || Start > Text.size()) return {};
  // On the last line find returns npos; the count is then larger than what is left, and substr
  // stops at the end of the text. A carriage return stays in the view, so the users of the line
  // strip it.
  return Text.substr(Start, Text.find('\n', Start) - Start);
}

// A value the parser cannot type that is a hexadecimal number without its prefix
// ("device-id = A1C1"): the hint for it, else empty.
std::string UnprefixedHexHint(std::string_view Line) {
  size_t Equals = Line.find('=');
  if (Equals == std::string_view::npos) return {};
  // For "device-id = A1C1 # x" the equals sign is at 10 and the hash at 17, so the value is the 6
  // characters between them, blanks included. Without a hash the count wraps to a huge number and
  // substr takes the rest of the line.
  std::string_view Key = Line.substr(0, Equals), Value = Line.substr(Equals + 1, Line.find('#') - Equals - 1);
  auto Trim = [](std::string_view Text) {
    size_t First = Text.find_first_not_of(" \t"), Last = Text.find_last_not_of(" \t\r");
    // The blank case has to come first: substr throws when its start is npos.
    return First == std::string_view::npos ? std::string_view() : Text.substr(First, Last - First + 1);
  };
  Key = Trim(Key);
  Value = Trim(Value);
  // Sixteen hexadecimal digits fill 64 bits, so a longer value is no number the hint could help
  // with. The key is limited because it is repeated in the message.
  if (Value.empty() || Value.size() > 16 || Key.size() > 40) return {};
  bool Letter = false;
  for (char C : Value) {
    // The cast is needed because isxdigit is undefined for a negative char, which a byte of UTF-8
    // text can be.
    if (!std::isxdigit(static_cast<unsigned char>(C))) return {};
    Letter = Letter || std::isalpha(static_cast<unsigned char>(C));
  }
  // Digits alone, such as 1234, are a valid decimal integer, so a missing prefix cannot be what
  // stopped the parser.
  if (!Letter) return {};
  return " (" + std::string(Value) + " is no TOML value: a hexadecimal number needs the 0x prefix, e.g. " +
         std::string(Key) + " = 0x" + std::string(Value) + ")";
}

// The parser's message in words a person reads: a character it shows escaped ('\n') named,
// and a number that is not decimal explained. Line: the text of the line it names.
std::string ReadableParseError(std::string_view Description, std::string_view Line) {
  std::string Text(Description);
  for (auto [Shown, Named] : {std::pair<const char *, const char *>{"'\\n'", "a line break"},
                              {"'\\r'", "a carriage return"},
                              {"'\\t'", "a tab"}}) {
    // The search starts over after every replacement. It ends because none of the replacement
    // texts contains an escaped form.
    for (size_t At; (At = Text.find(Shown)) != std::string::npos;)
      Text.replace(At, std::string_view(Shown).size(), Named);
  }
  // Any other character the parser shows as '\uXXXX': named by its code point, since the
  // backslash would reach the reader escaped again.
  for (size_t At = 0; (At = Text.find("'\\u", At)) != std::string::npos;) {
    size_t End = Text.find('\'', At + 1);
    // Without a closing quote there is no complete escape to name, and At would not advance, so
    // the rest of the message stays as it is.
    if (End == std::string::npos) break;
    std::string Named = "character U+" + Text.substr(At + 3, End - At - 3);
    Text.replace(At, End - At + 1, Named);
    At += Named.size();
  }
  // Only a decimal number can have been meant as hexadecimal ("hexadecimal integer" holds
  // the words too).
  if (size_t At = Text.find("decimal integer");
      At != std::string::npos && (At < 4 || Text.compare(At - 4, 4, "hexa") != 0)) {
    Text += " (a hexadecimal number needs the 0x prefix, e.g. device-id = 0x9D46)";
  } else if (Text.find("could not determine value type") != std::string::npos) {
    // Adds nothing when the line does not hold a bare hexadecimal value.
    Text += UnprefixedHexHint(Line);
  } else if (size_t At = Text.find("cannot redefine existing table '"); At != std::string::npos) {
    // The parser's name of the table is not always the one in the file: the file's header is.
    std::string_view Header = Line.substr(0, Line.find('#'));
    while (!Header.empty() && (Header.back() == ' ' || Header.back() == '\r')) Header.remove_suffix(1);
    // Limits how much of the file's own text one message can carry.
    if (Header.size() > 80) Header = Header.substr(0, 80);
    // Keeps the parser's words before the phrase and drops the rest with its table name: a line
    // "[hub] # again" gives "the table [hub] is given twice".
    Text = Text.substr(0, At) + "the table " + std::string(Header) + " is given twice: give each table once";
  }
  return Text;
}

void ReadHub(const toml::table &Root, BoardDescription &Board) {
  Place Where{"[hub]"};
  const toml::table *Hub = SubTable(Root, "hub", Where);
  // An absent section is no error; the description keeps the values it started with. The other
  // section readers do the same.
  if (Hub == nullptr) return;
  CheckKeys(*Hub, Where, {"device-id", "config-base"});
  // 0xFFFF is the largest value of the 16-bit field, so the cast loses nothing within that limit.
  // The limits in the other readers match their fields in the same way.
  if (auto Value = Integer(*Hub, "device-id", Where, 0xFFFF)) {
    Board.DeviceId = static_cast<uint16_t>(*Value);
    // An unknown family only warns: the id stays in the description and the board still loads.
    if (HubFamilyOf(Board.DeviceId).Family == PchFamilyUnknown) {
      const toml::node &Node = *Hub->get("device-id");
      // TOML stores the same integer for either notation; only the node's format flag tells them
      // apart. For an unknown id written as 9000, which is 0x2328, the warning adds that 0x9000
      // would be hexadecimal.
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
  // The two cases without a table are written as strings, and a table means there are bases to
  // read. The node's type therefore decides before its content is looked at.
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
  // Any other type, such as a number, must be refused here, because the next line dereferences the
  // table without a test.
  if (!Node->is_table()) Fail(*Node, Where.Of("segment-table") + " must be \"absent\", \"null\" or a table");
  const toml::table &Table = *Node->as_table();
  Place Inner{"[store.segment-table]"};
  CheckKeys(Table, Inner, {"bases", "length"});
  Board.SegmentTable.Kind = SegmentTableKind::Table;
  const toml::node *Bases = Table.get("bases");
  if (Bases == nullptr) Fail(Table, Inner.Table + " needs bases, one per segment (e.g. bases = [0xE0000000])");
  if (!Bases->is_array()) Fail(*Bases, Inner.Of("bases") + " must be an array of base addresses");
  for (const toml::node &Base : *Bases->as_array()) {
    // TOML integers are signed 64-bit, so the sign is tested before the cast; -1 would otherwise
    // become the highest 64-bit address.
    if (!Base.is_integer() || Base.as_integer()->get() < 0) {
      Fail(Base, Inner.Of("bases") + " entries must be non-negative integers");
    }
    Board.SegmentTable.Bases.push_back(static_cast<uint64_t>(Base.as_integer()->get()));
  }
  // Exactly 256 entries are accepted. The count is tested after the loop, so a bad entry is
  // reported ahead of an overlong list.
  if (Board.SegmentTable.Bases.size() > 256) {
    Fail(*Bases, Inner.Of("bases") + " holds more than 256 entries");
  }
  // The length is optional and is not compared with the number of bases here, so a file can
  // describe a table whose length disagrees with its content.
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
  // INT64_MAX is the largest integer TOML can hold, so this limit rules out only negative values.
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
  // as_array gives null for anything but an array, so a wrong type and a wrong count share one
  // message. A partial list is refused, since each level is matched to its strap by position
  // alone.
  if (Array == nullptr || Array->size() != StrapCount) {
    Fail(*Levels, Where.Of("levels") + " must list the levels of the six straps, e.g. [1, 0, 1, 0, 1, 0]");
  }
  for (uint32_t I = 0; I < StrapCount; ++I) {
    // Entries are counted from 1 in messages, while the array counts from 0.
    Board.Straps[I] = Level(*Array->get(I), Where.Of("levels") + " entry " + std::to_string(I + 1));
  }
}

void ReadPads(const toml::table &Root, BoardDescription &Board) {
  const toml::array *Pads = ArrayOfTables(Root, "pad", "[[pad]]");
  if (Pads == nullptr) return;
  uint32_t Index = 0;
  for (const toml::node &Node : *Pads) {
    const toml::table &Table = *Node.as_table();
    // Numbered from 1 in file order. Every entry read is also stored, so AddOverrideWarnings can
    // recover the same number as its index plus 1.
    Place Where{"[[pad]] #" + std::to_string(++Index)};
    CheckKeys(Table, Where,
              {"id", "group", "pad", "dw0", "dw1", "input", "owner", "host-owned", "gpe-enable", "nmi-enable",
               "config-lock", "output-lock"});
    PadSetup Pad;
    // Group and pad come first, because the NMI check below looks up the register by both.
    GroupAndPad(Table, Where, false, Pad.Group, Pad.Pad);
    // A field not given stays empty, which differs from a given 0: the override warnings and the
    // effective strap levels both test for presence.
    if (auto Value = Integer(Table, "dw0", Where, 0xFFFFFFFF)) Pad.Dw0 = static_cast<uint32_t>(*Value);
    if (auto Value = Integer(Table, "dw1", Where, 0xFFFFFFFF)) Pad.Dw1 = static_cast<uint32_t>(*Value);
    if (const toml::node *Input = Table.get("input")) Pad.Input = Level(*Input, Where.Of("input"));
    // The ownership slot of a pad is 4 bits wide, hence the limit 0xF.
    if (auto Value = Integer(Table, "owner", Where, 0xF)) Pad.Owner = static_cast<uint32_t>(*Value);
    Pad.HostOwned = Boolean(Table, "host-owned", Where);
    Pad.GpeEnabled = Boolean(Table, "gpe-enable", Where);
    Pad.NmiEnabled = Boolean(Table, "nmi-enable", Where);
    Pad.ConfigLocked = Boolean(Table, "config-lock", Where);
    Pad.OutputLocked = Boolean(Table, "output-lock", Where);
    // Tests whether the key was given, not its value, so nmi-enable = false is refused too for a
    // group without that register.
    if (Pad.NmiEnabled && !RegisterAddress(Pad.Group, GroupRegister::NmiEnable, Pad.Pad)) {
      Fail(*Table.get("nmi-enable"),
           Where.Table + " group " + std::to_string(Pad.Group) + " has no NmiEnable register");
    }
    // File order must be kept: where two entries give the same field, the later one is reported as
    // holding.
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
    // There is no default to fall back on, and the value is dereferenced next.
    if (!Value) Fail(Table, Where.Table + " needs a value");
    Register.Value = static_cast<uint32_t>(*Value);
    // However the entry names its register, it is stored as an address, so two entries for one
    // dword can be compared by address alone.
    Register.Address = RegisterDword(Table, Where);
    Board.Registers.push_back(Register);
  }
}

// A count of busy reads: a number, or "forever".
std::optional<uint64_t> BusyReads(const toml::table &Table, std::string_view Key, const Place &Where) {
  const toml::node *Node = Table.get(Key);
  if (Node == nullptr) return std::nullopt;
  // "forever" becomes the hub model's own marker in the same 64-bit count. Any other string falls
  // through to the failure below.
  if (Node->is_string() && Node->as_string()->get() == "forever") return Board::HubModel::BusyForever;
  // Zero is accepted and means no busy reads; a negative number is refused before the cast could
  // turn it into a huge count.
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
  // The keys here are image names chosen by the file, so there is no fixed list to check them
  // against.
  for (auto &&[Key, Node] : *Addresses) {
    std::string Image(Key.str());
    std::optional<uint64_t> Address = Integer(*Addresses, Image, Inner, 0xFFFFFFFF);
    // The dereference relies on the key being present, which holds because it comes from the table
    // being walked. 0xFF001800 leaves a remainder of 0x800 and is refused; 0xFF002000 passes.
    if (*Address % 0x1000 != 0) {
      Fail(Node, Inner.Of("\"" + Image + "\"") + " " + Hex(*Address) + " must be 4 KiB aligned");
    }
    // "PadArm" and "PadArm.efi" name one module: two addresses for it contradict.
    for (const auto &Before : Board.Flash.Addresses) {
      if (SameModule(Before.first, Image)) {
        Fail(Node, Inner.Of("\"" + Image + "\"") + " names module " + std::string(ModuleStem(Image)) + " again (as \"" +
                       Before.first + "\")");
      }
    }
    Board.Flash.Addresses.emplace_back(Image, static_cast<uint32_t>(*Address));
  }
}

std::string PadName(uint32_t Group, uint32_t Pad) {
  return "group " + std::to_string(Group) + " pad " + std::to_string(Pad);
}

// A later entry that silently replaces what an earlier one set: a strap level that a
// [[pad]] dw0 replaces, a register dword or a pad's field given twice with different values.
void AddOverrideWarnings(BoardDescription &Board) {
  for (size_t I = 0; I < Board.Registers.size(); ++I) {
    // Compares each entry with all earlier ones, so three entries giving one dword the values 1, 2
    // and 3 produce three warnings. Repeating the same value produces none.
    for (size_t J = 0; J < I; ++J) {
      if (Board.Registers[J].Address == Board.Registers[I].Address &&
          Board.Registers[J].Value != Board.Registers[I].Value) {
        Board.Warnings.push_back("[[register]] #" + std::to_string(I + 1) + " sets " +
                                 Hex(Board.Registers[I].Address, 8) + " to " + Hex(Board.Registers[I].Value, 8) +
                                 ", over #" + std::to_string(J + 1) + "'s " + Hex(Board.Registers[J].Value, 8) +
                                 ": the later one holds");
      }
    }
  }
  for (size_t I = 0; I < Board.Pads.size(); ++I) {
    const PadSetup &Pad = Board.Pads[I];
    for (size_t J = 0; J < I; ++J) {
      const PadSetup &Earlier = Board.Pads[J];
      if (Earlier.Group != Pad.Group || Earlier.Pad != Pad.Pad) continue;
      std::string Keys;
      auto Differs = [&](const char *Key, const auto &A, const auto &B) {
        // Only a field both entries give, with different values, is a conflict; entries that set
        // different fields of one pad complement each other. Keys collects the names, as in "dw0,
        // owner".
        if (A && B && *A != *B) Keys += (Keys.empty() ? "" : ", ") + std::string(Key);
      };
      Differs("dw0", Earlier.Dw0, Pad.Dw0);
      Differs("dw1", Earlier.Dw1, Pad.Dw1);
      Differs("input", Earlier.Input, Pad.Input);
      Differs("owner", Earlier.Owner, Pad.Owner);
      Differs("host-owned", Earlier.HostOwned, Pad.HostOwned);
      Differs("gpe-enable", Earlier.GpeEnabled, Pad.GpeEnabled);
      Differs("nmi-enable", Earlier.NmiEnabled, Pad.NmiEnabled);
      Differs("config-lock", Earlier.ConfigLocked, Pad.ConfigLocked);
      Differs("output-lock", Earlier.OutputLocked, Pad.OutputLocked);
      // One warning per pair of entries names all their conflicting fields together.
      if (!Keys.empty()) {
        Board.Warnings.push_back("[[pad]] #" + std::to_string(I + 1) + " gives " + PadName(Pad.Group, Pad.Pad) +
                                 " other values than #" + std::to_string(J + 1) + " (" + Keys +
                                 "): the later one holds");
      }
    }
  }
  // Needs the pads and the straps already read; Board.Straps itself is not changed, so the level
  // asked for can still be compared with the one that results.
  std::array<std::optional<bool>, StrapCount> Levels = EffectiveStrapLevels(Board);
  for (uint32_t Strap = 0; Strap < StrapCount; ++Strap) {
    // A level that comes from a pad entry alone contradicts nothing, so both must be present. With
    // strap level 1 and input = 0 for its pad, the warning says the pad reads 0.
    if (Board.Straps[Strap] && Levels[Strap] && *Levels[Strap] != *Board.Straps[Strap]) {
      Board.Warnings.push_back("[straps] levels entry " + std::to_string(Strap + 1) + " (" +
                               PadName(StrapWiring[Strap].Group, StrapWiring[Strap].Pad) + ") is " +
                               (*Board.Straps[Strap] ? "1" : "0") +
                               ", but a [[pad]] for that pad (its dw0 or input) sets it to " +
                               (*Levels[Strap] ? "1" : "0") + ": the pad reads " + (*Levels[Strap] ? "1" : "0"));
    }
  }
}

// Every key of the file's tables (not those inside arrays of tables) as a dotted path.
void NoteGivenKeys(const toml::table &Table, const std::string &Prefix, std::set<std::string> &Given) {
  for (auto &&[Key, Node] : Table) {
    std::string Path = Prefix + std::string(Key.str());
    // The table's own path is noted before its members: a segment table with bases gives "store",
    // "store.segment-table" and "store.segment-table.bases".
    Given.insert(Path);
    if (Node.is_table()) NoteGivenKeys(*Node.as_table(), Path + ".", Given);
  }
}

}  // namespace

std::array<std::optional<bool>, StrapCount> EffectiveStrapLevels(const BoardDescription &Board) {
  // Begins with a copy of the strap levels, so a strap no pad entry touches keeps its level, or
  // stays empty if none was given.
  std::array<std::optional<bool>, StrapCount> Levels = Board.Straps;
  for (const PadSetup &Pad : Board.Pads) {
    for (uint32_t Strap = 0; Strap < StrapCount; ++Strap) {
      if (StrapWiring[Strap].Group != Pad.Group || StrapWiring[Strap].Pad != Pad.Pad) continue;
      // Within one entry input is applied after dw0 and wins: a dw0 with the input-state bit set
      // and input = 0 gives level 0. Across entries the later one wins, so a later dw0 also
      // replaces an earlier input.
      if (Pad.Dw0) Levels[Strap] = (*Pad.Dw0 & FieldMask(PadInputState)) != 0;
      if (Pad.Input) Levels[Strap] = *Pad.Input;
    }
  }
  return Levels;
}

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
    // Keys at the root are checked before any section is read. A new section needs its name in
    // this list as well as a reader below.
    CheckKeys(Root, Place{},
              {"name", "description", "hub", "store", "straps", "pad", "register", "sideband", "flash", "expect"});
    if (auto Name = String(Root, "name", Place{})) Board.Name = *Name;
    if (auto Description = String(Root, "description", Place{})) Board.Description = *Description;
    // The first failure ends the parse, so the order of the readers decides which of several
    // problems is reported.
    ReadHub(Root, Board);
    ReadStore(Root, Board);
    ReadStraps(Root, Board);
    ReadRegisters(Root, Board);
    ReadPads(Root, Board);
    ReadSideband(Root, Board);
    ReadFlash(Root, Board);
    ReadExpectations(Root, Board.Expect);
    NoteGivenKeys(Root, "", Board.GivenKeys);
    // Has to follow the register, strap and pad readers, as it compares their stored entries;
    // called earlier it would find nothing.
    AddOverrideWarnings(Board);
  } catch (const toml::parse_error &Failure) {
    // The parser reports only a position, so the line's text is fetched from the source for the
    // hints that quote it.
    return Refuse(Failure.source().begin.line,
                  ReadableParseError(Failure.description(), LineOf(Text, Failure.source().begin.line)));
  } catch (const BoardFileProblem &Failure) {
    // Whatever the readers had filled in by then is dropped: the caller gets either a whole
    // description or an error.
    return Refuse(Failure.Line, Failure.Message);
  }
  return Board;
}

}  // namespace BoardFiles
