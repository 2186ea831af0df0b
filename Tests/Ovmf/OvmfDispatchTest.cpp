// Both modules dispatched by a real PEI Foundation: QEMU's IA32 EDK II firmware, booted in
// QEMU (q35, TCG) with the modules in its PEI volume. A test-only wrapper stands between
// them and that firmware's store and logs every call with the address it came from, so
// that each call is put down to the image it lies in: where each module was placed, it
// also ran.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "ConsoleLog.h"
#include "QemuBoot.h"
#include "TestImage.h"

namespace Ovmf {
namespace {

using FirmwareFiles::ImageFormat;
using FirmwareFiles::PlacedPeim;

// The DXE phase's boot manager writes this to the serial console: the boot went on past
// the PEI phase.
constexpr const char *PastPeiMarker = "BdsDxe: ";
constexpr std::chrono::seconds BootLimit{90};

struct Range {
  uint64_t Start = 0, End = 0;
  bool Holds(uint64_t Address) const { return Address >= Start && Address < End; }
};

Range ImageRange(const PlacedPeim &File) { return {File.ImageAddress, File.ImageAddress + File.Image.size()}; }

uint64_t HexAfter(const std::string &Console, const std::string &Prefix) {
  std::optional<std::string> Rest = LineAfter(Console, Prefix);
  return Rest ? std::stoull(*Rest, nullptr, 16) : ~0ull;
}

// The calls a module must make, without the caller: Member, token, Set8's value, result.
struct ExpectedCall {
  const char *Member;
  uint32_t Token;
  std::optional<uint32_t> Argument;
  uint64_t Result;
};

std::vector<ExpectedCall> Repeat(const ExpectedCall &Call, int Count) { return std::vector<ExpectedCall>(Count, Call); }

std::vector<ExpectedCall> Join(std::initializer_list<std::vector<ExpectedCall>> Parts) {
  std::vector<ExpectedCall> All;
  for (const auto &Part : Parts) All.insert(All.end(), Part.begin(), Part.end());
  return All;
}

void ExpectCalls(const std::vector<StoreCall> &Calls, const std::vector<ExpectedCall> &Expected, uint64_t Table,
                 const char *Module) {
  ASSERT_EQ(Calls.size(), Expected.size()) << Module;
  for (size_t I = 0; I < Calls.size(); ++I) {
    SCOPED_TRACE(std::string(Module) + " call " + std::to_string(I));
    EXPECT_EQ(Calls[I].Member, Expected[I].Member);
    EXPECT_EQ(Calls[I].Token, Expected[I].Token);
    EXPECT_EQ(Calls[I].Argument, Expected[I].Argument);
    // GetPtr(6) hands out the wrapper's segment table, wherever that lies.
    EXPECT_EQ(Calls[I].Result, Expected[I].Member == std::string("GetPtr") ? Table : Expected[I].Result);
    EXPECT_FALSE(Calls[I].PassedOn) << "answered by the firmware's own store";
  }
}

class OvmfDispatch : public testing::TestWithParam<ImageFormat> {};

}  // namespace
}  // namespace Ovmf

namespace FirmwareFiles {
void PrintTo(ImageFormat Form, std::ostream *Out) { *Out << (Form == ImageFormat::Te ? "TE" : "PE32"); }
}  // namespace FirmwareFiles

