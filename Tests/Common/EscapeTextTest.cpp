/*
 * Checks, one input and output pair per case, that EscapeText leaves printable text and
 * well-formed UTF-8 alone and turns other bytes into \xNN. The escaped inputs include control
 * characters, malformed sequences and a bidirectional override.
 */
#include <gtest/gtest.h>

#include "EscapeText.h"

namespace {

struct EscapeCase {
  const char *Name;
  std::string In;
  std::string Out;
};

class Escape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escape, ShowsOnlyWhatATerminalPrintsAsItStands) {
  EXPECT_EQ(Common::EscapeText(GetParam().In), GetParam().Out);
}

// A backslash is escaped too, so literal text such as \x41 cannot be mistaken for an escaped byte.
// The explicit length 4 keeps the NUL inside the string, and split literals stop a hex escape from
// swallowing the next character.
INSTANTIATE_TEST_SUITE_P(
    Cases, Escape,
    ::testing::Values(
        EscapeCase{"Plain", "StrapReader.efi", "StrapReader.efi"},
        EscapeCase{"ClearScreen", "\x1B[2J\x1B[Hname", "\\x1B[2J\\x1B[Hname"},
        EscapeCase{"ForgedLine", "board\nboardsim: ok", "board\\x0Aboardsim: ok"},
        EscapeCase{"NulAndDelete", std::string("a\0b\x7F", 4), "a\\x00b\\x7F"},
        EscapeCase{"Backslash", "a\\x41", "a\\x5Cx41"},
        EscapeCase{"Utf8Kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xA7", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xA7"},
        EscapeCase{"StrayContinuation", "\x80x", "\\x80x"},
        EscapeCase{"TruncatedSequence", "\xE2\x82", "\\xE2\\x82"},
        EscapeCase{"Overlong", "\xC0\xAF", "\\xC0\\xAF"},
        EscapeCase{"Surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        EscapeCase{"AboveUnicode", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        EscapeCase{"C1Csi", "\xC2\x9B" "31m", "\\xC2\\x9B31m"},
        EscapeCase{"BidiOverride", "a\xE2\x80\xAE" "b", "a\\xE2\\x80\\xAEb"}),
    [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
