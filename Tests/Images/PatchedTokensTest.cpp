// Images whose store token numbers fwpack patched, in the emulator: they call the store at
// the patched numbers and nothing else, and the hub sees exactly the default images'
// accesses. The numbers are stated as literals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ConfigStore.h"
#include "Emulator.h"
#include "HubModel.h"
#include "ProcessRunner.h"
#include "StrapBoard.h"

using namespace Board;
using ::testing::IsEmpty;

namespace {

namespace fs = std::filesystem;

// fwpack's output with --token board-id=0x11 --token pcie-base=0x22 --token
// segment-table=0x33, made once per test binary and removed at its end.
struct PatchedFiles {
  fs::path Directory;
  PatchedFiles() {
    std::string Template = (fs::temp_directory_path() / "patched-tokens-XXXXXX").string();
    Directory = ::mkdtemp(Template.data());
    ToolResult Run =
        RunProgram(FWPACK_PATH, {"-o", Directory.string(), "--token", "board-id=0x11", "--token", "pcie-base=0x22",
                                 "--token", "segment-table=0x33", STRAPREADER_IMAGE_PATH, PADARM_IMAGE_PATH});
    EXPECT_EQ(Run.ExitStatus, 0) << Run.Err;
  }
  ~PatchedFiles() {
    std::error_code Ignored;
    fs::remove_all(Directory, Ignored);
  }
};

const fs::path &PatchedDirectory() {
  static const PatchedFiles Files;
  return Files.Directory;
}

FirmwareFiles::ExecutableImage Read(const fs::path &Path) {
  FirmwareFiles::Result<FirmwareFiles::ExecutableImage> Image = FirmwareFiles::ReadImageFile(Path.string());
  EXPECT_TRUE(Image) << Path << ": " << Image.Error.Message;
  return Image ? *Image : FirmwareFiles::ExecutableImage{};
}

struct BoardRun {
  Emulator::DispatchResult Result;
  std::vector<Access> Accesses;
  std::vector<StoreCall> Calls;
  std::vector<std::string> Unexpected;
};

// One dispatch on a fresh board whose segment table gives entry 0 base 0, so that the
// configuration base comes from the PCIe-base token (0x80000000, where the hub lies):
// every token is called. Straps 1, 3 and 6 high: identifier 0x45.
BoardRun RunOnBoard(const FirmwareFiles::ExecutableImage &Image) {
  HubModel Hub;
  StrapBoard::SetInputs(Hub, 0b100101);
  ConfigStore Store;
  Store.SegmentTableBytes = SegmentTableImage({0});
  Store.PcieBase = 0x80000000;
  Emulator::DispatchOptions Options;
  Options.FlashIgnoresStores = false;  // the caches stick: one detection per image
  BoardRun Run;
  Run.Result = Emulator::Dispatch(Image, Hub, Store, Options);
  Run.Accesses = Hub.GetTrace().Entries();
  Run.Calls = Store.Calls();
  Run.Unexpected = Store.Unexpected();
  return Run;
}

struct PatchedCase {
  const char *Name;
  const char *Built;    // the default image
  const char *Patched;  // fwpack's file of the same image
  std::vector<StoreCall> Calls;
  std::vector<Access> FirstAccesses;  // how the default image's accesses begin
};

class PatchedTokens : public ::testing::TestWithParam<PatchedCase> {};

TEST_P(PatchedTokens, CallTheStoreAtThePatchedNumbersWithTheDefaultAccesses) {
  BoardRun Default = RunOnBoard(Read(GetParam().Built));
  ASSERT_TRUE(Default.Result.Completed()) << Default.Result.Message;
  EXPECT_THAT(Default.Unexpected, IsEmpty());
  // From the device identifier at the configuration base the PCIe-base token gave.
  ASSERT_GE(Default.Accesses.size(), GetParam().FirstAccesses.size());
  EXPECT_EQ(std::vector<Access>(Default.Accesses.begin(), Default.Accesses.begin() + GetParam().FirstAccesses.size()),
            GetParam().FirstAccesses);
  BoardRun Patched = RunOnBoard(Read(PatchedDirectory() / GetParam().Patched));
  ASSERT_TRUE(Patched.Result.Completed()) << Patched.Result.Message;
  EXPECT_THAT(Patched.Unexpected, IsEmpty());
  EXPECT_EQ(Patched.Calls, GetParam().Calls);
  EXPECT_EQ(Patched.Accesses, Default.Accesses);
  if (std::string(GetParam().Name).starts_with("PadArm")) EXPECT_EQ(Default.Accesses, GetParam().FirstAccesses);
  EXPECT_EQ(Patched.Result.Status, 0u);
}

const StoreCall Located{StoreOp::LocatePpi, 0, 0};
// The segment table lies where the emulator copies the store's buffer, 0x10003000. Two
// detections (the group table's and the family's), each asking both configuration tokens.
const std::vector<StoreCall> StrapReaderCalls = {Located, {StoreOp::Get8, 0x11, 0},  // the entry's test
                                                 Located, {StoreOp::Get8, 0x11, 0},  // the sampler's
                                                 Located, {StoreOp::GetPtr, 0x33, 0x10003000},
                                                 Located, {StoreOp::Get64, 0x22, 0x80000000},
                                                 Located, {StoreOp::GetPtr, 0x33, 0x10003000},
                                                 Located, {StoreOp::Get64, 0x22, 0x80000000},
                                                 Located, {StoreOp::Set8, 0x11, 0x45},
                                                 Located, {StoreOp::Get8, 0x11, 0x45}};
const std::vector<StoreCall> PadArmCalls = {
    Located, {StoreOp::GetPtr, 0x33, 0x10003000}, Located, {StoreOp::Get64, 0x22, 0x80000000},
    Located, {StoreOp::GetPtr, 0x33, 0x10003000}, Located, {StoreOp::Get64, 0x22, 0x80000000}};
// The hub's device identifier (0xA1C1, the server family) read twice, then the first
// strap pad's ownership register; PadArm's whole conversation.
const std::vector<Access> StrapReaderStart = {Repeated(Read16(0x800F8002, 0xA1C1), 2), Read32(0xFD110024, 0)};
const std::vector<Access> PadArmAccesses = {Repeated(Read16(0x800F8002, 0xA1C1), 2), Read32(0xFDAE0174, 0),
                                            Write32(0xFDAE0174, 1)};

INSTANTIATE_TEST_SUITE_P(
    Images, PatchedTokens,
    ::testing::Values(
        PatchedCase{"StrapReaderPe32", STRAPREADER_IMAGE_PATH, "StrapReader.efi", StrapReaderCalls, StrapReaderStart},
        PatchedCase{"StrapReaderTe", STRAPREADER_IMAGE_PATH, "StrapReader.te", StrapReaderCalls, StrapReaderStart},
        PatchedCase{"PadArmPe32", PADARM_IMAGE_PATH, "PadArm.efi", PadArmCalls, PadArmAccesses},
        PatchedCase{"PadArmTe", PADARM_IMAGE_PATH, "PadArm.te", PadArmCalls, PadArmAccesses}),
    [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
