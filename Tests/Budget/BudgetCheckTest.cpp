// The budget check itself: every limit is inclusive and each one that is passed by a
// single unit is named; and budget-report, run as a script runs it, fails its --check on
// an image that has grown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "Measure.h"

using Budget::DataMode;
using Budget::ImageMeasurement;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// StrapReader at exactly each of its limits, on the default board and one other.
ImageMeasurement AtTheLimits() {
  ImageMeasurement Image;
  Image.Name = "StrapReader.efi";
  // The limits come from the budget table, while the messages in Excesses spell them out as
  // literals. A changed budget therefore needs those strings changed too.
  Image.Budget = Budget::FindBudget(Image.Name);
  const Budget::ImageBudget &Limit = *Image.Budget;
  Image.Size.FileBytes = Limit.FileBytes;
  Image.Size.TeBytes = Limit.TeBytes;
  // The firmware file's limit follows the measured TE size: 2304 + 128 = 2432 bytes.
  Image.Size.FirmwareFileBytes = Limit.TeBytes + Budget::FirmwareFileOverheadBytes;
  // Each run completes and uses the whole stack budget; only the instruction count differs between
  // runs.
  auto Figures = [&](uint64_t Instructions) {
    Budget::DispatchFigures F;
    F.Result = Emulator::Outcome::Completed;
    F.Instructions = Instructions;
    F.StackBytes = Limit.StackBytes;
    return F;
  };
  // The order matters, because Excesses picks runs by index: 0 is writable data and 1 flash data
  // on the default board, 2 is the other board. The third run's 50000 instructions are ten times
  // the flash limit and must still raise no problem.
  Image.Runs = {{"server", true, DataMode::Writable, Figures(Limit.InstructionsWritable)},
                {"server", true, DataMode::Flash, Figures(Limit.InstructionsFlash)},
                // Instructions are budgeted on the default board only.
                {"other", false, DataMode::Flash, Figures(10 * Limit.InstructionsFlash)}};
  return Image;
}

TEST(BudgetCheck, LimitsAreInclusive) { EXPECT_THAT(Budget::BudgetProblems(AtTheLimits()), IsEmpty()); }

// One way to pass a limit: Grow alters a single figure of an image at its limits, and Problem is
// the complete message expected for it.
struct Excess {
  const char *Name;
  std::function<void(ImageMeasurement &)> Grow;
  const char *Problem;
};

const Excess Excesses[] = {
    {"FileBytes", [](ImageMeasurement &I) { I.Size.FileBytes += 1; }, "StrapReader.efi: 2817 file bytes > 2816"},
    {"TeBytes", [](ImageMeasurement &I) { I.Size.TeBytes += 1; }, "StrapReader.efi: 2369 TE bytes > 2368"},
    {"FirmwareFileBytes", [](ImageMeasurement &I) { I.Size.FirmwareFileBytes += 1; },
     "StrapReader.efi: firmware file of 2497 bytes > TE + 128"},
    {"Packaging", [](ImageMeasurement &I) { I.Size.PackagingProblem = "no relocations"; },
     "StrapReader.efi: cannot be packaged: no relocations"},
    {"InstructionsWritable", [](ImageMeasurement &I) { I.Runs[0].Figures.Instructions += 1; },
     "StrapReader.efi on server, writable data: 3001 instructions > 3000"},
    {"InstructionsFlash", [](ImageMeasurement &I) { I.Runs[1].Figures.Instructions += 1; },
     "StrapReader.efi on server, flash data: 5001 instructions > 5000"},
    {"StackOnAnotherBoard", [](ImageMeasurement &I) { I.Runs[2].Figures.StackBytes += 1; },
     "StrapReader.efi on other, flash data: 225 stack bytes > 224"},
    {"Fault", [](ImageMeasurement &I) { I.Runs[2].Figures.Result = Emulator::Outcome::LimitReached; },
     "StrapReader.efi on other, flash data: did not complete: instruction limit reached"},
    {"UnmodelledAccess", [](ImageMeasurement &I) { I.Runs[0].Figures.Unmodelled = {"R32 0xFD000000"}; },
     "StrapReader.efi on server, writable data: did not complete: unmodelled by the board: R32 0xFD000000"},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const Excess &Case, std::ostream *Out) { *Out << Case.Name; }

