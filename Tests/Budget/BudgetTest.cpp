// The built images against their budgets, measured as budget-report measures them, and
// the device accesses, device-identifier reads and store calls of every dispatch: exactly
// what the hardware needs on each example board, none repeated or added.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "Measure.h"
#include "ModuleName.h"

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
    Common::Result<std::vector<Budget::BoardEntry>> Boards = Budget::LoadBoards(BOARDS_DIR);
    Common::Result<std::vector<Simulation::FlashImage>> Images =
        Simulation::LoadImages({{STRAPREADER_IMAGE_PATH, std::nullopt}, {PADARM_IMAGE_PATH, std::nullopt}});
    if (!Boards) throw std::runtime_error(Boards.Error.Message);
    if (!Images) throw std::runtime_error(Images.Error.Message);
    M.Boards = std::move(*Boards);
    for (const Simulation::FlashImage &Image : *Images) {
      Common::Result<ImageMeasurement> Measured = Budget::MeasureImage(Image, M.Boards);
      if (!Measured) throw std::runtime_error(Measured.Error.Message);
      M.Images.push_back(std::move(*Measured));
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
                         [](const auto &Info) {
                           return std::string(Info.param).substr(0, std::string(Info.param).find('.'));
                         });

// What one dispatch must do on one board: every physical access, the device-identifier
// reads among them, and every store call, with writable data (the detection caches stick)
// and with the data in flash (they never do, so each detection call reads the identifier
// again). Each board file states them in its [expect.image] tables as literal totals,
// counted from what the hardware needs, not re-derived from the modules' call structure;
// a board without them fails here with the lines to add.
const BoardRun *RunOf(const ImageMeasurement &Image, const Budget::BoardEntry &Board, DataMode Mode) {
  return RunOn(Image, Board.Name, Mode);
}

BoardFiles::TrafficTotals Measured(const BoardRun &Run) {
  return {Run.Figures.Accesses, Run.Figures.DeviceIdReads, Run.Figures.StoreCalls};
}

// Every board file of boards/, one case each.
std::vector<std::string> BoardFiles() {
  std::vector<std::string> Files;
  for (const auto &Entry : std::filesystem::directory_iterator(BOARDS_DIR)) {
    if (Entry.path().extension() == ".toml") Files.push_back(Entry.path().string());
  }
  std::sort(Files.begin(), Files.end());
  return Files;
}

const Budget::BoardEntry &BoardFrom(const std::string &Source) {
  for (const Budget::BoardEntry &Board : Measurement().Boards) {
    if (Board.Source == Source) return Board;
  }
  throw std::runtime_error("no board " + Source);
}

class ExactTraffic : public ::testing::TestWithParam<std::string> {};

TEST_P(ExactTraffic, TheBoardStatesItsTotalsAndEachDispatchMakesThem) {
  const Budget::BoardEntry &Board = BoardFrom(GetParam());
  for (const ImageMeasurement &Image : Measurement().Images) {
    SCOPED_TRACE(Image.Name);
    const BoardRun *Flash = RunOf(Image, Board, DataMode::Flash);
    const BoardRun *Writable = RunOf(Image, Board, DataMode::Writable);
    ASSERT_TRUE(Flash && Writable);
    const BoardFiles::ImageExpectation *InFlash = BoardFiles::ImageTotals(Board.Description.Expect, Image.Name, true);
    const BoardFiles::ImageExpectation *WithWritable =
        BoardFiles::ImageTotals(Board.Description.Expect, Image.Name, false);
    if (!InFlash || !InFlash->Flash.Complete() || !WithWritable || !WithWritable->Writable.Complete()) {
      ADD_FAILURE() << Board.Source << " does not state the totals of " << Image.Name
                    << "; add these lines to its [expect] (boardsim --suggest-expect --board " << Board.Source
                    << " build/firmware/StrapReader.efi build/firmware/PadArm.efi prints them from a run):\n"
                    << BoardFiles::TotalsLines(BoardFiles::ExpectImageName(Board.Description.Expect, Image.Name),
                                               Measured(*Flash), Measured(*Writable));
      continue;
    }
    for (const BoardRun *Run : {Flash, Writable}) {
      SCOPED_TRACE(Budget::Describe(Run->Mode));
      const BoardFiles::TrafficTotals &Stated = Run == Flash ? InFlash->Flash : WithWritable->Writable;
      const Budget::DispatchFigures &F = Run->Figures;
      ASSERT_TRUE(F.Completed()) << F.Message;
      EXPECT_EQ(F.Status, 0u);
      EXPECT_EQ(F.Accesses, *Stated.Accesses);
      EXPECT_EQ(F.DeviceIdReads, *Stated.DeviceIdReads);
      EXPECT_EQ(F.StoreCalls, *Stated.StoreCalls);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, ExactTraffic, ::testing::ValuesIn(BoardFiles()), [](const auto &Info) {
  std::string Name = std::filesystem::path(Info.param).stem().string();
  for (char &C : Name) {
    if (!std::isalnum(static_cast<unsigned char>(C))) C = '_';
  }
  return Name;
});

}  // namespace
