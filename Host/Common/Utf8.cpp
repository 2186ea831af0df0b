#include "Utf8.h"

#include <cstdint>

namespace Common {

bool IsUtf8(std::string_view Text) {
  for (size_t I = 0; I < Text.size();) {
    uint8_t Lead = static_cast<uint8_t>(Text[I]);
    size_t Length = Lead < 0x80                    ? 1
                    : Lead >= 0xC2 && Lead <= 0xDF ? 2
                    : Lead >= 0xE0 && Lead <= 0xEF ? 3
                    : Lead >= 0xF0 && Lead <= 0xF4 ? 4
                                                   : 0;
    if (Length == 0 || Text.size() - I < Length) return false;
    uint32_t Code = Length == 1 ? Lead : Lead & (0x7F >> Length);
    for (size_t K = 1; K < Length; ++K) {
      uint8_t Next = static_cast<uint8_t>(Text[I + K]);
      if ((Next & 0xC0) != 0x80) return false;
      Code = Code << 6 | (Next & 0x3F);
    }
    static constexpr uint32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (Code < Smallest[Length] || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return false;
    I += Length;
  }
  return true;
}

}  // namespace Common