namespace Ovmf {
namespace {

TEST_P(OvmfDispatch, BothModulesRunInPlaceAndTheBootGoesOn) {
  ImageFormat Form = GetParam();
  FirmwareFiles::Result<TestImage> Image = BuildTestImage(Form);
  ASSERT_TRUE(Image) << Image.Error.Message;
  // Each placed image in the form asked for: the boot runs that form.
  for (const InsertedFile &File : Image->Inserted.Files) {
    FirmwareFiles::Result<FirmwareFiles::ExecutableImage> Read = FirmwareFiles::ReadImage(File.Placed.Image);
    ASSERT_TRUE(Read) << Read.Error.Message;
    EXPECT_EQ(Read->Format, Form) << File.Name;
  }

  std::filesystem::path Directory =
      std::filesystem::path(OVMF_WORK_DIR) / (Form == ImageFormat::Te ? "boot-te" : "boot-pe32");
  std::filesystem::create_directories(Directory);
  {
    std::ofstream Out(Directory / "code.fd", std::ios::binary);
    Out.write(reinterpret_cast<const char *>(Image->Code.data()), static_cast<std::streamsize>(Image->Code.size()));
  }
  const std::vector<InsertedFile> &Files = Image->Inserted.Files;
  MemoryRange Inserted{
      Files.front().Placed.FileAddress,
      Files.back().Placed.FileAddress + Files.back().Placed.File.size() - Files.front().Placed.FileAddress};
  BootResult Boot = BootInQemu(Directory, OVMF_VARS_IMAGE, PastPeiMarker, BootLimit, Inserted);
  ASSERT_TRUE(Boot.Error.empty()) << Boot.Error;
  const std::string &Console = Boot.Console;
  SCOPED_TRACE("debug console (" + (Directory / "debugcon.log").string() + "):\n" + Console);
  EXPECT_TRUE(Boot.MarkerSeen) << "no \"" << PastPeiMarker << "\" on the serial port within " << BootLimit.count()
                               << " s:\n"
                               << Boot.Serial;

  const PlacedPeim *Wrapper = FindPlaced(Image->Inserted, "StoreWrapper");
  const PlacedPeim *StrapReader = FindPlaced(Image->Inserted, "StrapReader");
  const PlacedPeim *PadArm = FindPlaced(Image->Inserted, "PadArm");
  const PlacedPeim *Copy = FindPlaced(Image->Inserted, UnmetCopyName);
  ASSERT_TRUE(Wrapper && StrapReader && PadArm && Copy);

  // The wrapper ran in place, before memory, and saw the machine's hub: q35's LPC bridge,
  // vendor 0x8086, device 0x2918, through the legacy mechanism and through configuration
  // space at 0xB0000000 (independent copies of the machine's facts).
  EXPECT_TRUE(ImageRange(*Wrapper).Holds(HexAfter(Console, "store-wrapper: entered at ")));
  EXPECT_EQ(LineAfter(Console, "store-wrapper: hub identifiers (legacy access) "), "0x29188086");
  std::optional<std::string> Wrapped = LineAfter(Console, "store-wrapper: store ");
  ASSERT_TRUE(Wrapped);
  EXPECT_NE(Wrapped->find(", hub device identifier at 0xB00F8002 reads 0x2918"), std::string::npos) << *Wrapped;
  EXPECT_EQ(LineAfter(Console, "store-wrapper: handoff installed "), "0x00000000");
  EXPECT_EQ(LineAfter(Console, "store-wrapper: store reinstalled "), "0x00000000");

  // Every call is put down to the image it came from; none from anywhere else, none
  // from the copy whose dependency is never met.
  std::vector<StoreCall> FromStrapReader, FromPadArm;
  for (const StoreCall &Call : ParseStoreCalls(Console)) {
    if (ImageRange(*StrapReader).Holds(Call.Caller)) {
      FromStrapReader.push_back(Call);
    } else if (ImageRange(*PadArm).Holds(Call.Caller)) {
      FromPadArm.push_back(Call);
    } else {
      ADD_FAILURE() << Call.Member << "(" << Call.Token << ") from 0x" << std::hex << Call.Caller
                    << (ImageRange(*Copy).Holds(Call.Caller) ? ", the copy whose dependency is never met"
                                                             : ", outside the modules");
    }
  }
  ASSERT_FALSE(FromStrapReader.empty()) << "StrapReader never reached the store";
  ASSERT_FALSE(FromPadArm.empty()) << "PadArm never reached the store";
  uint64_t Table = FromStrapReader[2].Result;
  EXPECT_TRUE(ImageRange(*Wrapper).Holds(Table)) << "the segment table lies in the wrapper";

  // StrapReader on a hub of no known family: the identifier read twice (entry, then the
  // sampler), the hub's identifier looked up through the segment table twice for each of
  // the six pad configurations (group table, family) and once for each of the six pad
  // reads (family; a hub of no known family is never cached), then identifier 0
  // published and read back. No pad is touched.
  ExpectCalls(FromStrapReader,
              Join({Repeat({"Get8", 0x7D, {}, 0x00}, 2),
                    Repeat({"GetPtr", 0x06, {}, 0}, 6 * 2 + 6),
                    {{"Set8", 0x7D, 0x00, 0x00000000}, {"Get8", 0x7D, {}, 0x00}}}),
              Table, "StrapReader");
  // PadArm: group table and family, each from the hub's identifier; no write to the store.
  ExpectCalls(FromPadArm, Repeat({"GetPtr", 0x06, {}, 0}, 2), Table, "PadArm");

  // In dispatch order: StrapReader before PadArm, and the restorer last, putting back the
  // store the wrapper found.
  std::vector<StoreCall> All = ParseStoreCalls(Console);
  EXPECT_TRUE(ImageRange(*StrapReader).Holds(All.front().Caller));
  EXPECT_TRUE(ImageRange(*PadArm).Holds(All.back().Caller));
  EXPECT_GT(LinePosition(Console, "store-restorer: "), Console.rfind("store Get"));
  EXPECT_EQ(LineAfter(Console, "store-restorer: original store reinstalled "), "0x00000000");
  std::string Original = Wrapped->substr(0, Wrapped->find(' '));
  EXPECT_EQ(LineAfter(Console, "store-restorer: store now "), Original);
  EXPECT_EQ(LineAfter(Console, "store-restorer: original was "), Original);

  // Afterwards each image is in memory byte for byte as it was placed, its writable data
  // aside: the Foundation ran it where it lies without relocating it first, which it does
  // (in RAM) to an image whose base is not the address where it lies.
  ASSERT_EQ(Boot.Memory.size(), Inserted.Size) << "the inserted files were not read back from the machine";
  for (const InsertedFile &File : Files) {
    FirmwareFiles::Result<FirmwareFiles::ExecutableImage> Read = FirmwareFiles::ReadImage(File.Placed.Image);
    ASSERT_TRUE(Read) << Read.Error.Message;
    for (const FirmwareFiles::ImageSection &Section : Read->Sections) {
      if (Section.Name == ".data") continue;
      uint64_t Offset = FirmwareFiles::FileOffsetOfRva(*Read, Section.VirtualAddress);
      uint64_t InMemory = File.Placed.ImageAddress + Offset - Inserted.Address;
      auto Placed = File.Placed.Image.begin() + Offset;
      auto Found = std::mismatch(Placed, Placed + Section.SizeOfRawData, Boot.Memory.begin() + InMemory,
                                 [](uint8_t A, char B) { return A == static_cast<uint8_t>(B); });
      EXPECT_EQ(Found.first, Placed + Section.SizeOfRawData)
          << File.Name << " " << Section.Name << " changed in memory at 0x" << std::hex
          << File.Placed.ImageAddress + (Found.first - File.Placed.Image.begin())
          << ": the Foundation relocated the image before it ran";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, OvmfDispatch, testing::Values(ImageFormat::Te, ImageFormat::Pe32),
                         [](const testing::TestParamInfo<ImageFormat> &Info) {
                           return Info.param == ImageFormat::Te ? std::string("Te") : std::string("Pe32");
                         });

}  // namespace
}  // namespace Ovmf
