#include "TextLines.h"

#include "EscapeText.h"

namespace Common {

std::string RenderLines(const TextLines &Lines) {
  std::string Out;
  for (const std::string &Line : Lines) Out += EscapeText(Line) + "\n";
  return Out;
}

size_t ShownWidth(std::string_view Text) {
  size_t Width = 0;
  // The escaped form is well-formed UTF-8: every byte but a continuation byte starts a character.
  for (char Byte : EscapeText(Text)) Width += (static_cast<unsigned char>(Byte) & 0xC0) == 0x80 ? 0 : 1;
  return Width;
}

}  // namespace Common
