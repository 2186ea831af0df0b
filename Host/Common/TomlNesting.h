// A bound on how deeply a TOML text nests, found before a parser sees it: the parser
// recurses once per component of a dotted key and per open array or inline table, so a
// small file of one long dotted key ("a.a.a...") overflows its stack.
#pragma once

#include <cstdint>
#include <string_view>

namespace Common {

struct TomlNesting {
  uint32_t Depth = 0;  // the deepest nesting seen (at most Limit + 1: the scan stops there)
  uint32_t Line = 0;   // where it was first seen, from 1
};

// The deepest nesting in Text: open arrays and inline tables plus the components of the
// key being read (in a table header or before "="). Strings and comments do not count. It
// never counts less than a TOML parser recurses; scanning stops once Limit is passed.
TomlNesting MeasureTomlNesting(std::string_view Text, uint32_t Limit);

}  // namespace Common
