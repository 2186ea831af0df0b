// What the test modules write to the debug console: one line per configuration-store call
// ("store Get8(0x7D) = 0x00 from 0x00829A3D"), and their own progress lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Ovmf {

struct StoreCall {
  std::string Member;  // Get8, Get64, GetPtr, Set8
  uint32_t Token = 0;
  std::optional<uint32_t> Argument;  // Set8's value
  uint64_t Result = 0;
  uint32_t Caller = 0;    // the return address: where in which image the call was made
  bool PassedOn = false;  // answered by the firmware's own store

  friend bool operator==(const StoreCall &, const StoreCall &) = default;
};

// The store calls in the order they were made.
std::vector<StoreCall> ParseStoreCalls(const std::string &Console);

// The rest of the first line that starts with Prefix.
std::optional<std::string> LineAfter(const std::string &Console, const std::string &Prefix);

// The position of the first line that starts with Prefix, or npos.
size_t LinePosition(const std::string &Console, const std::string &Prefix);

}  // namespace Ovmf
