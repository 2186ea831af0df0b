#include <gtest/gtest.h>

#include <string>

#include "Repeat.h"
#include "TomlNesting.h"

namespace {

struct NestingCase {
  const char *Name;
  std::string Text;
  uint32_t AtLeast;  // the parser's recursion depth
  uint32_t AtMost;   // what a board file that nests this little may be counted
  uint32_t Line;
};

class Nesting : public ::testing::TestWithParam<NestingCase> {};

TEST_P(Nesting, NeverCountsLessThanTheParserRecurses) {
  Common::TomlNesting Found = Common::MeasureTomlNesting(GetParam().Text, 1000);
  EXPECT_GE(Found.Depth, GetParam().AtLeast);
  EXPECT_LE(Found.Depth, GetParam().AtMost);
  EXPECT_EQ(Found.Line, GetParam().Line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Nesting,
    ::testing::Values(
        NestingCase{"Flat", "name = \"x\"\n[hub]\ndevice-id = 0xA1C1\n", 2, 3, 3},
        NestingCase{"HeaderThenDottedKey", "[" + Repeat("a.", 20) + "a]\n" + Repeat("b.", 20) + "b = 1\n", 42, 43, 2},
        NestingCase{"DottedKey", "x = 1\n" + Repeat("a.", 40) + "a = 1\n", 41, 42, 2},
        NestingCase{"DottedHeader", "[" + Repeat("a.", 40) + "a]\n", 41, 42, 1},
        NestingCase{"ArrayOfTablesHeader", "[[" + Repeat("a.", 40) + "a]]\n", 41, 43, 1},
        NestingCase{"Arrays", "a = " + Repeat("[", 50) + Repeat("]", 50) + "\n", 50, 51, 1},
        NestingCase{"InlineTables", "a = " + Repeat("{b.c = ", 20) + "1" + Repeat("}", 20) + "\n", 61, 62, 1},
        NestingCase{"ArraySpansLines", "a = [\n" + Repeat("[", 30) + "\n" + Repeat("]", 31) + "\nb = 1\n", 31, 32, 2},
        // Dots in strings and comments are not keys; a quoted key is one component.
        NestingCase{"Strings",
                    "d = \"" + Repeat("a.", 40) + "\"\ne = '''\n" + Repeat("b.", 40) + "\n'''\n# " + Repeat("c.", 40) +
                        "\n\"File.efi\" = 1\n",
                    1, 2, 1},
        NestingCase{"EscapedQuote", "d = \"\\\" " + Repeat("a.", 40) + "\"\n", 1, 2, 1},
        // A string left open ends at its line, where the parser stops too: what follows
        // still counts.
        NestingCase{"UnterminatedString", "d = \"open\n" + Repeat("a.", 40) + "a = 1\n", 41, 42, 2}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST(Nesting, StopsOncePastTheLimit) {
  Common::TomlNesting Found = Common::MeasureTomlNesting(Repeat("a.", 100000) + "a = 1\n", 16);
  EXPECT_EQ(Found.Depth, 17u);
}

}  // namespace
