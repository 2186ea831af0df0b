// fwpack run as the build and a user run it: the files it writes, and bad input refused
// with one line, a nonzero status and nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "OutputFiles.h"
#include "ReadBack.h"

#include "PackagedFiles.h"
#include "Pe32Fixture.h"
#include "ProcessRunner.h"

namespace {

using namespace PackagingTests;
namespace fs = std::filesystem;

// With no NAME= in front, the file's stem becomes the module's name, so the path this returns for
// PadArm is packed as module PadArm. A test that needs another name puts it before the path, as in
// "Copy=" + Image("StrapReader").
std::string Image(const char *Name) { return FirmwareFile(std::string(Name) + ".efi").string(); }

// The bytes are taken unchanged, with no newline translation, so a search for a line ending in \n
// also checks that nothing follows on that line.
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
  for (const char *Line :
       {"  BASE_NAME      = StrapReader\n", "  FILE_GUID      = 94BCFDBD-15B6-4DD8-ABA2-539FD2570D69\n",
        "  MODULE_TYPE    = PEIM\n", "  PE32|StrapReader.efi\n", "  PEI_DEPEX|StrapReader.depex\n",
        "#  PUSH 06E81C58-4AD7-44BC-8390-F10265F72480 END\n", "#   0x7D   UINT8   Get8, Set8  read, write",
        "#   0x06   VOID*   GetPtr      read", "#   0x05   UINT64  Get64       read"}) {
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

// The fixture with a few header bytes changed; offsets are the fixture's literal layout
// (file header at 0x44, optional header at 0x58, section rows at 0x138 and 0x160, the
// relocation block at 0x220).
struct Patch {
  // A position in the file, not an RVA.
  size_t Offset;
  // Bytes to write, at most 4, since Value has 32 bits and is shifted by 8 for each byte.
  unsigned Width;
  uint32_t Value;
};

// Each value is stored low byte first, as PE fields are: {0x228, 2, 0x3040} writes 0x40, then
// 0x30. Patches apply in the order given, so a later one wins where two overlap. Offset plus Width
// must stay within the fixture, because the index is not checked.
ByteVector PatchedFixture(std::initializer_list<Patch> Patches) {
  ByteVector Bytes = MakePe32Fixture();
  for (const Patch &P : Patches) {
    for (unsigned I = 0; I < P.Width; ++I) Bytes[P.Offset + I] = static_cast<uint8_t>(P.Value >> (8 * I));
  }
  return Bytes;
}

TEST(Fwpack, BadInputIsRefusedAndNothingIsWritten) {
  ScratchDirectory Inputs;
  WriteFileBytes(Inputs.Path / "NoRelocations.efi", MakePe32Fixture({.Relocations = false}));
  WriteFileBytes(Inputs.Path / "Moved.efi", MakePe32Fixture({.TextPointerToRawData = 0x1E0}));
  std::string NoRelocations = "NoRelocations=" + (Inputs.Path / "NoRelocations.efi").string();
  std::string Moved = "Moved=" + (Inputs.Path / "Moved.efi").string();
  // Images the simulator refuses are not packaged either.
  ByteVector SwappedSections = MakePe32Fixture();
  std::swap_ranges(SwappedSections.begin() + 0x138, SwappedSections.begin() + 0x160, SwappedSections.begin() + 0x160);
  const std::pair<const char *, ByteVector> Refused[] = {
      {"SizeOfImageZero", PatchedFixture({{0x90, 4, 0}})},
      {"HugeHeaders", PatchedFixture({{0x94, 4, 0xFFFFFFE0}})},
      {"NoSections", PatchedFixture({{0x46, 2, 0}})},
      {"OutOfOrder", SwappedSections},
      {"EntryOutsideCode", PatchedFixture({{0x68, 4, 0x220}})},
      {"DebugOutsideFile", PatchedFixture({{0xE8, 4, 0x230}, {0xEC, 4, 0x1C}})},
      {"WideAlignment", PatchedFixture({{0x78, 4, 0x10000}, {0x7C, 4, 0x10000}})},
      // The HIGHLOW entry moved to RVA 0x140, inside the section table.
      {"RelocatesSectionTable", PatchedFixture({{0x220, 4, 0x100}, {0x228, 2, 0x3040}})},
      {"OtherMachine", PatchedFixture({{0x44, 2, 0x8664}})},
      {"OtherSubsystem", PatchedFixture({{0x9C, 2, 10}})},
      {"TeGiven",
       [] {
         ByteVector Te = MakePe32Fixture();
         Te[0] = 'V';
         return Te;
       }()},
  };
  auto Arguments = [&Inputs](const char *Name) {
    return std::vector<std::string>{std::string(Name) + "=" + (Inputs.Path / (std::string(Name) + ".efi")).string(),
                                    std::string("--file-guid=") + Name + "=0C1F5A7E-1D2B-4E3C-9A8B-7F6E5D4C3B2A"};
  };
  for (const auto &[Name, Bytes] : Refused) WriteFileBytes(Inputs.Path / (std::string(Name) + ".efi"), Bytes);
  // StrapReader with a second token record in its code: a patch could not tell which the
  // code reads. The signature "$TOKNUM$" at the start of .text (file offset 0x200).
  ByteVector TwoRecords = ReadFileBytes(FirmwareFile("StrapReader.efi"));
  const char Signature[] = "$TOKNUM$";
  std::copy(Signature, Signature + 8, TwoRecords.begin() + 0x200);
  WriteFileBytes(Inputs.Path / "TwoRecords.efi", TwoRecords);
  WriteFileBytes(Inputs.Path / "NoRecord.efi", MakePe32Fixture());
  const std::string GuidA = "--file-guid=A=0C1F5A7E-1D2B-4E3C-9A8B-7F6E5D4C3B2A";
  const std::string GuidB = "--file-guid=B=0C1F5A7E-1D2B-4E3C-9A8B-7F6E5D4C3B2A";
  struct Case {
    const char *Name;
    std::vector<std::string> Arguments;
    int ExitStatus;
    const char *Error;
  } Cases[] = {
      {"image without relocations",
       {NoRelocations, "--file-guid=NoRelocations=0C1F5A7E-1D2B-4E3C-9A8B-7F6E5D4C3B2A"},
       7,
       "mark the relocations stripped"},
      {"sections not at their file offsets",
       {Moved, "--file-guid=Moved=0C1F5A7E-1D2B-4E3C-9A8B-7F6E5D4C3B2A"},
       5,
       "has its raw data at 0x1E0"},
      {"volume does not fit",
       {"--size", "0x1000", Image("StrapReader"), "Copy=" + Image("StrapReader"),
        "--file-guid=Copy=0C1F5A7E-1D2B-4E3C-9A8B-7F6E5D4C3B2A"},
       15,
       "more than the volume's 0x1000"},
      {"volume crosses 4 GiB", {"--base", "0xFFFFF800", Image("StrapReader")}, 15, "would cross 4 GiB"},
      {"name given twice", {Image("StrapReader"), Image("StrapReader")}, 15, "module name StrapReader is given twice"},
      {"GUID given twice", {"A=" + Image("StrapReader"), "B=" + Image("PadArm"), GuidA, GuidB}, 15, "is given twice"},
      {"module without a GUID", {"Other=" + Image("PadArm")}, 2, "has no file GUID of its own"},
      {"malformed GUID", {Image("PadArm"), "--file-guid=PadArm=1234"}, 2, "expected NAME=GUID"},
      {"malformed base", {"--base", "0xFFF0000G", Image("PadArm")}, 2, "--base 0xFFF0000G: not an address below 4 GiB"},
      {"missing image", {"StrapReader=" + (Inputs.Path / "Missing.efi").string()}, 3, "cannot read"},
      {"no image", {}, 2, "images is required"},
      {"SizeOfImage 0", Arguments("SizeOfImageZero"), 5, "size of image 0x0"},
      {"SizeOfHeaders 0xFFFFFFE0", Arguments("HugeHeaders"), 5, "size of headers 0xFFFFFFE0"},
      {"no sections", Arguments("NoSections"), 5, "cannot be packaged"},
      {"sections out of order", Arguments("OutOfOrder"), 5, "overlaps the headers or the section before it"},
      {"entry outside code", Arguments("EntryOutsideCode"), 7, "entry point RVA 0x220 is not inside an executable"},
      {"debug directory outside the file", Arguments("DebugOutsideFile"), 5, "debug directory 0x230+0x1C lies outside"},
      {"64 KiB alignment", Arguments("WideAlignment"), 5, "cannot be packaged"},
      {"relocation into the section table", Arguments("RelocatesSectionTable"), 7,
       "relocation at RVA 0x140 patches the headers"},
      {"another machine", Arguments("OtherMachine"), 5, "machine 0x8664 is not IA32"},
      {"an application, not a driver", Arguments("OtherSubsystem"), 6,
       "subsystem 10 is not an EFI boot-service driver"},
      {"a TE for the PE32", Arguments("TeGiven"), 5, "cannot be packaged"},
      {"the built TE",
       {"PadArm=" + FirmwareFile("PadArm.te").string()},
       5,
       "cannot be packaged: is a TE image: fwpack takes the linked PE32"},
      // A module name becomes file names in the output directory.
      {"name climbing out",
       {"../victim=" + Image("PadArm"), "--file-guid=../victim=0C1F5A7E-1D2B-4E3C-9A8B-7F6E5D4C3B2A"},
       2,
       "module name \"../victim\" does not start with a letter"},
      {"absolute name",
       {"/tmp/victim=" + Image("PadArm"), "--file-guid=/tmp/victim=0C1F5A7E-1D2B-4E3C-9A8B-7F6E5D4C3B2A"},
       2,
       "does not start with a letter"},
      {"name with a slash", {"Pad/Arm=" + Image("PadArm")}, 2, "other than a letter, digit or underscore"},
      {"stem not a name", {(Inputs.Path / "pad-arm.efi").string()}, 2, "module name \"pad-arm\""},
      {"name at the limit", {std::string(64, 'A') + "=" + Image("PadArm")}, 2, "has no file GUID"},
      {"name with an underscore", {"Pad_Arm=" + Image("PadArm")}, 2, "module Pad_Arm has no file GUID of its own"},
      {"name past the limit", {std::string(65, 'A') + "=" + Image("PadArm")}, 2, "longer than 64 characters"},
      {"control bytes escaped", {"Pad\x1B[2J=" + Image("PadArm")}, 2, "module name \"Pad\\x1B[2J\""},
      {"image path escaped", {"StrapReader=" + (Inputs.Path / "Miss\x1Bing.efi").string()}, 3, "Miss\\x1Bing.efi"},
      // Options that name no module, and bounds.
      {"dependency for no module",
       {Image("PadArm"), "--depex-ppi=Other=0C1F5A7E-1D2B-4E3C-9A8B-7F6E5D4C3B2A"},
       2,
       "--depex-ppi names Other, which is not among the images"},
      {"size at what the readers take", {"--size", "0x100000", Image("PadArm")}, 0, nullptr},
      {"size past what the readers take",
       {"--size", "0x101000", Image("PadArm")},
       2,
       "not a length of at most 0x100000"},
      {"TE virtual base below 0", {"--base", "0", Image("PadArm")}, 15, "virtual base below 0"},
      // Store token numbers: each name once, a number from 1 to 0xFFFFFFFF.
      {"unknown token", {"--token", "board=1", Image("PadArm")}, 2, "--token board=1: unknown token board"},
      {"token twice",
       {"--token", "board-id=1", "--token", "board-id=2", Image("PadArm")},
       2,
       "--token names board-id twice"},
      {"token without a number", {"--token", "pcie-base", Image("PadArm")}, 2, "--token pcie-base: expected NAME=N"},
      {"token not a number", {"--token", "pcie-base=0x1G", Image("PadArm")}, 2, "0x1G is not a number"},
      {"token empty", {"--token", "pcie-base=", Image("PadArm")}, 2, "is not a number"},
      {"token 0, no token",
       {"--token", "segment-table=0", Image("PadArm")},
       2,
       "segment-table=0: 0 is no token number"},
      {"token past 32 bits",
       {"--token", "board-id=0x100000000", Image("PadArm")},
       2,
       "a token number is at most 0xFFFFFFFF"},
      {"token far past 64 bits",
       {"--token", "board-id=99999999999999999999999", Image("PadArm")},
       2,
       "at most 0xFFFFFFFF"},
      {"token at 32 bits", {"--token", "board-id=0xFFFFFFFF", Image("PadArm")}, 0, nullptr},
      {"token for an image without a record",
       {"--token", "board-id=1", "NoRecord=" + (Inputs.Path / "NoRecord.efi").string(),
        "--file-guid=NoRecord=0C1F5A7E-1D2B-4E3C-9A8B-7F6E5D4C3B2A"},
       15,
       "carries no store token record to patch"},
      {"image with two records",
       {"StrapReader=" + (Inputs.Path / "TwoRecords.efi").string()},
       15,
       "holds 2 store token records (at file offsets 0x200 and 0x6E8), not one"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ScratchDirectory Out;
    std::vector<std::string> Arguments = {"-o", Out.Path.string()};
    Arguments.insert(Arguments.end(), C.Arguments.begin(), C.Arguments.end());
    ToolResult Run = RunProgram(FwpackPath(), Arguments);
    EXPECT_EQ(Run.ExitStatus, C.ExitStatus) << Run.Err;
    EXPECT_EQ(Run.Err.find('\x1B'), std::string::npos) << "outside text reaches the terminal raw";
    EXPECT_FALSE(fs::exists(Out.Path.parent_path() / "victim.inf"));
    EXPECT_FALSE(fs::exists("/tmp/victim.inf"));
    if (C.Error == nullptr) continue;  // the accepted edge of a bound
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
  EXPECT_EQ(Run.ExitStatus, 16) << Run.Err;
  std::vector<fs::path> Left;
  for (const fs::directory_entry &Entry : fs::directory_iterator(Out.Path)) Left.push_back(Entry.path().filename());
  EXPECT_EQ(Left, std::vector<fs::path>{"PeiModules.fv"});
  // An output directory that is not there is a named directory missing, not a failed write.
  EXPECT_EQ(RunProgram(FwpackPath(), {"-o", (Out.Path / "Missing").string(), Image("PadArm")}).ExitStatus, 3);

  // An input of the run where an output goes is refused, and stays as it was.
  ScratchDirectory Inputs;
  ByteVector PadArm = ReadFileBytes(Image("PadArm"));
  WriteFileBytes(Inputs.Path / "PadArm.ffs", PadArm);
  Run = RunProgram(FwpackPath(), {"-o", Inputs.Path.string(), "PadArm=" + (Inputs.Path / "PadArm.ffs").string()});
  EXPECT_EQ(Run.ExitStatus, 16) << Run.Err;
  EXPECT_NE(Run.Err.find("PadArm.ffs: the run reads it"), std::string::npos) << Run.Err;
  EXPECT_EQ(ReadFileBytes(Inputs.Path / "PadArm.ffs"), PadArm);
  EXPECT_EQ(std::distance(fs::directory_iterator(Inputs.Path), fs::directory_iterator()), 1);
}

}  // namespace

namespace {

// Renames as the system does, until the fifth: that one fails as a full disk would. Each
// file there is renamed aside first, then its temporary into its place: A aside, A, New,
// B aside, then B fails.
int RenameFailingFifth(int Dir, const char *From, const char *To) {
  static int Calls = 0;
  if (++Calls == 5) {
    errno = ENOSPC;
    return -1;
  }
  return Tools::RenameInFolder(Dir, From, To);
}

TEST(FwpackOutput, ARenameFailingMidwayPutsBackWhatItReplaced) {
  ScratchDirectory Out;
  WriteFileBytes(Out.Path / "A.ffs", {0x01});
  WriteFileBytes(Out.Path / "B.ffs", {0x02});
  std::vector<Tools::OutputFile> Files = {
      {Out.Path / "A.ffs", {0xA1}}, {Out.Path / "New.inf", {0xA2}}, {Out.Path / "B.ffs", {0xA3}}};
  Common::Status Written = Tools::WriteFiles(Files, {}, RenameFailingFifth);
  ASSERT_FALSE(Written);
  EXPECT_EQ(Written.Error.Kind, Common::ErrorKind::CannotWrite);
  const std::string &Error = Written.Error.Message;
  EXPECT_NE(Error.find("cannot replace " + (Out.Path / "B.ffs").string()), std::string::npos) << Error;
  EXPECT_NE(Error.find("(no file is changed)"), std::string::npos) << Error;
  EXPECT_EQ(ReadFileBytes(Out.Path / "A.ffs"), ByteVector{0x01});
  EXPECT_EQ(ReadFileBytes(Out.Path / "B.ffs"), ByteVector{0x02});
  std::vector<fs::path> Left;
  for (const fs::directory_entry &Entry : fs::directory_iterator(Out.Path)) Left.push_back(Entry.path().filename());
  std::sort(Left.begin(), Left.end());
  EXPECT_EQ(Left, (std::vector<fs::path>{"A.ffs", "B.ffs"})) << "no temporary, backup or new file is left";
  // The fourth rename, B's aside, fails: A is put back and nothing else is left.
  static int Calls = 0;
  Calls = 0;
  auto FailingFourth = [](int Dir, const char *From, const char *To) {
    if (++Calls == 4) {
      errno = EPERM;  // as a sticky folder answers for another user's file
      return -1;
    }
    return Tools::RenameInFolder(Dir, From, To);
  };
  Written = Tools::WriteFiles(Files, {}, FailingFourth);
  ASSERT_FALSE(Written);
  EXPECT_NE(Written.Error.Message.find("cannot keep " + (Out.Path / "B.ffs").string() + " while replacing it"),
            std::string::npos)
      << Written.Error.Message;
  EXPECT_NE(Written.Error.Message.find("(no file is changed)"), std::string::npos) << Written.Error.Message;
  EXPECT_EQ(ReadFileBytes(Out.Path / "A.ffs"), ByteVector{0x01});
  Left.clear();
  for (const fs::directory_entry &Entry : fs::directory_iterator(Out.Path)) Left.push_back(Entry.path().filename());
  std::sort(Left.begin(), Left.end());
  EXPECT_EQ(Left, (std::vector<fs::path>{"A.ffs", "B.ffs"}));
  // Replaced together when every rename succeeds, with nothing left beside them.
  EXPECT_TRUE(Tools::WriteFiles(Files));
  EXPECT_EQ(ReadFileBytes(Out.Path / "B.ffs"), ByteVector{0xA3});
  EXPECT_EQ(std::distance(fs::directory_iterator(Out.Path), fs::directory_iterator()), 3);
}

}  // namespace

namespace {

// What fwpack made is read back by kind before anything is replaced: one byte wrong in the
// volume, a firmware file or an expression is found and named.
TEST(FwpackOutput, AFileThatDoesNotReadBackIsNamed) {
  const ByteVector Volume = ReadFileBytes(FirmwareFile("PeiModules.fv"));
  const ByteVector File = ReadFileBytes(FirmwareFile("PadArm.ffs"));
  const ByteVector Depex = ReadFileBytes(FirmwareFile("PadArm.depex"));
  const ByteVector Te = ReadFileBytes(FirmwareFile("PadArm.te"));
  std::vector<Package::OutputFile> Good = {
      {"PadArm.depex", Depex}, {"PadArm.te", Te}, {"PadArm.ffs", File}, {"PeiModules.fv", Volume}};
  // The built-in numbers, which every built image carries.
  const FirmwareFiles::TokenNumbers BuiltIn{0x7D, 0x05, 0x06};
  const std::vector<Package::ModuleNumbers> Modules = {{"StrapReader", BuiltIn}, {"PadArm", BuiltIn}};
  EXPECT_EQ(Package::ReadBackProblem(Good, BuiltVolumeBase, Modules), "");
  struct Case {
    const char *Name;
    size_t Index;
    size_t Offset;  // the byte flipped
    const char *Error;
    uint8_t Flip = 0x01;
  } Cases[] = {
      {"expression without END", 0, 17, "PadArm.depex does not read back"},
      {"TE machine", 1, 2, "PadArm.te does not read back: machine"},
      {"file header checksum", 2, 0x10, "PadArm.ffs does not read back"},
      {"volume header checksum", 3, 0x32, "PeiModules.fv does not read back: volume: header checksum"},
      // State: 0x07 on its own, 0xF8 in the volume; each in the other's form.
      {"file State as in a volume", 2, 0x17, "PadArm.ffs does not read back: State 0xF8 is not 0x07", 0xFF},
      {"volume State as on its own", 3, 0x7F, "at offset 0x68: its state ends the Foundation's file search", 0xFF},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<Package::OutputFile> Files = Good;
    Files[C.Index].Bytes[C.Offset] ^= C.Flip;
    EXPECT_NE(Package::ReadBackProblem(Files, BuiltVolumeBase, Modules).find(C.Error), std::string::npos)
        << Package::ReadBackProblem(Files, BuiltVolumeBase, Modules);
  }
  std::vector<Package::ModuleNumbers> Three = Modules;
  Three.push_back({"Third", BuiltIn});
  EXPECT_NE(Package::ReadBackProblem(Good, BuiltVolumeBase, Three).find("holds 2 PEIMs, not 3"), std::string::npos);
  // Images that do not carry the numbers asked for, each named.
  std::vector<Package::ModuleNumbers> Other = {{"StrapReader", BuiltIn},
                                               {"PadArm", FirmwareFiles::TokenNumbers{0x11, 0x22, 0x33}}};
  EXPECT_NE(Package::ReadBackProblem(Good, BuiltVolumeBase, Other)
                .find("PadArm.te does not read back: the image carries store token numbers 0x7D, 0x05, 0x06, not 0x11, "
                      "0x22, 0x33"),
            std::string::npos)
      << Package::ReadBackProblem(Good, BuiltVolumeBase, Other);
  std::vector<Package::OutputFile> VolumeOnly = {{"PeiModules.fv", Volume}};
  EXPECT_NE(Package::ReadBackProblem(VolumeOnly, BuiltVolumeBase, Other).find("PadArm) at offset 0xA68"),
            std::string::npos)
      << Package::ReadBackProblem(VolumeOnly, BuiltVolumeBase, Other);

  // The firmware file as a driver's (type 0x07 for 0x06, its header checksum one less):
  // well formed, but no PEIM.
  std::vector<Package::OutputFile> Files = Good;
  Files[2].Bytes[0x12] += 1;
  Files[2].Bytes[0x10] -= 1;
  EXPECT_NE(Package::ReadBackProblem(Files, BuiltVolumeBase, Modules)
                .find("PadArm.ffs does not read back: is not a PEIM file"),
            std::string::npos)
      << Package::ReadBackProblem(Files, BuiltVolumeBase, Modules);
  // A PEIM in the volume whose TE entry point lies past its code: a volume the walk takes,
  // with an image the simulator would not run.
  Files = Good;
  ByteVector &Packed = Files[3].Bytes;
  const uint8_t Signature[] = {'V', 'Z'};
  size_t TeAt = std::search(Packed.begin(), Packed.end(), std::begin(Signature), std::end(Signature)) - Packed.begin();
  ASSERT_LT(TeAt, Packed.size());
  uint8_t Before = Packed[TeAt + 8 + 1];
  Packed[TeAt + 8 + 1] ^= 0x10;                                                // the entry point RVA, 0x1000 further
  Packed[0x68 + 0x11] -= static_cast<uint8_t>(Packed[TeAt + 8 + 1] - Before);  // StrapReader's data checksum
  EXPECT_NE(Package::ReadBackProblem(Files, BuiltVolumeBase, Modules).find("is not inside an executable section"),
            std::string::npos)
      << Package::ReadBackProblem(Files, BuiltVolumeBase, Modules);
}

}  // namespace

namespace {

// Every file is read back by the form its name gives it, the text forms too; a name no
// form gives is refused rather than passed unread.
TEST(FwpackOutput, EveryFileIsReadBackByItsForm) {
  const FirmwareFiles::TokenNumbers BuiltIn{0x7D, 0x05, 0x06};
  const std::vector<Package::ModuleNumbers> Modules = {{"StrapReader", BuiltIn}, {"PadArm", BuiltIn}};
  const ByteVector Inf = ReadFileBytes(FirmwareFile("PadArm.inf"));
  const ByteVector Dec = ReadFileBytes(FirmwareFile("BoardStrapPkg.dec"));
  const ByteVector Pe32 = ReadFileBytes(FirmwareFile("PadArm.efi"));
  std::vector<Package::OutputFile> Good = {{"PadArm.inf", Inf}, {"BoardStrapPkg.dec", Dec}, {"PadArm.efi", Pe32}};
  EXPECT_EQ(Package::ReadBackProblem(Good, BuiltVolumeBase, Modules), "");
  ByteVector WithNul = Inf;
  WithNul[20] = 0x00;
  ByteVector Unended = Dec;
  Unended.pop_back();
  ByteVector OtherMachine = Pe32;
  OtherMachine[Read32(Pe32, 0x3C) + 4] ^=
      0x01;  // the file header's Machine, 4 bytes after the signature e_lfanew gives
  struct Case {
    const char *Name;
    Package::OutputFile File;
    const char *Error;
  } Cases[] = {
      {"a NUL in a description",
       {"PadArm.inf", WithNul},
       "PadArm.inf does not read back: byte 0x00 at offset 0x14 is not printable ASCII"},
      {"a package file's last line unended",
       {"BoardStrapPkg.dec", Unended},
       "BoardStrapPkg.dec does not read back: its last line"},
      {"the delivered PE32 of another machine", {"PadArm.efi", OtherMachine}, "PadArm.efi does not read back: machine"},
      {"a name no form gives",
       {"PadArm.bin", Pe32},
       "PadArm.bin does not read back: fwpack writes no file of that name"},
      {"a module's form for a module not packaged",
       {"Other.te", Pe32},
       "Other.te does not read back: fwpack writes no file"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<Package::OutputFile> Files = Good;
    Files.push_back(C.File);
    EXPECT_NE(Package::ReadBackProblem(Files, BuiltVolumeBase, Modules).find(C.Error), std::string::npos)
        << Package::ReadBackProblem(Files, BuiltVolumeBase, Modules);
  }
}

}  // namespace
