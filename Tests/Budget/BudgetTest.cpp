// The built images against their budgets, measured as budget-report measures them, and
// the device accesses, device-identifier reads and store calls of every dispatch: exactly
// what the hardware needs on each example board, none repeated or added.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "Measure.h"

using Budget::BoardRun;
using Budget::DataMode;
using Budget::ImageMeasurement;
using ::testing::IsEmpty;

namespace {

struct Measured {
  std::vector<Budget::BoardEntry> Boards;
  std::vector<ImageMeasurement> Images;
};

// Both images on every board, both runs: measured once for the whole binary.
const Measured &Measurement() {
  static const Measured Result = [] {
    Measured M;
    M.Boards = Budget::LoadBoards(BOARDS_DIR);
    for (const Tools::FlashImage &Image :
         Tools::LoadImages({{STRAPREADER_IMAGE_PATH, std::nullopt}, {PADARM_IMAGE_PATH, std::nullopt}})) {
      M.Images.push_back(Budget::MeasureImage(Image, M.Boards));
    }
    return M;
  }();
  return Result;
}

const ImageMeasurement &ImageNamed(const std::string &Name) {
  for (const ImageMeasurement &Image : Measurement().Images) {
    if (Image.Name == Name) return Image;
  }
  throw std::runtime_error("no image " + Name);
}

const BoardRun *RunOn(const ImageMeasurement &Image, const std::string &Board, DataMode Mode) {
  for (const BoardRun &Run : Image.Runs) {
    if (Run.Board == Board && Run.Mode == Mode) return &Run;
  }
  return nullptr;
}

class WithinBudget : public ::testing::TestWithParam<const char *> {};

TEST_P(WithinBudget, OnEveryBoardInBothRuns) {
  const ImageMeasurement &Image = ImageNamed(GetParam());
  ASSERT_NE(Image.Budget, nullptr);
  EXPECT_EQ(Image.Runs.size(), 2 * Measurement().Boards.size());
  EXPECT_THAT(Budget::BudgetProblems(Image), IsEmpty());
}

// The packaged sizes the budgets hold are those of the files the build delivers.
TEST_P(WithinBudget, PackagedSizesAreThoseOfTheDeliveredFiles) {
  const ImageMeasurement &Image = ImageNamed(GetParam());
  std::string Stem = Image.Path.substr(0, Image.Path.size() - 4);  // without ".efi"
  EXPECT_EQ(Image.Size.TeBytes, std::filesystem::file_size(Stem + ".te"));
  EXPECT_EQ(Image.Size.FirmwareFileBytes, std::filesystem::file_size(Stem + ".ffs"));
}

INSTANTIATE_TEST_SUITE_P(Images, WithinBudget, ::testing::Values("StrapReader.efi", "PadArm.efi"),
                         [](const auto &Info) { return std::string(Info.param).substr(0, std::string(Info.param).find('.')); });

// What one dispatch must do on one board: every physical access, the device-identifier
// reads among them, and every store call, with writable data (the detection caches stick)
// and with the data in flash (they never do, so each detection call reads the identifier
// again). Literal totals, counted from what the hardware needs, not re-derived from the
// modules' call structure: on the default board in flash, StrapReader reads the device
// identifier 36 times (three detections for each of its six pad writes and six input
// reads; each read costs a LocatePpi and a GetPtr for the segment table) and the port
// window 72 times; its store calls add the four Get8/Set8 calls of the pass with their
// LocatePpi. With writable data the family and the table are each decided once: 2 reads.
struct Expected {
  const char *Image;
  const char *Board;
  uint64_t AccessesWritable, DeviceIdReadsWritable, StoreCallsWritable;
  uint64_t AccessesFlash, DeviceIdReadsFlash, StoreCallsFlash;
};

const Expected Dispatches[] = {
    {"StrapReader.efi", "server", 74, 2, 12, 108, 36, 80},
    {"StrapReader.efi", "segment-table", 74, 2, 12, 108, 36, 80},
    // Pad 4 owned by another agent: neither configured nor read past its ownership.
    {"StrapReader.efi", "foreign-owner", 64, 2, 12, 98, 36, 80},
    // Pad 1 configuration-locked: not rewritten, still read.
    {"StrapReader.efi", "locked-pad", 66, 2, 12, 100, 36, 80},
    // No table: the family test rejects every pad before its registers, so the identifier
    // is all the hub is asked. Each pad write fetches the table and tests the family, each
    // input read tests the family: 18 in flash. With writable data the family is decided
    // once, but only a table that applies is remembered: 6 table fetches and 1 family read.
    {"StrapReader.efi", "low-power", 7, 7, 22, 18, 18, 44},
    // An unknown family is never remembered either: 18 reads in both runs.
    {"StrapReader.efi", "unrecognised", 18, 18, 44, 18, 18, 44},
    // PadArm: two detections, then one read-modify-write of 0xFDAE0174 on a server hub.
    {"PadArm.efi", "server", 4, 2, 4, 4, 2, 4},
    {"PadArm.efi", "segment-table", 4, 2, 4, 4, 2, 4},
    {"PadArm.efi", "foreign-owner", 4, 2, 4, 4, 2, 4},
    {"PadArm.efi", "locked-pad", 4, 2, 4, 4, 2, 4},
    {"PadArm.efi", "low-power", 2, 2, 4, 2, 2, 4},
    {"PadArm.efi", "unrecognised", 2, 2, 4, 2, 2, 4},
};

void PrintTo(const Expected &E, std::ostream *Out) { *Out << E.Image << " on " << E.Board; }

class ExactTraffic : public ::testing::TestWithParam<Expected> {};

TEST_P(ExactTraffic, AccessesIdentifierReadsAndStoreCallsInBothRuns) {
  const Expected &E = GetParam();
  const ImageMeasurement &Image = ImageNamed(E.Image);
  for (DataMode Mode : {DataMode::Writable, DataMode::Flash}) {
    SCOPED_TRACE(Budget::Describe(Mode));
    const BoardRun *Run = RunOn(Image, E.Board, Mode);
    ASSERT_NE(Run, nullptr) << "no such board";
    const Budget::DispatchFigures &F = Run->Figures;
    ASSERT_TRUE(F.Completed()) << F.Message;
    EXPECT_EQ(F.Status, 0u);
    bool Writable = Mode == DataMode::Writable;
    EXPECT_EQ(F.Accesses, Writable ? E.AccessesWritable : E.AccessesFlash);
    EXPECT_EQ(F.DeviceIdReads, Writable ? E.DeviceIdReadsWritable : E.DeviceIdReadsFlash);
    EXPECT_EQ(F.StoreCalls, Writable ? E.StoreCallsWritable : E.StoreCallsFlash);
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, ExactTraffic, ::testing::ValuesIn(Dispatches), [](const auto &Info) {
  std::string Name = std::string(Info.param.Image) + "_" + Info.param.Board;
  for (char &C : Name) {
    if (!std::isalnum(static_cast<unsigned char>(C))) C = '_';
  }
  return Name;
});

// A board file added to boards/ needs its expected traffic above.
TEST(ExactTraffic, EveryMeasuredBoardHasItsExpectation) {
  for (const ImageMeasurement &Image : Measurement().Images) {
    std::set<std::string> Measured, Stated;
    for (const BoardRun &Run : Image.Runs) Measured.insert(Run.Board);
    for (const Expected &E : Dispatches) {
      if (Image.Name == E.Image) Stated.insert(E.Board);
    }
    EXPECT_EQ(Measured, Stated) << Image.Name;
  }
}

}  // namespace
