// The built images against their budgets, measured as budget-report measures them, and
// the device accesses and store calls of every dispatch: exactly what the hardware needs
// on each example board, none repeated or added. The counts below come from the call
// structure of each module, not from a run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

INSTANTIATE_TEST_SUITE_P(Images, WithinBudget, ::testing::Values("StrapReader.efi", "PadArm.efi"),
                         [](const auto &Info) { return std::string(Info.param).substr(0, std::string(Info.param).find('.')); });

// What one dispatch must do on one board. Every device-identifier read goes through the
// store for the segment table (LocatePpi, GetPtr(6); on token5-base also LocatePpi,
// Get64(5)), so the store calls follow from the reads.
struct Expected {
  const char *Image;
  const char *Board;
  uint64_t DeviceIdReadsWritable;  // the detection caches stick
  uint64_t DeviceIdReadsFlash;     // they never do: each detection call reads again
  uint64_t OtherAccesses;          // the port window
  uint64_t OtherStoreCalls;        // beyond the segment-table lookups
  uint64_t StoreCallsPerRead = 2;  // LocatePpi, GetPtr(6); 4 with LocatePpi, Get64(5) after them
};

// StrapReader, pass over six pads on a server hub. Detection calls: configuring a pad
// makes four (SetPadConfig's table fetch, its family test, GetPadOwnership's and
// IsPadConfigLocked's table fetches), reading one makes three (family test, table fetch,
// GetPadOwnership's table fetch); a pad owned by another agent stops after GetPadOwnership.
// With writable data only the first table fetch and the first family test read.
constexpr uint64_t ConfigureDetections = 4, ReadDetections = 3, OwnedConfigureDetections = 3;
// Port window: configuring reads the ownership and lock registers, then reads and writes
// DW0, DW1, host ownership and GPE enable; reading a pad reads its ownership and DW0. An
// owned pad gets only its ownership read; a locked one its ownership and lock reads.
constexpr uint64_t Configure = 2 + 4 * 2, Read = 2, OwnedConfigure = 1, OwnedRead = 1, LockedConfigure = 2;
// Get8 at the entry, Get8 and Set8 in the pass, the closing Get8: each with its LocatePpi.
constexpr uint64_t StrapStoreCalls = 4 * 2;
// A hub without a table: the family test rejects every pad before its registers. The
// table fetch reads every time (its cache holds only "applies"); a low-power family is
// remembered, an unrecognised one is not. Configuring: table fetch, family test; reading:
// family test.
constexpr uint64_t NoTableReadsFlash = 6 * 2 + 6;

const Expected Dispatches[] = {
    {"StrapReader.efi", "server", 2, 6 * ConfigureDetections + 6 * ReadDetections, 6 * Configure + 6 * Read,
     StrapStoreCalls},
    {"StrapReader.efi", "segment-table", 2, 6 * ConfigureDetections + 6 * ReadDetections,
     6 * Configure + 6 * Read, StrapStoreCalls},
    // Pad 4 owned by another agent.
    {"StrapReader.efi", "foreign-owner", 2,
     5 * ConfigureDetections + OwnedConfigureDetections + 6 * ReadDetections,
     5 * Configure + OwnedConfigure + 5 * Read + OwnedRead, StrapStoreCalls},
    // Pad 1 configuration-locked: not rewritten, still read.
    {"StrapReader.efi", "locked-pad", 2, 6 * ConfigureDetections + 6 * ReadDetections,
     5 * Configure + LockedConfigure + 6 * Read, StrapStoreCalls},
    // Six table fetches and the first family test.
    {"StrapReader.efi", "low-power", 6 + 1, NoTableReadsFlash, 0, StrapStoreCalls},
    {"StrapReader.efi", "unrecognised", NoTableReadsFlash, NoTableReadsFlash, 0, StrapStoreCalls},
    // The identifier is already set: the entry's Get8 only.
    {"StrapReader.efi", "identifier-set", 0, 0, 0, 2},
    {"StrapReader.efi", "token5-base", 2, 6 * ConfigureDetections + 6 * ReadDetections, 6 * Configure + 6 * Read,
     StrapStoreCalls, 4},
    // PadArm: the table fetch and the family test each read once (both caches start
    // undecided, so writable data changes nothing), then one read-modify-write of
    // 0xFDAE0174 on a server hub; the entry makes no store call of its own.
    {"PadArm.efi", "server", 2, 2, 2, 0},
    {"PadArm.efi", "segment-table", 2, 2, 2, 0},
    {"PadArm.efi", "foreign-owner", 2, 2, 2, 0},
    {"PadArm.efi", "locked-pad", 2, 2, 2, 0},
    {"PadArm.efi", "low-power", 2, 2, 0, 0},
    {"PadArm.efi", "unrecognised", 2, 2, 0, 0},
    {"PadArm.efi", "identifier-set", 2, 2, 2, 0},
    {"PadArm.efi", "token5-base", 2, 2, 2, 0, 4},
};

void PrintTo(const Expected &E, std::ostream *Out) { *Out << E.Image << " on " << E.Board; }

class ExactTraffic : public ::testing::TestWithParam<Expected> {};

TEST_P(ExactTraffic, AccessesAndStoreCallsInBothRuns) {
  const Expected &E = GetParam();
  const ImageMeasurement &Image = ImageNamed(E.Image);
  for (DataMode Mode : {DataMode::Writable, DataMode::Flash}) {
    SCOPED_TRACE(Budget::Describe(Mode));
    const BoardRun *Run = RunOn(Image, E.Board, Mode);
    ASSERT_NE(Run, nullptr) << "no such board";
    const Budget::DispatchFigures &F = Run->Figures;
    ASSERT_TRUE(F.Completed()) << F.Message;
    EXPECT_EQ(F.Status, 0u);
    uint64_t Reads = Mode == DataMode::Writable ? E.DeviceIdReadsWritable : E.DeviceIdReadsFlash;
    EXPECT_EQ(F.Accesses, Reads + E.OtherAccesses);
    EXPECT_EQ(F.StoreCalls, E.StoreCallsPerRead * Reads + E.OtherStoreCalls);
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
