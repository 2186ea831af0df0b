/*
 * Loads the boards, dispatches each image on every one of them in two data modes, and compares the
 * figures with the image's budget. LoadBoards puts the built-in board first; MeasureImage then
 * calls MeasureDispatch for each board and mode and gathers the results in one ImageMeasurement,
 * which BudgetProblems reads afterwards. No simulated state passes between dispatches, since each
 * sets up its own hub and store. Unusable boards are thrown as ToolError, but a dispatch that goes
 * wrong is recorded in its figures and becomes a budget problem.
 */
#include "Measure.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "BoardSetup.h"
#include "ConfigStore.h"
#include "HubModel.h"
#include "InputFile.h"
#include "Simulation.h"

namespace Budget {

namespace {

std::string ReadText(const std::filesystem::path &Path) {
  std::string Text, Error;
  if (!Common::ReadInputFile(Path.string(), Common::BoardFileLimit, Text, Error)) {
    throw Tools::ToolError{Tools::ExitUnreadable, "cannot read board file " + Path.string() + ": " + Error};
  }
  return Text;
}

BoardEntry ParseBoard(const std::string &Text, const std::string &Source, const std::string &FallbackName) {
  BoardEntry Entry;
  Entry.Source = Source;
  Tools::BoardFileError Error;
  if (!Tools::ParseBoardFile(Text, Source, Entry.Description, Error)) {
    std::string Where = "board file " + Source;
    if (Error.Line != 0) Where += ", line " + std::to_string(Error.Line);
    throw Tools::ToolError{Tools::ExitBadBoardFile, Where + ": " + Error.Message};
  }
  Entry.Name = Entry.Description.Name.empty() ? FallbackName : Entry.Description.Name;
  return Entry;
}

std::string RunName(const ImageMeasurement &Image, const BoardRun &Run) {
  return Image.Name + " on " + Run.Board + ", " + Describe(Run.Mode) + " data";
}

}  // namespace

const char *Describe(DataMode Mode) { return Mode == DataMode::Writable ? "writable" : "flash"; }

// Both sizes of a section are kept because they differ: the raw size is what it takes in the file,
// the virtual size what it takes in memory, so zero-filled data can count in the second and not in
// the first.
ImageSize MeasureSize(const Emulator::PeImage &Image) {
  ImageSize Size;
  Size.FileBytes = static_cast<uint32_t>(Image.Bytes.size());
  Size.HeaderBytes = Image.SizeOfHeaders;
  for (const Emulator::PeSection &Section : Image.Sections) {
    Size.Sections.push_back({Section.Name, Section.SizeOfRawData, Section.VirtualSize});
  }
  return Size;
}

std::vector<BoardEntry> LoadBoards(const std::string &Directory) {
  std::vector<BoardEntry> Boards;
  Boards.push_back(ParseBoard(Tools::DefaultBoardText(), "built in", "default"));
  // The default board is the first entry, and the code below relies on that when it updates
  // front().
  Boards.front().IsDefault = true;
  if (Directory.empty()) return Boards;

  std::error_code Code;
  if (!std::filesystem::is_directory(Directory, Code)) {
    throw Tools::ToolError{Tools::ExitUnreadable, "cannot read board directory " + Directory + ": not a directory"};
  }
  // Every *.toml entry is a board file: one that is not a regular file or cannot be read
  // is an error (ReadText), not skipped.
  std::vector<std::filesystem::path> Files;
  // A failure to open the directory or to step through it lands in Code and ends the loop; the
  // test after the loop reports both. Without that test a half-read directory would pass for a
  // complete one.
  std::filesystem::directory_iterator Items(Directory, Code);
  for (; !Code && Items != std::filesystem::directory_iterator(); Items.increment(Code)) {
    if (Items->path().extension() == ".toml") Files.push_back(Items->path());
  }
  if (Code) {
    throw Tools::ToolError{Tools::ExitUnreadable, "cannot read board directory " + Directory + ": " + Code.message()};
  }
  // Directory iteration has no specified order, so sorting is what keeps the boards in the same
  // order from run to run.
  std::sort(Files.begin(), Files.end());
  for (const std::filesystem::path &File : Files) {
    std::string Text = ReadText(File);
    // The whole text must match. A copy that differs in one byte is added as a separate board that
    // is not the default, and the instruction limits then do not apply to it.
    if (Text == Tools::DefaultBoardText()) {
      Boards.front().Source = File.string();  // the default board, read from its file
      continue;
    }
    Boards.push_back(ParseBoard(Text, File.string(), File.stem().string()));
  }
  return Boards;
}

// Hub and store are local, so register changes and tokens from one dispatch cannot affect the
// next. That is what makes the figures independent of the order of images and boards.
DispatchFigures MeasureDispatch(const Tools::FlashImage &Image, const BoardEntry &Board, DataMode Mode) {
  Board::HubModel Hub;
  Board::ConfigStore Store;
  // An empty string from SetUpBoard means success.
  if (std::string Problem = Tools::SetUpBoard(Board.Description, Hub, Store); !Problem.empty()) {
    throw Tools::ToolError{Tools::ExitBadBoardFile, "board " + Board.Source + ": " + Problem};
  }
  // The copy lets a board move the image for this dispatch only; the caller's image keeps its
  // address for the next board. The names must match exactly for the address to apply.
  Tools::FlashImage Placed = Image;
  for (const auto &[Name, Address] : Board.Description.Flash.Addresses) {
    if (Name == Image.Name) Placed.FlashAddress = Address;
  }
  Tools::SimulationOptions Options;
  // The mode being measured decides this, not the board description, so both modes are run on
  // every board.
  Options.FlashIgnoresStores = Mode == DataMode::Flash;
  Tools::SimulationRecord Record = Tools::Simulate({Placed}, Hub, Store, Options);

  // One image went in, so its run is the first entry. This is a reference into Record, which must
  // stay alive until the figures are copied.
  const Tools::ImageRun &Run = Record.Images.front();
  DispatchFigures Figures;
  Figures.Result = Run.Result.Result;
  // An error of the whole run takes precedence over the message of the image's own result.
  Figures.Message = Record.Error ? Record.Error->Message : Run.Result.Message;
  Figures.Status = Run.Result.Status;
  Figures.Instructions = Run.Result.ImageInstructions;
  Figures.StackBytes = Run.Result.MaxStackDepth;
  Figures.Accesses = Run.AccessCount;
  Figures.StoreCalls = Run.StoreCallCount;
  Figures.IgnoredStores = Run.Result.IgnoredStores;
  Figures.Unmodelled = Run.Unmodelled;
  return Figures;
}

// Runs are stored board by board, writable before flash: two boards give four entries, the default
// board's two first.
ImageMeasurement MeasureImage(const Tools::FlashImage &Image, const std::vector<BoardEntry> &Boards) {
  ImageMeasurement Measured;
  Measured.Name = Image.Name;
  Measured.Path = Image.Path;
  Measured.Size = MeasureSize(Image.Image);
  Measured.Budget = FindBudget(Image.Name);
  for (const BoardEntry &Board : Boards) {
    for (DataMode Mode : {DataMode::Writable, DataMode::Flash}) {
      Measured.Runs.push_back({Board.Name, Board.IsDefault, Mode, MeasureDispatch(Image, Board, Mode)});
    }
  }
  return Measured;
}

// A figure equal to its limit is within budget: with a limit of 4096 file bytes, 4096 passes and
// 4097 is a problem. An image without a budget gives an empty list, even when its runs failed.
std::vector<std::string> BudgetProblems(const ImageMeasurement &Image) {
  std::vector<std::string> Problems;
  const ImageBudget *Limit = Image.Budget;
  if (Limit == nullptr) return Problems;
  if (Image.Size.FileBytes > Limit->FileBytes) {
    Problems.push_back(Image.Name + ": " + std::to_string(Image.Size.FileBytes) + " file bytes > " +
                       std::to_string(Limit->FileBytes));
  }
  for (const BoardRun &Run : Image.Runs) {
    const DispatchFigures &Figures = Run.Figures;
    if (!Figures.Completed()) {
      std::string Why;
      if (Figures.Result != Emulator::Outcome::Completed) {
        Why = Emulator::Describe(Figures.Result);
        if (!Figures.Message.empty()) Why += ": " + Figures.Message;
      } else {
        // This relies on Completed() being false for a completed outcome only when Unmodelled has
        // an entry, since front() on an empty list is undefined. A change to Completed() must keep
        // that true.
        Why = "unmodelled by the board: " + Figures.Unmodelled.front();
      }
      Problems.push_back(RunName(Image, Run) + ": did not complete: " + Why);
      // A run that stopped early has only partial figures, so it is reported once and not compared
      // with the limits.
      continue;
    }
    if (Figures.StackBytes > Limit->StackBytes) {
      Problems.push_back(RunName(Image, Run) + ": " + std::to_string(Figures.StackBytes) + " stack bytes > " +
                         std::to_string(Limit->StackBytes));
    }
    // The limit depends on the data mode and is applied on the default board alone, whereas the
    // stack limit above holds on every board.
    uint64_t Instructions = Run.Mode == DataMode::Writable ? Limit->InstructionsWritable : Limit->InstructionsFlash;
    if (Run.DefaultBoard && Figures.Instructions > Instructions) {
      Problems.push_back(RunName(Image, Run) + ": " + std::to_string(Figures.Instructions) + " instructions > " +
                         std::to_string(Instructions));
    }
  }
  return Problems;
}

}  // namespace Budget
