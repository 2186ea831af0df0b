// fwpack run as the build and a user run it: the files it writes, and bad input refused
// with one line, a nonzero status and nothing written.
#include <gtest/gtest.h>

#include "PackagedFiles.h"
#include "Pe32Fixture.h"
#include "ProcessRunner.h"

namespace {

using namespace PackagingTests;
namespace fs = std::filesystem;

std::string Image(const char *Name) { return FirmwareFile(std::string(Name) + ".efi").string(); }

std::string Text(const fs::path &Path) {
  ByteVector Bytes = ReadFileBytes(Path);
  return std::string(Bytes.begin(), Bytes.end());
}

TEST(Fwpack, WritesEveryFileOfBothModulesAndTheVolume) {
  ScratchDirectory Out;
  ToolResult Run = RunProgram(FwpackPath(), {"-o", Out.Path.string(), Image("StrapReader"), Image("PadArm")});
  ASSERT_EQ(Run.ExitStatus, 0) << Run.Err;
  EXPECT_EQ(Run.Err, "");
  // The build packs with the same arguments.
  EXPECT_EQ(ReadFileBytes(Out.Path / "PeiModules.fv"), ReadFileBytes(FirmwareFile("PeiModules.fv")));
  const ByteVector StoreDepex = {0x02, 0x58, 0x1C, 0xE8, 0x06, 0xD7, 0x4A, 0xBC, 0x44,
                                 0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80, 0x08};
  for (const char *Name : {"StrapReader", "PadArm"}) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(ReadFileBytes(Out.Path / (std::string(Name) + ".depex")), StoreDepex);
    ByteVector Te = ReadFileBytes(Out.Path / (std::string(Name) + ".te"));
    ASSERT_GE(Te.size(), 40u);
    EXPECT_EQ(Te[0], 'V');
    EXPECT_EQ(Te[1], 'Z');
    EXPECT_EQ(Read32(Te, 0x10), 0u);  // at the link base: the platform's tools place it
    EXPECT_TRUE(fs::exists(Out.Path / (std::string(Name) + ".ffs")));
    // The description names the PE32 image: it is delivered beside it.
    EXPECT_EQ(ReadFileBytes(Out.Path / (std::string(Name) + ".efi")), ReadFileBytes(Image(Name)));
  }
  std::string Strap = Text(Out.Path / "StrapReader.inf");
  for (const char *Line : {"  BASE_NAME      = StrapReader\n", "  FILE_GUID      = 94BCFDBD-15B6-4DD8-ABA2-539FD2570D69\n",
                           "  MODULE_TYPE    = PEIM\n", "  PE32|StrapReader.efi\n", "  PEI_DEPEX|StrapReader.depex\n",
                           "#  PUSH 06E81C58-4AD7-44BC-8390-F10265F72480 END\n",
                           "#   0x7D   UINT8   Get8, Set8  read, write", "#   0x06   VOID*   GetPtr      read",
                           "#   0x05   UINT64  Get64       read"}) {
    EXPECT_NE(Strap.find(Line), std::string::npos) << Line;
  }
  std::string Arm = Text(Out.Path / "PadArm.inf");
  EXPECT_NE(Arm.find("  FILE_GUID      = 7630C78D-F0DC-4A17-A82B-C5AE9E6DA1D2\n"), std::string::npos);
  EXPECT_EQ(Arm.find("0x7D"), std::string::npos) << "PadArm neither reads nor writes the board identifier";
}

TEST(Fwpack, Pe32OptionNamesTheImageAndCopiesIt) {
  ScratchDirectory Out;
  ToolResult Run = RunProgram(FwpackPath(), {"--pe32", "-o", Out.Path.string(), Image("PadArm")});
  ASSERT_EQ(Run.ExitStatus, 0) << Run.Err;
  std::string Inf = Text(Out.Path / "PadArm.inf");
  EXPECT_NE(Inf.find("  PE32|PadArm.efi\n"), std::string::npos);
  EXPECT_NE(Inf.find("#        PE32      PE32 Align = Auto  |.efi\n"), std::string::npos) << Inf;
  EXPECT_EQ(ReadFileBytes(Out.Path / "PadArm.efi"), ReadFileBytes(Image("PadArm")));
}

