// One board file for the two forms the modules ship in: the images (StrapReader.efi,
// PadArm.efi) and the volume that packs them (modules StrapReader, PadArm). Each case runs
// the same board file on both forms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "ToolRunner.h"

using nlohmann::json;
using ::testing::HasSubstr;

namespace {

enum class Form { Images, Volume };

std::vector<std::string> Inputs(Form Shape) {
  if (Shape == Form::Volume) return {PEI_VOLUME_PATH};
  return {StrapReaderPath(), PadArmPath()};
}

ToolResult RunOn(Form Shape, std::vector<std::string> Arguments) {
  for (const std::string &Input : Inputs(Shape)) Arguments.push_back(Input);
  return RunBoardsim(Arguments);
}

struct FormCase {
  const char *Name;
  std::string Board;
  int ImagesStatus;
  std::string ImagesErr;  // a part of standard error
  int VolumeStatus;
  std::string VolumeErr;
};

// A wrong entry status proves the expectation reached the module: a name that matched
// nothing would be refused, and one that was skipped would pass.
const FormCase FormCases[] = {
    {"ExpectNamedWithoutSuffix", "[expect.image.\"PadArm\"]\nstatus = \"EFI_UNSUPPORTED\"\n", 12,
     "PadArm entry status: expected EFI_UNSUPPORTED (0x80000003), found EFI_SUCCESS (0x00000000)", 12,
     "PadArm entry status: expected EFI_UNSUPPORTED (0x80000003), found EFI_SUCCESS (0x00000000)"},
    {"ExpectNamedWithSuffix", "[expect.image.\"PadArm.efi\"]\nstatus = \"EFI_UNSUPPORTED\"\n", 12,
     "PadArm.efi entry status: expected EFI_UNSUPPORTED", 12, "PadArm.efi entry status: expected EFI_UNSUPPORTED"},
    {"ExpectMisspelt", "[expect.image.\"StrapReadr.efi\"]\noutcome = \"completed\"\n", 4,
     "[expect.image.\"StrapReadr.efi\"] names none of the images or modules given (StrapReader.efi, PadArm.efi)", 4,
     "[expect.image.\"StrapReadr.efi\"] names none of the images or modules given (StrapReader, PadArm)"},
    {"FlashAddressWithoutSuffix", "[flash.addresses]\n\"PadArm\" = 0xFFF80000\n[expect]\n", 0, "", 4,
     "[flash.addresses] places images, and PeiModules.fv is a firmware volume whose modules lie where the volume "
     "puts them; the volume's images say where it lies"},
    {"FlashAddressOfNoImage", "[flash.addresses]\n\"PadArn.efi\" = 0xFFF80000\n", 4,
     "[flash.addresses] names \"PadArn.efi\", which is none of the images given (StrapReader.efi, PadArm.efi)", 4,
     "[flash.addresses] places images"},
};

void PrintTo(const FormCase &Case, std::ostream *Out) { *Out << Case.Name; }

class BoardForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(BoardForms, OneBoardFileForImagesAndVolume) {
  const FormCase &Case = GetParam();
  std::string Board = ScratchFile(std::string(Case.Name) + ".toml", Case.Board);
  ToolResult Images = RunOn(Form::Images, {"--quiet", "--board", Board});
  EXPECT_EQ(Images.ExitStatus, Case.ImagesStatus) << Images.Err;
  EXPECT_THAT(Images.Err, HasSubstr(Case.ImagesErr));
  ToolResult Volume = RunOn(Form::Volume, {"--quiet", "--board", Board});
  EXPECT_EQ(Volume.ExitStatus, Case.VolumeStatus) << Volume.Err;
  EXPECT_THAT(Volume.Err, HasSubstr(Case.VolumeErr));
}

INSTANTIATE_TEST_SUITE_P(Cases, BoardForms, ::testing::ValuesIn(FormCases),
                         [](const ::testing::TestParamInfo<FormCase> &Info) { return Info.param.Name; });

// [flash.addresses] "PadArm" (no suffix) places the image PadArm.efi.
TEST(BoardForms, FlashAddressNamesTheImageWithoutSuffix) {
  std::string Board = ScratchFile("placed.toml", "[flash.addresses]\n\"PadArm\" = 0xFFF80000\n");
  ToolResult Result = RunOn(Form::Images, {"--json", "--quiet", "--board", Board});
  ASSERT_EQ(Result.ExitStatus, 0) << Result.Err;
  EXPECT_EQ(json::parse(Result.Out).at("images").at(1).at("flashAddress"), 0xFFF80000u);
}

}  // namespace

