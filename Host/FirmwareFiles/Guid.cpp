/*
 * Turns stored GUID bytes into upper-case text, reading them through the same StoredIndex table
 * that ParseGuid writes through, so the two stay inverse.
 */
#include "Guid.h"

#include <cstdio>

namespace FirmwareFiles {

std::string FormatGuid(const Guid &Value) {
  std::string Text;
  for (int Written = 0; Written < 16; ++Written) {
    if (Written == 4 || Written == 6 || Written == 8 || Written == 10) Text += '-';
    char Pair[3];
    std::snprintf(Pair, sizeof Pair, "%02X", Value.Bytes[Detail::StoredIndex[Written]]);
    Text += Pair;
  }
  return Text;
}

}  // namespace FirmwareFiles