TEST(Fwpack, BadInputIsRefusedAndNothingIsWritten) {
  ScratchDirectory Inputs;
  WriteFileBytes(Inputs.Path / "NoRelocations.efi", MakePe32Fixture({.Relocations = false}));
  WriteFileBytes(Inputs.Path / "Moved.efi", MakePe32Fixture({.TextPointerToRawData = 0x1E0}));
  std::string NoRelocations = "NoRelocations=" + (Inputs.Path / "NoRelocations.efi").string();
  std::string Moved = "Moved=" + (Inputs.Path / "Moved.efi").string();
  const std::string GuidA = "--file-guid=A=0C1F5A7E-1D2B-4E3C-9A8B-7F6E5D4C3B2A";
  const std::string GuidB = "--file-guid=B=0C1F5A7E-1D2B-4E3C-9A8B-7F6E5D4C3B2A";
  struct Case {
    const char *Name;
    std::vector<std::string> Arguments;
    int ExitStatus;
    const char *Error;
  } Cases[] = {
      {"image without relocations", {NoRelocations, "--file-guid=NoRelocations=0C1F5A7E-1D2B-4E3C-9A8B-7F6E5D4C3B2A"},
       4, "no base relocations"},
      {"sections not at their file offsets", {Moved, "--file-guid=Moved=0C1F5A7E-1D2B-4E3C-9A8B-7F6E5D4C3B2A"},
       4, "lies at file offset 0x1E0"},
      {"volume does not fit", {"--size", "0x1000", Image("StrapReader"), "Copy=" + Image("StrapReader"),
                               "--file-guid=Copy=0C1F5A7E-1D2B-4E3C-9A8B-7F6E5D4C3B2A"},
       4, "more than the volume's 0x1000"},
      {"volume crosses 4 GiB", {"--base", "0xFFFFF800", Image("StrapReader")}, 4, "would cross 4 GiB"},
      {"name given twice", {Image("StrapReader"), Image("StrapReader")}, 4, "module name StrapReader is given twice"},
      {"GUID given twice", {"A=" + Image("StrapReader"), "B=" + Image("PadArm"), GuidA, GuidB}, 4, "is given twice"},
      {"module without a GUID", {"Other=" + Image("PadArm")}, 2, "has no file GUID of its own"},
      {"malformed GUID", {Image("PadArm"), "--file-guid=PadArm=1234"}, 2, "expected NAME=GUID"},
      {"malformed base", {"--base", "0xFFF0000G", Image("PadArm")}, 2, "--base 0xFFF0000G: not an address below 4 GiB"},
      {"missing image", {"StrapReader=" + (Inputs.Path / "Missing.efi").string()}, 3, "cannot read"},
      {"no image", {}, 2, "images is required"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ScratchDirectory Out;
    std::vector<std::string> Arguments = {"-o", Out.Path.string()};
    Arguments.insert(Arguments.end(), C.Arguments.begin(), C.Arguments.end());
    ToolResult Run = RunProgram(FwpackPath(), Arguments);
    EXPECT_EQ(Run.ExitStatus, C.ExitStatus);
    EXPECT_EQ(Run.Out, "");
    EXPECT_EQ(Run.Err.rfind("fwpack: ", 0), 0u) << Run.Err;
    EXPECT_NE(Run.Err.find(C.Error), std::string::npos) << Run.Err;
    EXPECT_EQ(std::count(Run.Err.begin(), Run.Err.end(), '\n'), 1) << Run.Err;
    EXPECT_TRUE(fs::is_empty(Out.Path)) << "fwpack wrote files";
  }
}

TEST(Fwpack, AnOutputThatCannotBeWrittenChangesNoFile) {
  ScratchDirectory Out;
  // A directory where the volume should go: every other file is written to a temporary
  // first, and none is renamed into place.
  fs::create_directory(Out.Path / "PeiModules.fv");
  ToolResult Run = RunProgram(FwpackPath(), {"-o", Out.Path.string(), Image("PadArm")});
  EXPECT_EQ(Run.ExitStatus, 5) << Run.Err;
  std::vector<fs::path> Left;
  for (const fs::directory_entry &Entry : fs::directory_iterator(Out.Path)) Left.push_back(Entry.path().filename());
  EXPECT_EQ(Left, std::vector<fs::path>{"PeiModules.fv"});
}

}  // namespace
