// The host's Foundation against EDK II's PEI core, case by case: each crafted volume
// (CraftedVolumes.cpp) goes into QEMU's IA32 firmware as a volume of its own, and the
// files the real core dispatched from it, in order, are what the logging module wrote
// on the debug console. The host's Foundation, walking the same volume, must dispatch the
// same files in the same order. No expectation is written here: the boot gives it.
#include <gtest/gtest.h>

#include <fstream>

#include "CraftedImage.h"
#include "Dispatcher.h"
#include "FwVol.h"
#include "QemuBoot.h"

namespace Ovmf {
namespace {

using namespace FirmwareFiles;

constexpr std::chrono::seconds BootLimit{90};

// What the host's Foundation dispatches from the volume, by the logger's names; a
// refusal is the error's text, which no boot can match.
std::vector<std::string> HostDispatch(const CraftedCase &Case) {
  Result<ParsedVolume> Walked = Foundation::WalkVolume(Case.Volume, Case.Base);
  if (!Walked) return {"refused: " + Walked.Error.Message};
  Result<std::vector<Foundation::VolumePeim>> Peims = Foundation::ReadPeims(*Walked);
  if (!Peims) return {"refused: " + Peims.Error.Message};
  Foundation::FoundationRun Run =
      Foundation::DispatchInPasses(*Peims, {}, [](size_t, std::vector<Guid> &) { return true; });
  std::vector<std::string> Names;
  for (size_t Index : Run.Dispatched) Names.push_back(LoggedName((*Peims)[Index].File->Name));
  return Names;
}

class CoreDifferential : public testing::TestWithParam<unsigned> {};

TEST_P(CoreDifferential, TheHostFoundationDispatchesWhatTheCoreDispatches) {
  unsigned Group = GetParam();
  Result<std::vector<CraftedCase>> Cases = CraftedGroup(Group);
  ASSERT_TRUE(Cases) << Cases.Error.Message;
  Result<ByteVector> Image = BuildCraftedImage(*Cases);
  ASSERT_TRUE(Image) << Image.Error.Message;

  std::filesystem::path Directory = std::filesystem::path(OVMF_WORK_DIR) / ("crafted-" + std::to_string(Group));
  std::filesystem::create_directories(Directory);
  {
    std::ofstream Out(Directory / "code.fd", std::ios::binary);
    Out.write(reinterpret_cast<const char *>(Image->data()), static_cast<std::streamsize>(Image->size()));
  }
  Result<CraftedCase> Closing = ClosingCase();
  ASSERT_TRUE(Closing);
  std::vector<std::string> ClosingName = HostDispatch(*Closing);
  ASSERT_EQ(ClosingName.size(), 1u);
  BootResult Boot =
      BootInQemu(Directory, OVMF_VARS_IMAGE, "entered " + ClosingName[0] + "\n", BootLimit, {}, MarkerOn::DebugConsole);
  ASSERT_TRUE(Boot.Error.empty()) << Boot.Error;
  ASSERT_TRUE(Boot.MarkerSeen) << "the closing volume's module never ran within " << BootLimit.count()
                               << " s; debug console (" << (Directory / "debugcon.log").string() << "):\n"
                               << Boot.Console;
  for (const CraftedCase &Case : *Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(HostDispatch(Case), LoggedNamesOfCase(Boot.Console, Case.Index));
  }
}

INSTANTIATE_TEST_SUITE_P(Groups, CoreDifferential, testing::Range(0u, CraftedGroupCount()));

}  // namespace
}  // namespace Ovmf
