/*
 * Writes JSON values as indented text, always appending to the caller's string. AppendJson
 * recurses through objects and arrays and sends keys and strings to AppendString, which does the
 * escaping; JsonString and JsonDocument wrap the two for a single string and a whole document.
 */
#include "JsonDocument.h"

#include <cstdint>

#include "EscapeText.h"

namespace Reports {

namespace {

void AppendHex(std::string &Out, uint32_t Value, int Digits) {
  static const char Hex[] = "0123456789ABCDEF";
  // Takes the highest digit first: 0x202E with 4 digits uses shifts 12, 8, 4 and 0 and gives 202E.
  // Bits above the requested digits are dropped.
  for (int Shift = 4 * (Digits - 1); Shift >= 0; Shift -= 4) Out += Hex[(Value >> Shift) & 0xF];
}

void AppendString(std::string &Out, std::string_view Text) {
  Out += '"';
  Common::ForEachCharacter(Text, [&](std::string_view Bytes, uint32_t CodePoint, bool WellFormed) {
    if (!WellFormed) {
      // The backslash is doubled so that the output stays valid JSON: byte 0xFF is written as
      // \\xFF, which a reader decodes to the four characters \xFF.
      Out += "\\\\x";
      AppendHex(Out, CodePoint, 2);
      return;
    }
    switch (CodePoint) {
      case '"': Out += "\\\""; return;
      case '\\': Out += "\\\\"; return;
      case '\n': Out += "\\n"; return;
      case '\r': Out += "\\r"; return;
      case '\t': Out += "\\t"; return;
      case '\b': Out += "\\b"; return;
      case '\f': Out += "\\f"; return;
      default: break;
    }
    if (CodePoint < 0x20 || CodePoint == 0x7F || Common::ReordersOrControls(CodePoint)) {
      Out += "\\u";
      AppendHex(Out, CodePoint, 4);
      return;
    }
    Out.append(Bytes);
  });
  Out += '"';
}

}  // namespace

void AppendJson(std::string &Out, const nlohmann::ordered_json &Value, size_t Depth) {
  std::string Indent(2 * (Depth + 1), ' ');
  if (Value.is_object()) {
    if (Value.empty()) {
      Out += "{}";
      return;
    }
    Out += "{\n";
    bool First = true;
    for (auto Item = Value.begin(); Item != Value.end(); ++Item) {
      Out += First ? "" : ",\n";
      First = false;
      Out += Indent;
      AppendString(Out, Item.key());
      Out += ": ";
      AppendJson(Out, Item.value(), Depth + 1);
    }
    Out += "\n" + std::string(2 * Depth, ' ') + "}";
  } else if (Value.is_array()) {
    if (Value.empty()) {
      Out += "[]";
      return;
    }
    Out += "[\n";
    bool First = true;
    for (const nlohmann::ordered_json &Item : Value) {
      Out += First ? "" : ",\n";
      First = false;
      Out += Indent;
      AppendJson(Out, Item, Depth + 1);
    }
    Out += "\n" + std::string(2 * Depth, ' ') + "]";
  } else if (Value.is_string()) {
    // Strings must not reach dump() below, which by default throws on malformed UTF-8; numbers,
    // booleans and null hold no text and cannot fail that way.
    AppendString(Out, Value.get_ref<const std::string &>());
  } else {
    Out += Value.dump();  // a number, true, false or null
  }
}

std::string JsonString(std::string_view Text) {
  std::string Out;
  AppendString(Out, Text);
  return Out;
}

std::string JsonDocument(const nlohmann::ordered_json &Document) {
  std::string Out;
  AppendJson(Out, Document, 0);
  return Out + "\n";
}

}  // namespace Reports
