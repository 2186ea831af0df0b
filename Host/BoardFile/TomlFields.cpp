/*
 * Each typed reader here looks one key up in a parsed table, returns an empty result when the key
 * is absent, and throws a BoardFileProblem with a line of the file when the value is of the wrong
 * kind or out of range. GroupAndPad and RegisterDword build on these readers: they accept
 * alternative ways to name a pad or a register, refuse mixtures of them, and resolve what remains
 * to one group and pad or one address. No state is kept between calls. A misspelt optional key
 * looks just like an absent one to the readers, so a caller relies on CheckKeys to catch it.
 */
#include "TomlFields.h"

#include "RegisterNames.h"
#include "Hex.h"

namespace BoardFiles {

using Common::Hex;

// Takes the line from Node, so pass the offending value's node where there is one and the table
// only for a missing key. It never returns, which lets callers use a value straight after the
// check that calls it.
[[noreturn]] void Fail(const toml::node &Node, std::string Message) {
  throw BoardFileProblem{Node.source().begin.line, std::move(Message)};
}

// Throws at the first unknown key met. A toml++ table iterates in key order, not file order, so of
// two unknown keys the one reported need not be the one on the earlier line.
void CheckKeys(const toml::table &Table, const Place &Where, std::initializer_list<std::string_view> Allowed) {
  for (auto &&[Key, Node] : Table) {
    bool Known = false;
    for (std::string_view Name : Allowed) Known = Known || Key.str() == Name;
    if (!Known) {
      std::string List;
      for (std::string_view Name : Allowed) List += (List.empty() ? "" : ", ") + std::string(Name);
      // A key of any length may stand in the file: the message shows enough of it to find it.
      std::string Shown = Key.str().size() > 60 ? std::string(Key.str().substr(0, 60)) + "..." : std::string(Key.str());
      // Thrown directly and not through Fail, because the position wanted is that of the key
      // itself, while Fail reports where a node's value begins.
      throw BoardFileProblem{Key.source().begin.line, "unknown key '" + Shown + "'" +
                                                          (Where.Table.empty() ? "" : " in " + Where.Table) +
                                                          " (known keys: " + List + ")"};
    }
  }
}

// The pointer returned points into Table and is valid only as long as Table is. A null result
// means just that the key is absent, since a value of another type throws.
const toml::table *SubTable(const toml::table &Table, std::string_view Key, const Place &Where) {
  const toml::node *Node = Table.get(Key);
  if (Node == nullptr) return nullptr;
  if (!Node->is_table()) Fail(*Node, Where.Of(Key) + " must be a table");
  return Node->as_table();
}

// What a value of the wrong type is, for the message that refuses it: a string shown (cut
// to a length a line holds), since a number in quotes is the usual slip.
static std::string WhatItIs(const toml::node &Node) {
  if (const toml::value<std::string> *Text = Node.as_string()) {
    std::string Shown = Text->get().size() > 40 ? Text->get().substr(0, 40) + "..." : Text->get();
    return "the string \"" + Shown + "\" (a number takes no quotes)";
  }
  if (Node.is_boolean()) return "a boolean";
  if (Node.is_floating_point()) return "a floating-point number";
  if (Node.is_array()) return "an array";
  if (Node.is_table()) return "a table";
  // Integer calls this only after ruling out an integer, so with the types tested above gone, only
  // dates and times are left.
  return "a date or time";
}

std::optional<uint64_t> Integer(const toml::table &Table, std::string_view Key, const Place &Where, uint64_t Max) {
  const toml::node *Node = Table.get(Key);
  if (Node == nullptr) return std::nullopt;
  std::string Range = "an integer from 0 to " + Hex(Max);
  if (!Node->is_integer()) Fail(*Node, Where.Of(Key) + " must be " + Range + ", not " + WhatItIs(*Node));
  int64_t Value = Node->as_integer()->get();
  // Max itself is allowed: with Max 0xFF, 255 passes and 256 is refused. The sign is tested before
  // the cast because a negative value would turn into a huge unsigned one, -1 into 2^64 - 1.
  if (Value < 0 || static_cast<uint64_t>(Value) > Max) {
    Fail(*Node, Where.Of(Key) + " must be " + Range + ", not " + std::to_string(Value));
  }
  return static_cast<uint64_t>(Value);
}

// The optional keeps a key that is absent apart from one set to false, so the choice of a default
// stays with the caller.
std::optional<bool> Boolean(const toml::table &Table, std::string_view Key, const Place &Where) {
  const toml::node *Node = Table.get(Key);
  if (Node == nullptr) return std::nullopt;
  if (!Node->is_boolean()) Fail(*Node, Where.Of(Key) + " must be true or false");
  return Node->as_boolean()->get();
}

std::optional<std::string> String(const toml::table &Table, std::string_view Key, const Place &Where) {
  const toml::node *Node = Table.get(Key);
  if (Node == nullptr) return std::nullopt;
  if (!Node->is_string()) Fail(*Node, Where.Of(Key) + " must be a string");
  return Node->as_string()->get();
}

const toml::array *ArrayOfTables(const toml::table &Table, std::string_view Key, const std::string &Written) {
  const toml::node *Node = Table.get(Key);
  if (Node == nullptr) return nullptr;
  const toml::array *Array = Node->as_array();
  // as_array gives null for a value that is no array, so that test must come before the call on
  // Array.
  if (Array == nullptr || !Array->is_array_of_tables()) {
    Fail(*Node, std::string(Key) + " must be written as tables: " + Written);
  }
  return Array;
}

// Both ways of naming a pad end in GroupValue and PadValue, so one set of checks serves both.
// Group and Pad are written only at the end and keep their old values when a check throws.
void GroupAndPad(const toml::table &Table, const Place &Where, bool PadOptional, uint32_t &Group, uint32_t &Pad) {
  std::optional<uint64_t> Id = Integer(Table, "id", Where, 0xFFFFFFFF);
  std::optional<uint64_t> GroupValue = Integer(Table, "group", Where, 0xFF);
  std::optional<uint64_t> PadValue = Integer(Table, "pad", Where, 0xFFFF);
  if (Id) {
    // The mixture is refused even if the keys agree with the id, so that a pad has a single
    // source.
    if (GroupValue || PadValue) Fail(*Table.get("id"), Where.Of("id") + " names the pad; leave out group and pad");
    if (PadFamilyTag(static_cast<uint32_t>(*Id)) != ServerFamily.PadTag) {
      Fail(*Table.get("id"), Where.Of("id") + " " + Hex(*Id) + " is no " + ServerFamily.Name +
                                 "-family pad (bits 31:24 must be " + std::to_string(ServerFamily.PadTag) + ")");
    }
    // An id holds the family tag in bits 31:24, the group in bits 23:16 and the pad in bits 15:0.
    // Low 24 bits of 0x030012 thus give group 3 and pad 0x12, which is 18.
    GroupValue = (*Id >> 16) & 0xFF;
    PadValue = *Id & 0xFFFF;
  }
  // Complaints about values taken from an id point at the id's line. Without an id, a missing key
  // has no line of its own, so the table's is used.
  const toml::node &Anchor = Id ? *Table.get("id") : Table;
  if (!GroupValue) Fail(Anchor, Where.Table + " needs a group (or an id)");
  // The group is checked before PadCount is asked about it. In the message, the lookup of "group"
  // cannot be null, because without an id the value came from that key.
  if (*GroupValue >= GroupCount()) {
    Fail(Id ? Anchor : *Table.get("group"), Where.Table + " group " + std::to_string(*GroupValue) +
                                                " does not exist (groups 0-" + std::to_string(GroupCount() - 1) + ")");
  }
  // An id has already filled PadValue, so only an entry without one gets here with no pad. A pad
  // that is given is checked against the group's count even when PadOptional is set.
  if (!PadValue) {
    if (!PadOptional) Fail(Anchor, Where.Table + " needs a pad (or an id)");
    PadValue = 0;
  } else if (*PadValue >= PadCount(static_cast<uint32_t>(*GroupValue))) {
    Fail(Id ? Anchor : *Table.get("pad"), Where.Table + " group " + std::to_string(*GroupValue) + " has no pad " +
                                              std::to_string(*PadValue) + " (pads 0-" +
                                              std::to_string(PadCount(static_cast<uint32_t>(*GroupValue)) - 1) + ")");
  }
  Group = static_cast<uint32_t>(*GroupValue);
  Pad = static_cast<uint32_t>(*PadValue);
}

uint32_t RegisterDword(const toml::table &Table, const Place &Where) {
  std::optional<std::string> Name = String(Table, "register", Where);
  if (std::optional<uint64_t> Given = Integer(Table, "address", Where, 0xFFFFFFFF)) {
    uint32_t Address = static_cast<uint32_t>(*Given);
    // The other keys are tested for presence only; group, pad and id have not had their types
    // checked when this refusal is thrown.
    if (Name || Table.get("group") || Table.get("pad") || Table.get("id")) {
      Fail(*Table.get("address"), Where.Table + " gives an address; leave out register, group, pad and id");
    }
    // A dword starts at a multiple of 4, so an address ending in 6 is refused by the remainder 2
    // before the register lookup is asked.
    if (Address % 4 != 0 || RegisterUsesAt(Address).empty()) {
      Fail(*Table.get("address"),
           Where.Of("address") + " " + Hex(Address) + " is not a GPIO register dword of the hub");
    }
    return Address;
  }
  if (!Name) Fail(Table, Where.Table + " needs an address, or a register name with its group (and pad)");
  std::optional<GroupRegister> Kind = GroupRegisterNamed(*Name);
  if (!Kind) {
    Fail(*Table.get("register"), Where.Of("register") + " '" + *Name + "' is not one of " + GroupRegisterNames());
  }
  uint32_t Group = 0, Pad = 0;
  // The pad may be left out exactly when the register is not per pad; pad 0 then goes into the
  // address lookup.
  GroupAndPad(Table, Where, !IsPerPad(*Kind), Group, Pad);
  std::optional<uint32_t> Address = RegisterAddress(Group, *Kind, Pad);
  if (!Address) {
    Fail(*Table.get("register"), Where.Table + " group " + std::to_string(Group) + " has no " + *Name + " register");
  }
  return *Address;
}

}  // namespace BoardFiles
