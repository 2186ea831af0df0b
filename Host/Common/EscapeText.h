// Text that comes from files anyone may write (board names, section names, paths), made
// safe to show: on a terminal a control byte can clear the screen or start a line that
// looks like the tool's own, and a JSON writer refuses bytes that are not UTF-8. Only the
// places where text leaves a tool call these (the text sink's rule in TextLines.h, the
// tools' writers, the JSON document, the HTML page): everything before them holds outside
// text as it is, so that it is escaped exactly once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Common {

// Text with every byte that is not printable as it stands shown as \xNN (upper-case hex):
// control bytes (0x00-0x1F, 0x7F), the backslash itself (so that an escape is never
// ambiguous), bytes that are not part of well-formed UTF-8, and the encodings of the C1
// controls (U+0080-U+009F) and of the bidirectional overrides and isolates (U+202A-U+202E,
// U+2066-U+2069), which reorder what a terminal shows. Well-formed UTF-8 otherwise stays.
// The result is printable ASCII and UTF-8, the same bytes for the same input.
std::string EscapeText(std::string_view Text);

// What a document leaves a tool through (a JSON document, the board file --print-board
// prints): the same as EscapeText but for the line feed and the backslash, which are the
// document's own (its writer has already put outside text in its own quoting). No byte
// that moves a terminal's cursor or state, and nothing that is not UTF-8, passes; text
// EscapeText gave passes unchanged.
std::string EscapeForOutput(std::string_view Text);

// Text for a TOML document the tools print (a board file, lines to paste into one), inside
// a basic string or a comment: the quote, the backslash, control bytes (0x00-0x1F, 0x7F),
// the C1 controls and the bidirectional overrides and isolates take TOML's escapes (\",
// \\, \uXXXX), so that nothing in it can end the string or the line or act on a terminal,
// and a string reads back as the text it came from. Bytes that are not well-formed UTF-8
// have no TOML form; they stay, for the document writer to show as \xNN.
std::string TomlEscaped(std::string_view Text);

// TomlEscaped in the quotes of a TOML basic string.
std::string TomlBasicString(std::string_view Text);

// The length of the well-formed UTF-8 sequence at Text[At] (2 to 4 bytes, no overlong
// forms, no surrogates, nothing above U+10FFFF, nothing past the end of Text) and its code
// point; 0 when there is none.
size_t Utf8Sequence(std::string_view Text, size_t At, uint32_t &CodePoint);

// The C1 controls and the bidirectional overrides and isolates: characters a terminal
// acts on or that reorder what it shows.
bool ReordersOrControls(uint32_t CodePoint);

// One character of Text after another, for the writers of each form of output: an ASCII
// byte, a well-formed UTF-8 sequence or a stray byte alone, given as its bytes, its code
// point (the byte for a stray one) and whether it is well-formed.
template <typename Visit>
void ForEachCharacter(std::string_view Text, Visit &&Character) {
  for (size_t At = 0; At < Text.size();) {
    uint8_t Byte = static_cast<uint8_t>(Text[At]);
    uint32_t CodePoint = Byte;
    size_t Length = Byte < 0x80 ? 1 : Utf8Sequence(Text, At, CodePoint);
    bool WellFormed = Length != 0;
    if (!WellFormed) Length = 1, CodePoint = Byte;
    Character(Text.substr(At, Length), CodePoint, WellFormed);
    At += Length;
  }
}

}  // namespace Common
