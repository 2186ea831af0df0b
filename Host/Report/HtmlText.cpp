/*
 * Escapes text character by character: markup characters and line feeds become character
 * references, and the rest goes through EscapeText.
 */
#include "HtmlText.h"

#include "EscapeText.h"

namespace Reports {

std::string HtmlText(std::string_view Text) {
  std::string Out;
  Common::ForEachCharacter(Text, [&](std::string_view Bytes, uint32_t CodePoint, bool WellFormed) {
    if (WellFormed) {
      switch (CodePoint) {
        case '&': Out += "&amp;"; return;
        case '<': Out += "&lt;"; return;
        case '>': Out += "&gt;"; return;
        case '"': Out += "&quot;"; return;
        case '\'': Out += "&#39;"; return;
        case '\n': Out += "&#10;"; return;
        default: break;
      }
    }
    // Malformed input skips the switch and arrives here as its original bytes.
    Out += Common::EscapeText(Bytes);
  });
  return Out;
}

}  // namespace Reports
