// GUIDs as firmware stores them (UINT32, UINT16, UINT16, then 8 bytes, little-endian)
// and as people write them (06E81C58-4AD7-44BC-8390-F10265F72480).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace FirmwareFiles {

struct Guid {
  std::array<uint8_t, 16> Bytes{};  // the stored form

  friend constexpr bool operator==(const Guid &, const Guid &) = default;
};

namespace Detail {
constexpr int HexDigit(char C) {
  return C >= '0' && C <= '9'   ? C - '0'
         : C >= 'a' && C <= 'f' ? C - 'a' + 10
         : C >= 'A' && C <= 'F' ? C - 'A' + 10
                                : -1;
}
// The first three fields are stored least significant byte first, the last eight bytes
// in the order they are written.
inline constexpr int StoredIndex[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
}  // namespace Detail

// The registry form, 8-4-4-4-12 hexadecimal digits (either case); nullopt otherwise.
constexpr std::optional<Guid> ParseGuid(std::string_view Text) {
  if (Text.size() != 36) return std::nullopt;
  Guid Value;
  size_t Position = 0;
  for (int Written = 0; Written < 16; ++Written) {
    if (Position == 8 || Position == 13 || Position == 18 || Position == 23) {
      if (Text[Position] != '-') return std::nullopt;
      ++Position;
    }
    int High = Detail::HexDigit(Text[Position]);
    int Low = Detail::HexDigit(Text[Position + 1]);
    if (High < 0 || Low < 0) return std::nullopt;
    Value.Bytes[Detail::StoredIndex[Written]] = static_cast<uint8_t>(High << 4 | Low);
    Position += 2;
  }
  return Value;
}

// A GUID constant written in the source; malformed text does not compile.
consteval Guid GuidFromText(std::string_view Text) { return ParseGuid(Text).value(); }

// The registry form in upper case.
std::string FormatGuid(const Guid &Value);

// The configuration-store PPI the modules locate.
inline constexpr Guid StorePpiGuid = GuidFromText("06E81C58-4AD7-44BC-8390-F10265F72480");
// The file system of a volume of FFS2 files.
inline constexpr Guid Ffs2FileSystemGuid = GuidFromText("8C8CE578-8A3D-4F1C-9935-896185C32DD3");
// FFS3, for files of 16 MiB and more (recognised, not built).
inline constexpr Guid Ffs3FileSystemGuid = GuidFromText("5473C07A-3DCB-4DCA-BD6F-1E9689E7349A");

}  // namespace FirmwareFiles