class BudgetExcess : public ::testing::TestWithParam<Excess> {};

TEST_P(BudgetExcess, IsNamed) {
  ImageMeasurement Image = AtTheLimits();
  GetParam().Grow(Image);
  // ElementsAre with one string demands exactly one problem, so an excess that also trips another
  // limit fails.
  EXPECT_THAT(Budget::BudgetProblems(Image), ElementsAre(GetParam().Problem));
}

// The names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, BudgetExcess, ::testing::ValuesIn(Excesses),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Status stays -1 when the tool could not be started or did not exit by itself.
struct Output {
  int Status = -1;
  std::string Text;
};

Output RunReport(const std::string &Arguments) {
  // The shell splits Arguments, so paths in it must hold no spaces. Standard error is dropped,
  // which leaves Text as pure JSON when --json is given.
  std::string Command = std::string(BUDGET_REPORT_PATH) + " " + Arguments + " 2>/dev/null";
  Output Result;
  FILE *Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) return Result;
  char Buffer[4096];
  // Reads to the end of the output before pclose, so the tool is not cut off while still writing.
  for (size_t Got; (Got = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;) Result.Text.append(Buffer, Got);
  int Status = pclose(Pipe);
  // pclose returns a wait status, not the exit code: on Linux an exit with 10 arrives as 2560 and
  // has to be unpacked.
  Result.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return Result;
}

TEST(BudgetReport, ChecksTheBuiltImagesOnEveryBoard) {
  Output Run = RunReport(std::string("--json --check --boards ") + BOARDS_DIR + " " + STRAPREADER_IMAGE_PATH + " " +
                         PADARM_IMAGE_PATH);
  ASSERT_EQ(Run.Status, 0) << Run.Text;
  nlohmann::json Report = nlohmann::json::parse(Run.Text);
  EXPECT_TRUE(Report.at("withinBudget").get<bool>());
  size_t Boards = Report.at("boards").size();
  EXPECT_EQ(Boards, Budget::LoadBoards(BOARDS_DIR)->size());
  // boards/server.toml is the built-in board: listed once, first, from its file.
  size_t Files = 0;
  for (const auto &Entry : std::filesystem::directory_iterator(BOARDS_DIR))
    Files += Entry.path().extension() == ".toml";
  EXPECT_EQ(Boards, Files);
  EXPECT_EQ(Report.at("boards").at(0).at("source"), std::string(BOARDS_DIR) + "/server.toml");
  ASSERT_EQ(Report.at("images").size(), 2u);
  for (const nlohmann::json &Image : Report.at("images")) {
    EXPECT_EQ(Image.at("dispatches").size(), 2 * Boards) << Image.at("name");
    EXPECT_EQ(Image.at("sections").size(), 3u) << ".text, .data and .reloc";
    EXPECT_THAT(Image.at("overBudget"), IsEmpty());
  }
}

// The same image with 512 more bytes: still an image that runs, but over its flash budget.
TEST(BudgetReport, CheckFailsOnAnImageThatGrew) {
  std::filesystem::path Directory =
      std::filesystem::temp_directory_path() / ("budget-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(Directory);
  std::filesystem::path Grown = Directory / "StrapReader.efi";
  std::filesystem::copy_file(STRAPREADER_IMAGE_PATH, Grown, std::filesystem::copy_options::overwrite_existing);
  uint64_t Size = std::filesystem::file_size(Grown);
  {
    std::ofstream File(Grown, std::ios::binary | std::ios::app);
    File << std::string(512, '\0');
  }
  Output Run = RunReport("--check " + Grown.string());
  std::filesystem::remove_all(Directory);
  EXPECT_EQ(Run.Status, 10);
  EXPECT_THAT(Run.Text, HasSubstr("over: StrapReader.efi: " + std::to_string(Size + 512) + " file bytes > 2816"));
}

}  // namespace
