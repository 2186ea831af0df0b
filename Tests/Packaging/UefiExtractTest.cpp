// The delivered volume and firmware files as Debian's UEFIExtract reads them.
#include <gtest/gtest.h>

#include <iostream>

#include "BuiltPeims.h"
#include "Faults.h"
#include "ProcessRunner.h"
#include "Volume.h"

namespace {

using namespace PackagingTests;

std::string Lines(const std::vector<std::string> &Problems) {
  std::string Text;
  for (const std::string &Problem : Problems) Text += "  " + Problem + "\n";
  return Text;
}

TEST(UefiExtract, BuiltVolumeHoldsBothModulesWellFormedWhereTheyLie) {
  ScratchDirectory Scratch;
  UefiExtractReport Report = RunUefiExtract(ReadFileBytes(FirmwareFile("PeiModules.fv")), Scratch.Path);
  std::vector<std::string> Problems = CheckUefiExtractReport(Report, BuiltVolumeBase, BuiltPeims);
  EXPECT_TRUE(Problems.empty()) << Lines(Problems);
  // Offsets show the order in the volume: StrapReader's file must come first.
  EXPECT_LT(ReportedFileOffset(Report, "StrapReader"), ReportedFileOffset(Report, "PadArm"));
}

TEST(UefiExtract, EachFirmwareFileWrappedInAVolumeIsWellFormed) {
  ScratchDirectory VolumeScratch;
  ByteVector Volume = ReadFileBytes(FirmwareFile("PeiModules.fv"));
  UefiExtractReport VolumeReport = RunUefiExtract(Volume, VolumeScratch.Path);
  for (const ExpectedPeim &Peim : BuiltPeims) {
    SCOPED_TRACE(Peim.Name);
    ByteVector File = ReadFileBytes(FirmwareFile(std::string(Peim.Name) + ".ffs"));
    uint64_t InVolume = ReportedFileOffset(VolumeReport, Peim.Name);
    ASSERT_LE(InVolume + File.size(), Volume.size());
    // The file in the volume but for State: 0x07 on its own, stored inverted (0xF8).
    EXPECT_TRUE(std::equal(File.begin(), File.begin() + 0x17, Volume.begin() + InVolume));
    EXPECT_EQ(File[0x17], 0x07);
    EXPECT_EQ(Volume[InVolume + 0x17], 0xF8);
    EXPECT_TRUE(std::equal(File.begin() + 0x18, File.end(), Volume.begin() + InVolume + 0x18))
        << "the .ffs is not the file in the volume";

    FirmwareFiles::Result<FirmwareFiles::ByteVector> Wrapped = FirmwareFiles::WrapFiles({File}, {});
    ASSERT_TRUE(Wrapped) << Wrapped.Error.Message;
    ScratchDirectory Scratch;
    UefiExtractReport Report = RunUefiExtract(*Wrapped, Scratch.Path);
    // The file was placed for its address in the built volume: the wrapper's base is
    // whatever puts it there again.
    uint64_t Base = BuiltVolumeBase + InVolume - ReportedFileOffset(Report, Peim.Name);
    std::vector<std::string> Problems = CheckUefiExtractReport(Report, Base, {Peim});
    EXPECT_TRUE(Problems.empty()) << Lines(Problems);
  }
}

TEST(UefiExtract, Pe32FormIsWellFormedWhereItLies) {
  ScratchDirectory Scratch;
  ToolResult Run =
      RunProgram(FwpackPath(), {"--pe32", "--output-dir", Scratch.Path.string(),
                                FirmwareFile("StrapReader.efi").string(), FirmwareFile("PadArm.efi").string()});
  ASSERT_EQ(Run.ExitStatus, 0) << Run.Err;
  std::vector<ExpectedPeim> Peims = BuiltPeims;
  for (ExpectedPeim &Peim : Peims) Peim.Te = false;
  ScratchDirectory ReportScratch;
  UefiExtractReport Report = RunUefiExtract(ReadFileBytes(Scratch.Path / "PeiModules.fv"), ReportScratch.Path);
  std::vector<std::string> Problems = CheckUefiExtractReport(Report, BuiltVolumeBase, Peims);
  EXPECT_TRUE(Problems.empty()) << Lines(Problems);
}

// The check fails for each kind of fault: UEFIExtract's own findings for checksums and
// expressions, the report's numbers for alignment and base, which it does not check.
class UefiExtractSeesFault : public testing::TestWithParam<VolumeFault> {};

TEST_P(UefiExtractSeesFault, AndTheCheckFails) {
  ByteVector Volume = ReadFileBytes(FirmwareFile("PeiModules.fv"));
  // Damages only the copy in memory, so the delivered volume stays intact for the other tests.
  GetParam().Apply(Volume, BuiltVolumeBase);
  ScratchDirectory Scratch;
  UefiExtractReport Report = RunUefiExtract(Volume, Scratch.Path);
  std::vector<std::string> Problems = CheckUefiExtractReport(Report, BuiltVolumeBase, BuiltPeims);
  std::string Text = Lines(Problems);
  // Setting SHOW_FAULTS to any value prints the findings for passing cases too.
  if (getenv("SHOW_FAULTS")) std::cout << GetParam().Name << ":\n" << Text << "UEFIExtract said:\n" << Report.Messages;
  // One fault can cause several problems, so the expected words need only occur somewhere in the
  // joined text.
  EXPECT_NE(Text.find(GetParam().IndependentCheckSees), std::string::npos) << Text;
}

INSTANTIATE_TEST_SUITE_P(Faults, UefiExtractSeesFault, testing::ValuesIn(VolumeFaults),
                         [](const testing::TestParamInfo<VolumeFault> &Info) {
                           std::string Name;
                           // GoogleTest takes only letters, digits and underscores in a parameter
                           // name, so "bad checksum" becomes "bad_checksum". Names must also be
                           // unique: two faults that differ only in punctuation would clash.
                           for (const char *C = Info.param.Name; *C; ++C) Name += std::isalnum(*C) ? *C : '_';
                           return Name;
                         });

}  // namespace
