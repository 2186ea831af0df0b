#include "TomlNesting.h"

#include <vector>

namespace Common {

namespace {

// Where a string that starts at Text[At] ends (one past its closing quote), for the four
// kinds of TOML string. A single-line string ends at the end of its line at the latest,
// where a parser stops with an error too.
size_t StringEnd(std::string_view Text, size_t At) {
  char Quote = Text[At];
  bool Escapes = Quote == '"';
  bool Multiline = Text.substr(At, 3) == std::string_view(Quote == '"' ? "\"\"\"" : "'''");
  size_t I = At + (Multiline ? 3 : 1);
  while (I < Text.size()) {
    char C = Text[I];
    if (Escapes && C == '\\') {
      I += 2;
      continue;
    }
    if (!Multiline && C == '\n') return I;
    if (C == Quote && (!Multiline || Text.substr(I, 3) == Text.substr(At, 3))) {
      return I + (Multiline ? 3 : 1);
    }
    ++I;
  }
  return Text.size();
}

}  // namespace

TomlNesting MeasureTomlNesting(std::string_view Text, uint32_t Limit) {
  TomlNesting Deepest;
  // The depth of what the text builds, as a parser nests it: a table header puts the keys
  // below it at the header's depth, each key component goes one level down, and an array or
  // inline table one more. Bases holds, per open array or inline table, the depth of its
  // contents.
  std::vector<uint32_t> Bases;
  std::vector<char> Kinds;  // '[' or '{', per entry of Bases
  uint32_t TableBase = 0;   // depth of the table the last header opened
  uint32_t ValueBase = 0;   // depth of the value after "="
  uint32_t Components = 0;  // of the key being read
  bool InKey = true;        // at a line's start, after '{' or after a ',' inside '{'
  bool InHeader = false;    // inside a [table] or [[array]] header
  uint32_t Line = 1;
  auto Base = [&] { return Bases.empty() ? TableBase : Bases.back(); };
  auto Note = [&](uint32_t Depth) {
    if (Depth > Deepest.Depth) Deepest = {Depth, Line};
  };
  auto StartKey = [&] {
    if (InKey && Components == 0) Components = 1;
    Note((InHeader ? 0 : Base()) + Components);
  };
  for (size_t I = 0; I < Text.size() && Deepest.Depth <= Limit;) {
    char C = Text[I];
    if (C == '"' || C == '\'') {
      size_t End = StringEnd(Text, I);
      for (size_t J = I; J < End; ++J) Line += Text[J] == '\n';
      StartKey();
      I = End;
      continue;
    }
    ++I;
    switch (C) {
      case '#':
        while (I < Text.size() && Text[I] != '\n') ++I;
        break;
      case '\n':
        ++Line;
        if (InHeader) {
          TableBase = Components + 1;  // an array of tables adds one level
          InHeader = false;
          Bases.clear();
          Kinds.clear();
        }
        if (Bases.empty()) {
          InKey = true;
          Components = 0;
        }
        break;
      case '.':
        if (InKey) {
          ++Components;
          Note((InHeader ? 0 : Base()) + Components);
        }
        break;
      case '=':
        ValueBase = Base() + Components;
        InKey = false;
        Components = 0;
        break;
      case '[':
      case '{':
        if (InKey && Bases.empty() && C == '[' && Components == 0) {
          InHeader = true;  // "[" or "[[" at a line's start
          break;
        }
        Bases.push_back((InKey ? Base() : ValueBase) + 1);
        Kinds.push_back(C);
        ValueBase = Bases.back();
        Note(Bases.back());
        InKey = C == '{';
        Components = 0;
        break;
      case ']':
      case '}':
        if (!InHeader && !Bases.empty()) {
          Bases.pop_back();
          Kinds.pop_back();
        }
        if (!InHeader) {
          ValueBase = Base();
          InKey = false;
        }
        break;
      case ',':
        InKey = !Kinds.empty() && Kinds.back() == '{';
        if (!Bases.empty()) ValueBase = Bases.back();
        Components = 0;
        break;
      case ' ':
      case '\t':
      case '\r': break;
      default: StartKey(); break;
    }
  }
  return Deepest;
}

}  // namespace Common
