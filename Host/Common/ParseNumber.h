// A number as people write it on a command line: decimal or 0x-prefixed hexadecimal.
#pragma once

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace Common {

// The value of Text, or nullopt when it is not such a number or exceeds Max.
inline std::optional<uint64_t> ParseNumber(const std::string &Text, uint64_t Max) {
  if (Text.empty()) return std::nullopt;
  bool IsHex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  const char *Digits = Text.c_str() + (IsHex ? 2 : 0);
  if (!std::isxdigit(static_cast<unsigned char>(*Digits))) return std::nullopt;
  errno = 0;
  char *End = nullptr;
  unsigned long long Value = std::strtoull(Digits, &End, IsHex ? 16 : 10);
  if (errno != 0 || *End != '\0' || Value > Max) return std::nullopt;
  return Value;
}

}  // namespace Common