namespace {

// A board without totals: --suggest-expect prints the lines to add, and the board with
// them passes on both forms. The figures are the server board's (boards/server.toml
// states them as hardware facts; this is the independent copy).
TEST(SuggestExpect, PrintsTheTotalsABoardAdds) {
  std::string Plain = "[straps]\nlevels = [1, 0, 1, 0, 1, 0]\n";
  std::string Board = ScratchFile("no-totals.toml", Plain + "[expect.image.\"PadArm.efi\"]\noutcome = \"completed\"\n");
  ToolResult Printed = RunOn(Form::Images, {"--suggest-expect", "--board", Board});
  ASSERT_EQ(Printed.ExitStatus, 0) << Printed.Err;
  // An image the board does not name yet goes under its file name, as the board names the other.
  const std::string StrapReader =
      "[expect.image.\"StrapReader.efi\"]\naccesses = 108\ndevice-id-reads = 36\n"
      "store-calls = 80\nwritable-data = { accesses = 74, device-id-reads = 2, "
      "store-calls = 12 }\n";
  const std::string PadArm =
      "[expect.image.\"PadArm.efi\"]\naccesses = 4\ndevice-id-reads = 2\nstore-calls = 4\n"
      "writable-data = { accesses = 4, device-id-reads = 2, store-calls = 4 }\n";
  EXPECT_THAT(Printed.Out, HasSubstr("\n" + StrapReader));
  EXPECT_THAT(Printed.Out, HasSubstr("\n" + PadArm));

  // On a board whose flash takes stores the first lines are still the data-in-flash run's.
  std::string Writable =
      ScratchFile("writable-flash.toml", "[flash]\nignores-stores = false\n" + Plain +
                                             "[expect.image.\"PadArm.efi\"]\noutcome = \"completed\"\n");
  ToolResult Taking = RunOn(Form::Images, {"--suggest-expect", "--board", Writable});
  ASSERT_EQ(Taking.ExitStatus, 0) << Taking.Err;
  EXPECT_THAT(Taking.Out, HasSubstr("\n" + StrapReader));

  std::string Complete = ScratchFile("totals.toml", Plain + StrapReader + PadArm);
  for (Form Shape : {Form::Images, Form::Volume}) {
    for (const char *Data : {"--quiet", "--writable-data"}) {
      ToolResult Checked = RunOn(Shape, {Data, "--quiet", "--board", Complete});
      EXPECT_EQ(Checked.ExitStatus, 0) << Checked.Err;
    }
  }
  // Two tables for one module, in its two spellings, are refused: both would be checked.
  std::string Twice = ScratchFile("twice.toml", Plain + PadArm + "[expect.image.\"PadArm\"]\naccesses = 5\n");
  ToolResult Doubled = RunOn(Form::Images, {"--quiet", "--board", Twice});
  EXPECT_EQ(Doubled.ExitStatus, 4);
  EXPECT_THAT(Doubled.Err, ::testing::ContainsRegex("\\[expect.image.\"PadArm(.efi)?\"\\] names the same module as "
                                                    "\\[expect.image.\"PadArm(.efi)?\"\\]: give each image one table"));
  std::string Wrong = ScratchFile("wrong.toml", Plain + StrapReader + "[expect.image.\"PadArm\"]\naccesses = 5\n");
  ToolResult Regression = RunOn(Form::Volume, {"--regress", Wrong});
  EXPECT_EQ(Regression.Out, "FAIL  " + Wrong +
                                ": PadArm accesses (data in flash): expected 5, found 4\n"
                                "0 passed, 1 failed\n");
}

// The lines are TOML to paste: an image whose file name holds a quote, a backslash and a
// right-to-left override gets TOML's escapes in its table name, and the board they make
// reads back and passes.
TEST(SuggestExpect, QuotesAnOddImageNameSoThatTheLinesReadBack) {
  std::string Image = ScratchFile("Odd\"Pad\\Arm\xE2\x80\xAE.efi", ReadBytes(PadArmPath()));
  ToolResult Printed = RunBoardsim({"--suggest-expect", Image});
  ASSERT_EQ(Printed.ExitStatus, 0) << Printed.Err;
  EXPECT_THAT(Printed.Out, HasSubstr("\n[expect.image.\"Odd\\\"Pad\\\\Arm\\u202E.efi\"]\naccesses = 4\n"));
  std::string Board = ScratchFile("odd-totals.toml", Printed.Out);
  ToolResult Checked = RunBoardsim({"--quiet", "--board", Board, Image});
  EXPECT_EQ(Checked.ExitStatus, 0) << Checked.Err;

  // The board's own name in the comment: a line feed in it stays in the comment, and a
  // byte that is not UTF-8 is shown escaped, never raw.
  std::string Odd = ScratchFile("odd\nboard\xFF.toml", "name = \"odd\"\n");
  Printed = RunBoardsim({"--suggest-expect", "--board", Odd, PadArmPath()});
  ASSERT_EQ(Printed.ExitStatus, 0) << Printed.Err;
  EXPECT_EQ(Printed.Out.find('\xFF'), std::string::npos) << Printed.Out;
  EXPECT_THAT(Printed.Out, HasSubstr("odd\\u000Aboard\\xFF.toml"));
  Board = ScratchFile("odd-board-totals.toml", Printed.Out);
  Checked = RunBoardsim({"--quiet", "--board", Board, PadArmPath()});
  EXPECT_EQ(Checked.ExitStatus, 0) << Checked.Err;
}

// Whenever the lines cannot be a board's [expect], the run says why (its error line and
// status) and prints nothing: an image that faults (before, "accesses = ?" and exit 0), two
// images of one module (the same table twice), a name that is not UTF-8 (printed as
// "\xFF", which TOML has no form for).
TEST(SuggestExpect, RefusesWhatCannotReadBack) {
  std::string Faulting = ReadBytes(PadArmPath());
  uint32_t PeOffset = 0, Entry = 0;
  std::memcpy(&PeOffset, Faulting.data() + 0x3C, 4);
  std::memcpy(&Entry, Faulting.data() + PeOffset + 24 + 16, 4);
  Faulting.replace(Entry, 2, "\x0F\x0B");  // ud2 at the entry
  struct Case {
    std::vector<std::string> Images;
    int ExitStatus;
    const char *Message;
  };
  const Case Cases[] = {
      {{ScratchFile("Faults.efi", Faulting)}, 8, "Faults.efi: invalid instruction: invalid instruction at 0xFFF00200"},
      {{PadArmPath(), ScratchFile("again/PadArm.efi", ReadBytes(PadArmPath()))},
       2,
       "no totals to suggest: two images are module PadArm"},
      {{ScratchFile("Pad\xFF.efi", ReadBytes(PadArmPath()))}, 2, "image name Pad\\xFF.efi is not UTF-8"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Message);
    std::vector<std::string> Arguments = {"--suggest-expect"};
    Arguments.insert(Arguments.end(), C.Images.begin(), C.Images.end());
    ToolResult Printed = RunBoardsim(Arguments);
    EXPECT_EQ(Printed.ExitStatus, C.ExitStatus) << Printed.Err;
    EXPECT_THAT(Printed.Err, HasSubstr(C.Message));
    EXPECT_EQ(Printed.Out, "");
  }
}

}  // namespace
