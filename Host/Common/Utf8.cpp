#include "Utf8.h"

#include <cstdint>

#include "EscapeText.h"

namespace Common {

// Read with the one decoder the output sinks use, so that what they keep as text and what
// this takes as UTF-8 never differ.
bool IsUtf8(std::string_view Text) {
  for (size_t At = 0; At < Text.size();) {
    uint32_t CodePoint = 0;
    size_t Length = static_cast<uint8_t>(Text[At]) < 0x80 ? 1 : Utf8Sequence(Text, At, CodePoint);
    if (Length == 0) return false;
    At += Length;
  }
  return true;
}

}  // namespace Common
