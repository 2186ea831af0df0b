// One board file for the two forms the modules ship in: the images (StrapReader.efi,
// PadArm.efi) and the volume that packs them (modules StrapReader, PadArm). Each case runs
// the same board file on both forms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  const std::string StrapReader = "[expect.image.\"StrapReader.efi\"]\naccesses = 108\ndevice-id-reads = 36\n"
                                  "store-calls = 80\nwritable-data = { accesses = 74, device-id-reads = 2, "
                                  "store-calls = 12 }\n";
  const std::string PadArm = "[expect.image.\"PadArm.efi\"]\naccesses = 4\ndevice-id-reads = 2\nstore-calls = 4\n"
                             "writable-data = { accesses = 4, device-id-reads = 2, store-calls = 4 }\n";
  EXPECT_THAT(Printed.Out, HasSubstr("\n" + StrapReader));
  EXPECT_THAT(Printed.Out, HasSubstr("\n" + PadArm));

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
  EXPECT_EQ(Regression.Out, "FAIL  " + Wrong + ": PadArm accesses (data in flash): expected 5, found 4\n"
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
}

}  // namespace
