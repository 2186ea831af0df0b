// Well-formed UTF-8 by the standard's table of byte sequences (the independent copy): each
// row a sequence at an edge of it.
#include <gtest/gtest.h>

#include <string>

#include "Utf8.h"

namespace {

TEST(Utf8, TakesOnlyWellFormedSequences) {
  const std::pair<std::string, bool> Rows[] = {
      {"", true},
      {"plain ASCII\n", true},
      {"\xC2\x80", true},           // U+0080, the first two-byte form
      {"\xDF\xBF", true},           // U+07FF
      {"\xE0\xA0\x80", true},       // U+0800
      {"\xED\x9F\xBF", true},       // U+D7FF, below the surrogates
      {"\xEE\x80\x80", true},       // U+E000, above them
      {"\xF0\x90\x80\x80", true},   // U+10000
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF, the last
      {"\xFF", false},              // never a byte of UTF-8
      {"\x80", false},              // a continuation alone
      {"\xC0\xAF", false},          // an overlong '/'
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong three-byte form
      {"\xF0\x80\x80\xAF", false},  // overlong four-byte form
      {"\xED\xA0\x80", false},      // U+D800, a surrogate
      {"\xF4\x90\x80\x80", false},  // U+110000, past the last
      {"\xE2\x82", false},          // cut short
      {"a\xC3", false},             // cut short at the end
      {"\xC3\x28", false},          // a continuation that is not one
  };
  for (const auto &[Text, Valid] : Rows) {
    std::string Shown;
    for (unsigned char C : Text) Shown += std::to_string(C) + " ";
    EXPECT_EQ(Common::IsUtf8(Text), Valid) << Shown;
  }
}

}  // namespace
