// fwpack's store token numbers: the descriptions' [PatchPcd.IA32] lines and the package
// they name, and the numbers patched where the lines say, in every file made from an
// image. Offsets and values are checked with the tests' own PE reading (Tests/Oracles),
// the texts and numbers are literals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "ExecutableImage.h"
#include "PackagedFiles.h"
#include "PeOracle.h"
#include "ProcessRunner.h"

namespace {

using namespace PackagingTests;
namespace fs = std::filesystem;

std::string Text(const fs::path &Path) {
  ByteVector Bytes = ReadFileBytes(Path);
  return std::string(Bytes.begin(), Bytes.end());
}

uint32_t Little32(const ByteVector &Bytes, size_t Offset) {
  return Bytes.at(Offset) | Bytes.at(Offset + 1) << 8 | Bytes.at(Offset + 2) << 16 |
         uint32_t{Bytes.at(Offset + 3)} << 24;
}

// The lines of one section of a description, trimmed, comments left out.
std::vector<std::string> SectionLines(const std::string &Inf, const std::string &Section) {
  std::vector<std::string> Lines;
  std::istringstream In(Inf);
  bool Inside = false;
  for (std::string Line; std::getline(In, Line);) {
    std::string Trimmed = Line.substr(std::min(Line.find_first_not_of(' '), Line.size()));
    if (!Trimmed.empty() && Trimmed[0] == '[') {
      Inside = Trimmed == Section;
    } else if (Inside && !Trimmed.empty() && Trimmed[0] != '#') {
      Lines.push_back(Trimmed);
    }
  }
  return Lines;
}

struct PatchLine {
  std::string Pcd;
  uint32_t Value;
  uint32_t Offset;
};

std::vector<PatchLine> PatchLines(const std::string &Inf) {
  std::vector<PatchLine> Lines;
  for (const std::string &Line : SectionLines(Inf, "[PatchPcd.IA32]")) {
    size_t First = Line.find('|'), Second = Line.find('|', First + 1);
    Lines.push_back({Line.substr(0, First),
                     static_cast<uint32_t>(std::stoul(Line.substr(First + 1, Second - First - 1), nullptr, 0)),
                     static_cast<uint32_t>(std::stoul(Line.substr(Second + 1), nullptr, 0))});
  }
  return Lines;
}

// Where the PE32 file offset Offset lies in the TE made from it, by the oracle's reading.
size_t TeOffset(const ByteVector &Te, uint32_t Offset) {
  Oracle::PeFacts Facts;
  EXPECT_EQ(Oracle::ReadPe(Te, Facts), "");
  EXPECT_TRUE(Facts.Te);
  return Offset - Facts.Stripped + 40;
}

// The record's signature, the independent copy: "$TOKNUM$".
const ByteVector Signature = {'$', 'T', 'O', 'K', 'N', 'U', 'M', '$'};

struct ModuleCase {
  const char *Name;
  // The lines with the built-in numbers, and with board-id=0x11, pcie-base=34 and
  // segment-table=0x33: value and offset.
  std::vector<std::string> Defaults;
  std::vector<std::string> Patched;
};

const ModuleCase Modules[] = {
    {"StrapReader",
     {"gBoardStrapTokenSpaceGuid.PcdBoardIdToken|0x7D|0x6F0",
      "gBoardStrapTokenSpaceGuid.PcdSegmentTableToken|0x06|0x6F8",
      "gBoardStrapTokenSpaceGuid.PcdPcieBaseToken|0x05|0x6F4"},
     {"gBoardStrapTokenSpaceGuid.PcdBoardIdToken|0x11|0x6F0",
      "gBoardStrapTokenSpaceGuid.PcdSegmentTableToken|0x33|0x6F8",
      "gBoardStrapTokenSpaceGuid.PcdPcieBaseToken|0x22|0x6F4"}},
    // PadArm never reads the board identifier: its description lists the two it uses.
    {"PadArm",
     {"gBoardStrapTokenSpaceGuid.PcdSegmentTableToken|0x06|0x39C",
      "gBoardStrapTokenSpaceGuid.PcdPcieBaseToken|0x05|0x398"},
     {"gBoardStrapTokenSpaceGuid.PcdSegmentTableToken|0x33|0x39C",
      "gBoardStrapTokenSpaceGuid.PcdPcieBaseToken|0x22|0x398"}},
};

TEST(FwpackTokens, TheDescriptionsListTheNumbersTheImagesCarryWhereTheyLie) {
  ScratchDirectory Out;
  ToolResult Run =
      RunProgram(FwpackPath(),
                 {"-o", Out.Path.string(), "--token", "board-id=0x11", "--token", "pcie-base=34", "--token",
                  "segment-table=0x33", FirmwareFile("StrapReader.efi").string(), FirmwareFile("PadArm.efi").string()});
  ASSERT_EQ(Run.ExitStatus, 0) << Run.Err;
  for (const ModuleCase &Module : Modules) {
    SCOPED_TRACE(Module.Name);
    std::string Name = Module.Name;
    std::string BuiltInf = Text(FirmwareFile(Name + ".inf"));
    std::string PatchedInf = Text(Out.Path / (Name + ".inf"));
    for (const std::string *Inf : {&BuiltInf, &PatchedInf}) {
      EXPECT_EQ(SectionLines(*Inf, "[Packages]"),
                (std::vector<std::string>{"MdePkg/MdePkg.dec", "BoardStrapPkg/BoardStrapPkg.dec"}));
    }
    EXPECT_EQ(SectionLines(BuiltInf, "[PatchPcd.IA32]"), Module.Defaults);
    EXPECT_EQ(SectionLines(PatchedInf, "[PatchPcd.IA32]"), Module.Patched);

    // Each number at its offset, in read-only data of the image, the record's signature
    // before it; the patched file differs from the built one in those bytes alone.
    ByteVector Built = ReadFileBytes(FirmwareFile(Name + ".efi"));
    ByteVector Patched = ReadFileBytes(Out.Path / (Name + ".efi"));
    Oracle::PeFacts Facts;
    ASSERT_EQ(Oracle::ReadPe(Patched, Facts), "");
    ASSERT_EQ(Built.size(), Patched.size());
    std::vector<bool> Stated(Patched.size(), false);
    std::vector<PatchLine> BuiltLines = PatchLines(BuiltInf);
    std::vector<PatchLine> Lines = PatchLines(PatchedInf);
    ASSERT_EQ(BuiltLines.size(), Lines.size());
    for (size_t I = 0; I < Lines.size(); ++I) {
      const PatchLine &Line = Lines[I];
      SCOPED_TRACE(Line.Pcd);
      EXPECT_EQ(Line.Offset % 4, 0u);
      EXPECT_EQ(BuiltLines[I].Offset, Line.Offset);
      EXPECT_EQ(Little32(Built, Line.Offset), BuiltLines[I].Value);
      EXPECT_EQ(Little32(Patched, Line.Offset), Line.Value);
      const Oracle::PeSection *Holder = nullptr;
      for (const Oracle::PeSection &Section : Facts.Sections) {
        if (Line.Offset >= Section.RawOffset && Line.Offset + 4 <= Section.RawOffset + Section.RawSize)
          Holder = &Section;
      }
      ASSERT_NE(Holder, nullptr);
      EXPECT_EQ(Holder->Flags & 0x80000000u, 0u) << Holder->Name << " is writable";
      for (int B = 0; B < 4; ++B) Stated[Line.Offset + B] = true;
    }
    uint32_t Record =
        Lines.back().Offset - 12;  // the PCIe base, last of both lists, follows the signature and the board id
    EXPECT_EQ(ByteVector(Patched.begin() + Record, Patched.begin() + Record + 8), Signature);
    // PadArm's record holds the board identifier's number too, which it never reads: as
    // a platform build patches only the lines a description gives, it keeps 0x7D.
    EXPECT_EQ(Little32(Patched, Record + 8), Name == "StrapReader" ? 0x11u : 0x7Du);
    for (size_t At = 0; At < Patched.size(); ++At) {
      if (!Stated[At]) EXPECT_EQ(Patched[At], Built[At]) << "byte " << At << " changed";
    }

    // The TE is the patched image's: the built TE (the platform build's own conversion of
    // the built PE32) with the numbers where the PE32 offsets land in it, nothing else.
    ByteVector Te = ReadFileBytes(Out.Path / (Name + ".te"));
    ByteVector BuiltTe = ReadFileBytes(FirmwareFile(Name + ".te"));
    ASSERT_EQ(Te.size(), BuiltTe.size());
    std::vector<bool> InTe(Te.size(), false);
    for (const PatchLine &Line : Lines) {
      size_t At = TeOffset(Te, Line.Offset);
      EXPECT_EQ(Little32(Te, At), Line.Value) << Line.Pcd;
      for (int B = 0; B < 4; ++B) InTe[At + B] = true;
    }
    for (size_t At = 0; At < Te.size(); ++At) {
      if (!InTe[At]) EXPECT_EQ(Te[At], BuiltTe[At]) << "TE byte " << At << " changed";
    }
  }
  // The records in the volume and in each firmware file, in volume order: the numbers
  // each module uses patched, PadArm's board identifier left at 0x7D.
  const ByteVector StrapReaderNumbers = {0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x33, 0, 0, 0};
  const ByteVector PadArmNumbers = {0x7D, 0, 0, 0, 0x22, 0, 0, 0, 0x33, 0, 0, 0};
  const std::pair<const char *, std::vector<ByteVector>> Files[] = {
      {"PeiModules.fv", {StrapReaderNumbers, PadArmNumbers}},
      {"StrapReader.ffs", {StrapReaderNumbers}},
      {"PadArm.ffs", {PadArmNumbers}}};
  for (const auto &[File, Expected] : Files) {
    SCOPED_TRACE(File);
    ByteVector Bytes = ReadFileBytes(Out.Path / File);
    std::vector<ByteVector> Carried;
    for (auto At = std::search(Bytes.begin(), Bytes.end(), Signature.begin(), Signature.end()); At != Bytes.end();
         At = std::search(At + 1, Bytes.end(), Signature.begin(), Signature.end())) {
      Carried.emplace_back(At + 8, At + 20);
    }
    EXPECT_EQ(Carried, Expected);
  }
}

// Numbers are any UINT32 a platform gives, even ones whose bytes spell the record's
// signature ("$TOK", "NUM$"): the record's own numbers are never taken for a second record.
TEST(FwpackTokens, NumbersThatSpellTheSignatureStayTheRecordsNumbers) {
  ScratchDirectory Out;
  ToolResult Run =
      RunProgram(FwpackPath(), {"-o", Out.Path.string(), "--token", "board-id=0x4B4F5424", "--token",
                                "pcie-base=0x244D554E", "--token", "segment-table=0x4B4F5424",
                                FirmwareFile("StrapReader.efi").string(), FirmwareFile("PadArm.efi").string()});
  ASSERT_EQ(Run.ExitStatus, 0) << Run.Err;
  std::vector<PatchLine> Lines = PatchLines(Text(Out.Path / "StrapReader.inf"));
  ASSERT_EQ(Lines.size(), 3u);
  EXPECT_EQ(Lines[0].Value, 0x4B4F5424u);
  EXPECT_EQ(Lines[1].Value, 0x4B4F5424u);
  EXPECT_EQ(Lines[2].Value, 0x244D554Eu);
  // The TE a platform's Foundation runs reads back as one record with those numbers.
  auto Te = FirmwareFiles::ReadImage(ReadFileBytes(Out.Path / "StrapReader.te"));
  ASSERT_TRUE(Te);
  auto Record = FirmwareFiles::ReadTokenRecord(*Te);
  ASSERT_TRUE(Record) << Record.Error.Message;
  ASSERT_TRUE(*Record);
  EXPECT_EQ((*Record)->Numbers.BoardId, 0x4B4F5424u);
  EXPECT_EQ((*Record)->Numbers.PcieBase, 0x244D554Eu);
}

// The package a description names: the token space and the three numbers, as a platform
// build reads it. The GUIDs were chosen once and never change.
TEST(FwpackTokens, ThePackageDeclaresTheTokenSpaceAndTheThreeNumbers) {
  EXPECT_EQ(Text(FirmwareFile("BoardStrapPkg.dec")),
            "## @file\n"
            "#  BoardStrapPkg: the configuration-store token numbers that the prebuilt\n"
            "#  modules StrapReader and PadArm carry, patchable in each module's PE32 image.\n"
            "#  Dynamic token numbers are assigned by each platform's build; a platform gives\n"
            "#  the numbers its store database uses in its DSC's [PcdsPatchableInModule].\n"
            "##\n"
            "\n"
            "[Defines]\n"
            "  DEC_SPECIFICATION = 0x00010005\n"
            "  PACKAGE_NAME      = BoardStrapPkg\n"
            "  PACKAGE_GUID      = 44CE136A-534F-4600-981F-0D412EB2664A\n"
            "  PACKAGE_VERSION   = 1.0\n"
            "\n"
            "[Guids]\n"
            "  gBoardStrapTokenSpaceGuid = { 0xEA82EC3C, 0x4711, 0x47D3, { 0xBB, 0xC3, 0x9C, 0xEE, 0x7C, 0x37, 0x79, "
            "0x4E }}\n"
            "\n"
            "[PcdsPatchableInModule]\n"
            "  ## The token number the platform's store database gives the board identifier (UINT8).\n"
            "  gBoardStrapTokenSpaceGuid.PcdBoardIdToken|0x7D|UINT32|0x00000001\n"
            "  ## The token number the platform's store database gives the PCI Express configuration base (UINT64).\n"
            "  gBoardStrapTokenSpaceGuid.PcdPcieBaseToken|0x05|UINT32|0x00000002\n"
            "  ## The token number the platform's store database gives the platform segment table (VOID*).\n"
            "  gBoardStrapTokenSpaceGuid.PcdSegmentTableToken|0x06|UINT32|0x00000003\n");
}

}  // namespace
