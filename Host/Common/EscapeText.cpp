/*
 * Rewrites text so that bytes and characters a terminal would act on appear as visible escapes.
 * Every writer walks its input through ForEachCharacter, which decodes with Utf8Sequence and hands
 * over one character or stray byte at a time. Escape writes \xNN per byte and serves both
 * plain-text forms, which differ only in its two flags; TomlEscaped writes TOML's own escapes per
 * character.
 */
#include "EscapeText.h"

#include <cstdint>

namespace Common {

namespace {

void AppendEscaped(std::string &Out, uint8_t Byte) {
  static const char Digits[] = "0123456789ABCDEF";
  Out += "\\x";
  Out += Digits[Byte >> 4];
  Out += Digits[Byte & 0xF];
}

// A byte a terminal acts on, or one that would make an escape ambiguous.
bool ControlOrBackslash(uint32_t CodePoint) { return CodePoint < 0x20 || CodePoint == 0x7F || CodePoint == '\\'; }

// Backslash and LineFeed: whether those two bytes are escaped too.
std::string Escape(std::string_view Text, bool Backslash, bool LineFeed) {
  std::string Out;
  Out.reserve(Text.size());
  ForEachCharacter(Text, [&](std::string_view Bytes, uint32_t CodePoint, bool WellFormed) {
    bool Kept = (CodePoint == '\\' && !Backslash) || (CodePoint == '\n' && !LineFeed);
    // Kept lifts only the rule for control bytes and the backslash, never the one for reordering
    // characters. U+202E is thus always written byte by byte, as \xE2\x80\xAE.
    bool Shown = WellFormed && !ReordersOrControls(CodePoint) && (Kept || !ControlOrBackslash(CodePoint));
    if (Shown) {
      Out.append(Bytes);
    } else {
      // A stray byte alone, or every byte of a character a terminal would act on.
      for (char Byte : Bytes) AppendEscaped(Out, static_cast<uint8_t>(Byte));
    }
  });
  return Out;
}

void AppendCodePoint(std::string &Out, uint32_t CodePoint) {
  static const char Digits[] = "0123456789ABCDEF";
  Out += "\\u";
  for (int Shift = 12; Shift >= 0; Shift -= 4) Out += Digits[(CodePoint >> Shift) & 0xF];
}

}  // namespace

// At must be less than Text.size(). CodePoint may hold a partial value when 0 is returned, which
// is why ForEachCharacter sets it back to the byte.
size_t Utf8Sequence(std::string_view Text, size_t At, uint32_t &CodePoint) {
  uint8_t Lead = static_cast<uint8_t>(Text[At]);
  size_t Length;
  uint32_t Min;
  if (Lead >= 0xC2 && Lead <= 0xDF) {
    Length = 2, Min = 0x80, CodePoint = Lead & 0x1F;
  } else if (Lead >= 0xE0 && Lead <= 0xEF) {
    Length = 3, Min = 0x800, CodePoint = Lead & 0x0F;
  } else if (Lead >= 0xF0 && Lead <= 0xF4) {
    Length = 4, Min = 0x10000, CodePoint = Lead & 0x07;
  } else {
    return 0;
  }
  if (Text.size() - At < Length) return 0;
  for (size_t I = 1; I < Length; ++I) {
    uint8_t Next = static_cast<uint8_t>(Text[At + I]);
    if ((Next & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    CodePoint = CodePoint << 6 | (Next & 0x3F);
  }
  // Min catches overlong forms the lead byte lets through: E0 80 80 decodes to 0, below 0x800. F4
  // 90 80 80 gives 0x110000 and fails the upper bound.
  if (CodePoint < Min || CodePoint > 0x10FFFF || (CodePoint >= 0xD800 && CodePoint <= 0xDFFF)) return 0;
  return Length;
}

bool ReordersOrControls(uint32_t CodePoint) {
  return (CodePoint >= 0x80 && CodePoint <= 0x9F) || (CodePoint >= 0x202A && CodePoint <= 0x202E) ||
         (CodePoint >= 0x2066 && CodePoint <= 0x2069);
}

std::string TomlEscaped(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  ForEachCharacter(Text, [&](std::string_view Bytes, uint32_t CodePoint, bool WellFormed) {
    if (WellFormed && (CodePoint == '"' || CodePoint == '\\')) {
      Out += '\\';
      Out.append(Bytes);
    } else if (WellFormed && (ControlOrBackslash(CodePoint) || ReordersOrControls(CodePoint))) {
      AppendCodePoint(Out, CodePoint);
    } else {
      Out.append(Bytes);
    }
  });
  return Out;
}

std::string TomlBasicString(std::string_view Text) { return "\"" + TomlEscaped(Text) + "\""; }

std::string EscapeText(std::string_view Text) { return Escape(Text, true, true); }

std::string EscapeForOutput(std::string_view Text) { return Escape(Text, false, false); }

}  // namespace Common
