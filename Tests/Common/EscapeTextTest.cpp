#include <gtest/gtest.h>

#include "EscapeText.h"

namespace {

struct EscapeCase {
  const char *Name;
  std::string In;
  std::string Out;
};

class Escape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escape, ShowsOnlyWhatATerminalPrintsAsItStands) { EXPECT_EQ(Common::EscapeText(GetParam().In), GetParam().Out); }

INSTANTIATE_TEST_SUITE_P(Cases, Escape,
                         ::testing::Values(EscapeCase{"Plain", "StrapReader.efi", "StrapReader.efi"},
                                           EscapeCase{"ClearScreen", "\x1B[2J\x1B[Hname", "\\x1B[2J\\x1B[Hname"},
                                           EscapeCase{"ForgedLine", "board\nboardsim: ok", "board\\x0Aboardsim: ok"},
                                           EscapeCase{"NulAndDelete", std::string("a\0b\x7F", 4), "a\\x00b\\x7F"},
                                           EscapeCase{"Backslash", "a\\x41", "a\\x5Cx41"},
                                           EscapeCase{"Utf8Kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xA7",
                                                      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xA7"},
                                           EscapeCase{"StrayContinuation", "\x80x", "\\x80x"},
                                           EscapeCase{"TruncatedSequence", "\xE2\x82", "\\xE2\\x82"},
                                           EscapeCase{"Overlong", "\xC0\xAF", "\\xC0\\xAF"},
                                           // A lead that allows the length but a value the shorter form holds.
                                           EscapeCase{"OverlongThreeBytes", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
                                           EscapeCase{"OverlongFourBytes", "\xF0\x82\x82\xAC", "\\xF0\\x82\\x82\\xAC"},
                                           EscapeCase{"Surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
                                           EscapeCase{"AboveUnicode", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
                                           EscapeCase{"C1Csi",
                                                      "\xC2\x9B"
                                                      "31m",
                                                      "\\xC2\\x9B31m"},
                                           EscapeCase{"BidiOverride",
                                                      "a\xE2\x80\xAE"
                                                      "b",
                                                      "a\\xE2\\x80\\xAEb"}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// A sequence cut off by the end of the text is not completed by the byte after it.
TEST(EscapeBounds, StopsAtTheEndOfTheText) {
  const char Bytes[] = "\xC3\xA9";
  EXPECT_EQ(Common::EscapeText(std::string_view(Bytes, 1)), "\\xC3");
}

// Text in a printed TOML document: TOML's own escapes for what could end the string or the
// line or act on a terminal; well-formed UTF-8 otherwise stays, and a byte TOML has no
// form for stays for the document writer.
class TomlText : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(TomlText, TakesTomlsEscapes) { EXPECT_EQ(Common::TomlEscaped(GetParam().In), GetParam().Out); }

INSTANTIATE_TEST_SUITE_P(Cases, TomlText,
                         ::testing::Values(EscapeCase{"Plain", "StrapReader.efi", "StrapReader.efi"},
                                           EscapeCase{"QuoteAndBackslash", "a\"b\\c", "a\\\"b\\\\c"},
                                           EscapeCase{"LineFeedEscNulDelete", std::string("\n\x1B\0\x7F", 4),
                                                      "\\u000A\\u001B\\u0000\\u007F"},
                                           EscapeCase{"Utf8Kept", "caf\xC3\xA9 \xF0\x9F\x94\xA7",
                                                      "caf\xC3\xA9 \xF0\x9F\x94\xA7"},
                                           EscapeCase{"C1AndBidi",
                                                      "\xC2\x9B"
                                                      "a\xE2\x81\xA6",
                                                      "\\u009Ba\\u2066"},
                                           EscapeCase{"IllFormedStays", "\xFF\xE2\x82", "\xFF\xE2\x82"}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
