// Reading typed keys out of a parsed TOML table for the board file and its expectations:
// every key, type and range checked, the first problem thrown with its line.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace BoardFiles {

// The first problem found in a board file; thrown to the top of ParseBoardFile.
struct BoardFileProblem {
  uint32_t Line;
  std::string Message;
};

[[noreturn]] void Fail(const toml::node &Node, std::string Message);

// Where a key lies, for messages: "[hub] device-id", "[[pad]] #2 owner".
struct Place {
  std::string Table;  // "" for the top level
  std::string Of(std::string_view Key) const {
    return Table.empty() ? std::string(Key) : Table + " " + std::string(Key);
  }
};

void CheckKeys(const toml::table &Table, const Place &Where, std::initializer_list<std::string_view> Allowed);
const toml::table *SubTable(const toml::table &Table, std::string_view Key, const Place &Where);
std::optional<uint64_t> Integer(const toml::table &Table, std::string_view Key, const Place &Where, uint64_t Max);
std::optional<bool> Boolean(const toml::table &Table, std::string_view Key, const Place &Where);
std::optional<std::string> String(const toml::table &Table, std::string_view Key, const Place &Where);
const toml::array *ArrayOfTables(const toml::table &Table, std::string_view Key, const std::string &Written);

// Group and pad of an entry naming a pad: "group" and "pad", or "id" (a server-family
// PadId). PadOptional: a missing pad is pad 0.
void GroupAndPad(const toml::table &Table, const Place &Where, bool PadOptional, uint32_t &Group, uint32_t &Pad);

// The GPIO register dword an entry names: "address", or "register" with its group (and
// pad, for registers that hold more than one pad's field).
uint32_t RegisterDword(const toml::table &Table, const Place &Where);

}  // namespace BoardFiles
