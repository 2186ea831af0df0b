// boardsim on a firmware volume: the PEI Foundation's dispatch of the built volume gives
// the same board and bus as the two images; a module whose dependency never holds is
// reported, not run; a corrupt volume is refused before anything runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "JsonSchema.h"
#include "ToolRunner.h"
#include "Volume.h"

namespace {

using nlohmann::json;

std::string Volume() { return PEI_VOLUME_PATH; }

// A volume fwpack builds from the built images with Extra arguments, in the scratch
// directory Name.
std::string PackVolume(const std::string &Name, const std::vector<std::string> &Extra) {
  std::filesystem::path Out = std::filesystem::path(ScratchDirectory()) / Name;
  std::filesystem::create_directories(Out);
  std::vector<std::string> Arguments = {"-o", Out.string()};
  Arguments.insert(Arguments.end(), Extra.begin(), Extra.end());
  ToolResult Run = RunTool(FWPACK_PATH, Arguments);
  EXPECT_EQ(Run.ExitStatus, 0) << Run.Err;
  return (Out / "PeiModules.fv").string();
}

json RunJson(const std::vector<std::string> &Arguments, int ExpectedStatus = 0) {
  std::vector<std::string> All = {"--json"};
  All.insert(All.end(), Arguments.begin(), Arguments.end());
  ToolResult Run = RunBoardsim(All);
  EXPECT_EQ(Run.ExitStatus, ExpectedStatus) << Run.Err;
  return json::parse(Run.Out);
}

TEST(BoardsimVolume, DispatchesBothModulesWithTheImagesTrafficAndNamesThem) {
  json Images = RunJson({StrapReaderPath(), PadArmPath()});
  for (const std::string &Path : {Volume(), PackVolume("pe32", {"--pe32", StrapReaderPath(), PadArmPath()})}) {
    SCOPED_TRACE(Path);
    json Modules = RunJson({Path});
    ASSERT_EQ(Modules["images"].size(), 2u);
    EXPECT_EQ(Modules["storeAfter"], Images["storeAfter"]);
    EXPECT_EQ(Modules["storeAfter"]["boardId"], 0x25);
    EXPECT_TRUE(Modules.at("notDispatched").empty());  // always present, empty when every module ran
    EXPECT_TRUE(Modules.at("searchEnded").is_null());  // always present, null when the search reached the end
    const char *Guids[] = {"94BCFDBD-15B6-4DD8-ABA2-539FD2570D69", "7630C78D-F0DC-4A17-A82B-C5AE9E6DA1D2"};
    for (size_t I = 0; I < 2; ++I) {
      const json &Module = Modules["images"][I];
      EXPECT_EQ(Module["name"], I == 0 ? "StrapReader" : "PadArm");
      EXPECT_EQ(Module["fileGuid"], Guids[I]);
      EXPECT_EQ(Module["depex"], "PUSH 06E81C58-4AD7-44BC-8390-F10265F72480 END");
      EXPECT_EQ(Module["pass"], 1);
      EXPECT_EQ(Module["statusName"], "EFI_SUCCESS");
      // Every physical access and store call, in order, as the image run gave them.
      EXPECT_EQ(Module["events"], Images["images"][I]["events"]);
      EXPECT_EQ(Module["imageInstructions"], Images["images"][I]["imageInstructions"]);
    }
  }
}

// A volume built for another base lies there: its images say where, so no
// --flash-address is needed, and the one that names that base is accepted.
TEST(BoardsimVolume, AVolumeLiesWhereItsImagesSayItWasBuiltToLie) {
  std::string Path = PackVolume("lower", {"--base", "0xFFE00000", StrapReaderPath(), PadArmPath()});
  json Default = RunJson({Volume()});
  for (const std::vector<std::string> &Arguments :
       {std::vector<std::string>{Path}, std::vector<std::string>{"--flash-address", "0xFFE00000", Path}}) {
    json Run = RunJson(Arguments);
    ASSERT_EQ(Run["images"].size(), 2u);
    // 1 MiB below where the default volume's StrapReader lies.
    EXPECT_EQ(Run["images"][0]["flashAddress"], Default["images"][0]["flashAddress"].get<uint64_t>() - 0x100000);
    EXPECT_EQ(Run["storeAfter"]["boardId"], 0x25);
  }
}

// A volume inside a volume file is searched too: the modules of a volume built for
// 0xFFE01000, in a volume file whose RAW pad puts it there in a volume at 0xFFE00000 (its
// images say so), run in place where they lie and give the bus and the store what the
// built volume gives. Where the search in the volume inside ends early, the volume file
// is listed as not dispatched from, with why.
TEST(BoardsimVolume, TheModulesOfAVolumeInsideAVolumeFileRunWhereTheyLie) {
  using namespace FirmwareFiles;
  std::string Inner = ReadBytes(PackVolume("inner", {"--base", "0xFFE01000", StrapReaderPath(), PadArmPath()}));
  auto OuterWith = [](const std::string &Bytes) {
    // The file at 0x48, its data at 0x60: RAW pad, then the volume section's data at 0x1000.
    ByteVector Data = BuildSection(SectionRaw, ByteVector(0x1000 - 0x60 - 2 * SectionHeaderSize, 0));
    ByteVector Section = BuildSection(SectionVolumeImage, ByteVector(Bytes.begin(), Bytes.end()));
    Data.insert(Data.end(), Section.begin(), Section.end());
    FirmwareFiles::Result<ByteVector> Outer =
        WrapFiles({BuildFile(GuidFromText("0B0B0B0B-2222-3333-4444-555555555555"), FileTypeVolumeImage, 0, Data)},
                  VolumeOptions{0xFFE00000, std::nullopt});
    EXPECT_TRUE(Outer) << Outer.Error.Message;
    return Outer ? std::string(Outer->begin(), Outer->end()) : std::string();
  };
  json Built = RunJson({Volume()});
  json Run = RunJson({ScratchFile("Outer.fv", OuterWith(Inner))});
  ASSERT_EQ(Run["images"].size(), 2u);
  for (size_t I = 0; I < 2; ++I) {
    EXPECT_EQ(Run["images"][I]["name"], Built["images"][I]["name"]);
    EXPECT_EQ(Run["images"][I]["events"], Built["images"][I]["events"]);
    EXPECT_EQ(Run["images"][I]["flashAddress"], Built["images"][I]["flashAddress"].get<uint64_t>() - 0x100000 + 0x1000);
  }
  EXPECT_EQ(Run["storeAfter"], Built["storeAfter"]);
  EXPECT_TRUE(Run["notDispatched"].empty());

  Inner[0x68 + 0x17] = 0x07;  // StrapReader's State as a file generator writes it: 0xF8 undone
  json Ended = RunJson({ScratchFile("OuterEnded.fv", OuterWith(Inner))});
  EXPECT_TRUE(Ended["images"].empty());
  ASSERT_EQ(Ended["notDispatched"].size(), 1u);
  EXPECT_EQ(Ended["notDispatched"][0]["fileGuid"], "0B0B0B0B-2222-3333-4444-555555555555");
  EXPECT_EQ(Ended["notDispatched"][0]["reason"],
            "in the volume inside, the file at offset 0x68 (94BCFDBD-15B6-4DD8-ABA2-539FD2570D69, StrapReader) has "
            "state 0x07 as stored, which ends the Foundation's file search there: no file from it on is seen");
}

// A volume fwpack patched to other store token numbers: the board's store answers at the
// numbers each image carries, the modules make the default volume's accesses and calls
// with only the numbers changed, and every report says which numbers each image uses.
TEST(BoardsimVolume, APatchedVolumeIsServedAtItsImagesNumbersAndTheReportSaysThem) {
  std::string Patched = PackVolume("patched", {"--token", "board-id=0x11", "--token", "pcie-base=0x22", "--token",
                                               "segment-table=0x33", StrapReaderPath(), PadArmPath()});
  json Default = RunJson({Volume()});
  json Run = RunJson({Patched});
  static const json Schema = json::parse(std::ifstream(SourcePath("schemas/reports.schema.json")));
  EXPECT_THAT(SchemaProblems(Schema, Run), ::testing::IsEmpty());
  EXPECT_EQ(Run["storeAfter"]["boardId"], 0x25);
  ASSERT_EQ(Run["images"].size(), 2u);
  // Each store call's number by its call: the default image's and the patched one's.
  const std::map<std::string, std::pair<int, int>> Numbers = {
      {"Get8", {0x7D, 0x11}}, {"Set8", {0x7D, 0x11}}, {"Get64", {0x05, 0x22}}, {"GetPtr", {0x06, 0x33}}};
  const std::map<std::string, std::string> Meanings = {
      {"Get8", "board id"}, {"Set8", "board id"}, {"Get64", "PCIe base"}, {"GetPtr", "segment table"}};
  for (size_t I = 0; I < 2; ++I) {
    const json &Image = Run["images"][I];
    SCOPED_TRACE(Image["name"].get<std::string>());
    // PadArm does not use the board identifier: fwpack, as a platform build, leaves its number.
    EXPECT_EQ(
        Image["storeTokens"],
        json({{"boardId", I == 0 ? 0x11 : 0x7D}, {"pcieBase", 0x22}, {"segmentTable", 0x33}, {"fromRecord", true}}));
    EXPECT_EQ(Default["images"][I]["storeTokens"],
              json({{"boardId", 0x7D}, {"pcieBase", 0x05}, {"segmentTable", 0x06}, {"fromRecord", true}}));
    EXPECT_TRUE(Image["unmodelled"].empty());
    const json &Events = Image["events"], &DefaultEvents = Default["images"][I]["events"];
    ASSERT_EQ(Events.size(), DefaultEvents.size());
    for (size_t E = 0; E < Events.size(); ++E) {
      const json &Event = Events[E], &Was = DefaultEvents[E];
      if (Event["type"] == "access" || Event["op"] == "LocatePpi") {
        EXPECT_EQ(Event, Was);
        continue;
      }
      const std::string Op = Event["op"];
      EXPECT_EQ(Was["token"], Numbers.at(Op).first) << Was;
      EXPECT_EQ(Event["token"], Numbers.at(Op).second) << Event;
      EXPECT_EQ(Event["meaning"], Meanings.at(Op));
      EXPECT_EQ(Event["value"], Was["value"]);
    }
  }
  ToolResult Text = RunBoardsim({Patched});
  EXPECT_EQ(Text.ExitStatus, 0) << Text.Err;
  // The board identifier's number differs between the two images (PadArm's is left at
  // 0x7D): the store's lines name it without one.
  for (const char *Line : {"store at the start: board id 0x00, PCIe base (token 0x22) 0x0, segment table (token 0x33)",
                           "  store tokens: board id 0x11, PCIe base 0x22, segment table 0x33 (the image's record)\n",
                           "  store  LocatePpi, Get8(0x11) -> 0x00  (board id)\n",
                           "  store  LocatePpi, Set8(0x11, 0x25) -> EFI_SUCCESS  (board id)\n"}) {
    EXPECT_NE(Text.Out.find(Line), std::string::npos) << Line;
  }
}

TEST(BoardsimVolume, AModuleWhoseDependencyNeverHoldsIsReportedNotDispatched) {
  // A copy of PadArm that waits for a PPI nobody installs, placed first.
  std::string Path = PackVolume("never", {"Waiting=" + PadArmPath(), StrapReaderPath(), PadArmPath(),
                                          "--file-guid=Waiting=0C1F5A7E-1D2B-4E3C-9A8B-7F6E5D4C3B2A",
                                          "--depex-ppi=Waiting=11111111-2222-3333-4444-555555555555"});
  json Run = RunJson({Path});
  ASSERT_EQ(Run["images"].size(), 2u);
  EXPECT_EQ(Run["images"][0]["name"], "StrapReader");
  EXPECT_EQ(Run["images"][1]["name"], "PadArm");
  ASSERT_EQ(Run["notDispatched"].size(), 1u);
  EXPECT_EQ(Run["notDispatched"][0]["name"], "Waiting");
  EXPECT_EQ(Run["notDispatched"][0]["fileGuid"], "0C1F5A7E-1D2B-4E3C-9A8B-7F6E5D4C3B2A");
  EXPECT_EQ(Run["notDispatched"][0]["depex"], "PUSH 11111111-2222-3333-4444-555555555555 END");
  EXPECT_EQ(Run["notDispatched"][0]["reason"],
            "its dependency PUSH 11111111-2222-3333-4444-555555555555 END never held (this board installs only the "
            "configuration-store PPI)");
  ToolResult Text = RunBoardsim({"--quiet", Path});
  EXPECT_NE(Text.Out.find("not dispatched: Waiting (0C1F5A7E-1D2B-4E3C-9A8B-7F6E5D4C3B2A)"), std::string::npos)
      << Text.Out;
}

// State 0x07 in the volume (a file generator's form, not inverted for erase polarity)
// reads 0xF8: its highest bit 0x80 ends the Foundation's file search at that file. The
// modules before it run; the run then fails as a bad volume and names the file.
TEST(BoardsimVolume, AFileWhoseStateEndsTheSearchStopsTheDispatchThereAndSaysWhy) {
  struct Case {
    const char *Name;
    size_t File;  // the file's offset in the built volume
    const char *FileText;
    std::vector<std::string> Ran;
    const char *Guid;
  } Cases[] = {
      {"StrapReader", 0x68, "0x68", {}, "94BCFDBD-15B6-4DD8-ABA2-539FD2570D69"},
      {"PadArm", 0xA68, "0xA68", {"StrapReader"}, "7630C78D-F0DC-4A17-A82B-C5AE9E6DA1D2"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Bytes = ReadBytes(Volume());
    ASSERT_EQ(static_cast<uint8_t>(Bytes[C.File + 0x17]), 0xF8);
    Bytes[C.File + 0x17] = 0x07;
    std::string Path = ScratchFile(std::string("Ends") + C.Name + ".fv", Bytes);
    json Run = RunJson({Path}, 11);
    std::vector<std::string> Ran;
    for (const json &Image : Run["images"]) Ran.push_back(Image["name"]);
    EXPECT_EQ(Ran, C.Ran);
    EXPECT_TRUE(Run["notDispatched"].empty());
    const json &End = Run["searchEnded"];
    EXPECT_EQ(End["fileGuid"], C.Guid);
    EXPECT_EQ(End["name"], C.Name);
    EXPECT_EQ(End["offset"], C.File);
    EXPECT_EQ(End["storedState"], 0x07);
    EXPECT_EQ(End["state"], 0xF8);
    EXPECT_EQ(Run["error"]["exitCode"], 11);
    EXPECT_NE(Run["error"]["message"].get<std::string>().find("ends the Foundation's file search"), std::string::npos);
    ToolResult Text = RunBoardsim({"--quiet", Path});
    EXPECT_EQ(Text.ExitStatus, 11);
    std::string Said = std::string("file search ended: the file at offset ") + C.FileText + " (" + C.Guid + ", " +
                       C.Name +
                       ") has state 0x07 as stored (0xF8 with erase polarity undone: highest bit 0x80), which ends the "
                       "Foundation's file search: no file from it on is seen";
    EXPECT_NE(Text.Out.find(Said), std::string::npos) << Text.Out;
  }
}

// Files the PEI Foundation passes over that a reader may look for are listed with why, not
// skipped in silence: a DXE driver (type 0x07), and a PEIM whose image lies in a
// GUID-defined section that needs processing (attributes 0x0001, a GUID nothing here
// extracts).
TEST(BoardsimVolume, FilesThatAreNotDispatchedAreListedWithWhy) {
  using namespace FirmwareFiles;
  ByteVector Raw = BuildSection(SectionRaw, ByteVector(4, 0));
  ByteVector Guided(0x14, 0);  // GUID 0, data offset 0x18, attributes PROCESSING_REQUIRED
  Guided[0x10] = 0x18;
  Guided[0x12] = 0x01;
  Guided.insert(Guided.end(), Raw.begin(), Raw.end());
  FirmwareFiles::Result<ByteVector> Volume =
      WrapFiles({BuildFile(GuidFromText("11111111-2222-3333-4444-555555555555"), 0x07, 0, Raw),
                 BuildFile(GuidFromText("66666666-7777-8888-9999-AAAAAAAAAAAA"), 0x06, 0,
                           BuildSection(SectionGuidDefined, Guided))},
                VolumeOptions{});
  ASSERT_TRUE(Volume) << Volume.Error.Message;
  std::string Path = ScratchFile("Others.fv", std::string(Volume->begin(), Volume->end()));
  json Run = RunJson({Path});
  EXPECT_TRUE(Run["images"].empty());
  ASSERT_EQ(Run["notDispatched"].size(), 2u);
  EXPECT_EQ(Run["notDispatched"][0]["fileGuid"], "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(Run["notDispatched"][0]["reason"], "a DXE driver (type 0x07): the PEI Foundation passes over it");
  EXPECT_EQ(Run["notDispatched"][1]["reason"],
            "its image lies in a GUID-defined section that needs processing, which is not extracted here");
  ToolResult Text = RunBoardsim({"--quiet", Path});
  EXPECT_NE(
      Text.Out.find("not dispatched: 66666666-7777-8888-9999-AAAAAAAAAAAA (66666666-7777-8888-9999-AAAAAAAAAAAA): "
                    "its image lies in a GUID-defined section"),
      std::string::npos)
      << Text.Out;
}

// The DOS header's reserved bytes at 0x28 may hold anything, "_FVH" too: the MZ signature
// says it is an image.
TEST(BoardsimVolume, AnImageHoldingTheVolumeSignatureIsStillAnImage) {
  std::string Bytes = ReadBytes(StrapReaderPath());
  Bytes.replace(0x28, 4, "_FVH");
  json Run = RunJson({ScratchFile("Signed.efi", Bytes)});
  ASSERT_EQ(Run["images"].size(), 1u);
  EXPECT_EQ(Run["images"][0]["name"], "Signed.efi");
  EXPECT_EQ(Run["storeAfter"]["boardId"], 0x25);
}

TEST(BoardsimVolume, ABrokenVolumeIsRefusedNamingTheFileAndTheCheck) {
  std::string Bytes = ReadBytes(Volume());
  Bytes[0x68 + 0x10] ^= 0x01;  // StrapReader's file header checksum (its file starts at 0x68)
  std::string Broken = ScratchFile("Broken.fv", Bytes);
  struct Case {
    const char *Name;
    std::vector<std::string> Arguments;
    int Status;
    const char *Error;
  } Cases[] = {
      {"not where it was built to lie",
       {"--flash-address", "0xFFE00000", Volume()},
       11,
       "was built to lie at 0xFFF00000 (its images are rebased to run there), not at the --flash-address 0xFFE00000 "
       "given: drop --flash-address, or build the volume for 0xFFE00000 with fwpack --base 0xFFE00000"},
      {"volume with an image", {Volume(), PadArmPath()}, 2, "dispatched alone"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ToolResult Run = RunBoardsim(C.Arguments);
    EXPECT_EQ(Run.ExitStatus, C.Status);
    EXPECT_EQ(Run.Out, "");
    EXPECT_NE(Run.Err.find(C.Error), std::string::npos) << Run.Err;
  }
  // A data-valid file whose header checksum fails ends the Foundation's search there, as
  // a State that ends it does: nothing runs, and the run fails naming the file.
  ToolResult Ended = RunBoardsim({"--quiet", Broken});
  EXPECT_EQ(Ended.ExitStatus, 11);
  EXPECT_NE(Ended.Out.find("file search ended: the file at offset 0x68 (94BCFDBD-15B6-4DD8-ABA2-539FD2570D69, "
                           "StrapReader) is data valid but its header checksum 0x26 is invalid, which ends the "
                           "Foundation's file search"),
            std::string::npos)
      << Ended.Out;
}

}  // namespace
