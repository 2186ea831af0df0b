/*
 * Measures images against their budgets and reports the outcome as text or JSON. RunBudgetReport
 * loads the boards and images, measures one image after another under a shared instruction budget,
 * writes the report, and only then turns what it found into a final error. The report builders
 * work from the finished measurements and ask BudgetProblems again for each image, so the text,
 * the JSON and the exit status rest on the same judgement.
 */
#include "BudgetReport.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "JsonKeys.h"

#include "ImageLoader.h"
#include "Report.h"
#include "StatusNames.h"
#include "ToolMain.h"

namespace Budget {

namespace {

using Common::TextLines;

// Text and spaces up to Width columns as the report shows it (a name's escapes are wider).
std::string Right(const std::string &Text, size_t Width) {
  // Pads on the left, for numbers: "42" in width 5 gets three spaces before it. Text that is too
  // wide is returned whole and pushes the row out of line rather than losing digits. The
  // comparison must come before the subtraction, because the widths are unsigned and a negative
  // difference would wrap to a huge count of spaces.
  size_t Shown = Common::ShownWidth(Text);
  return Shown < Width ? std::string(Width - Shown, ' ') + Text : Text;
}

std::string Left(const std::string &Text, size_t Width) {
  size_t Shown = Common::ShownWidth(Text);
  return Shown < Width ? Text + std::string(Width - Shown, ' ') : Text;
}

std::string Number(uint64_t Value) { return std::to_string(Value); }

std::string BoardLabel(const BoardRun &Run) { return Run.DefaultBoard ? Run.Board + " (default)" : Run.Board; }

// The order of the tests matters. Completed() can be false although the emulator's outcome is
// Completed, and that case is named as an unmodelled access. Describing the outcome directly would
// make such a run look like a normal end.
std::string EndText(const DispatchFigures &Figures) {
  if (Figures.Completed()) return Common::StatusName(Figures.Status);
  if (Figures.Result == Emulator::Outcome::Completed) return "unmodelled access";
  return Emulator::Describe(Figures.Result);
}

void TextSizes(TextLines &Out, const ImageMeasurement &Image) {
  Out.push_back("  store tokens: " + Reports::StoreNumbersText(Image.StoreNumbers, Image.CarriesTokenRecord));
  Out.push_back("  section   file bytes  used bytes");
  // Headers have a single figure, so the used-bytes column stays empty in this row. The widths 8
  // and 12 are repeated in the section rows and must change together.
  Out.push_back("  " + Left("headers", 8) + Right(Number(Image.Size.HeaderBytes), 12));
  for (const SectionSize &Section : Image.Size.Sections) {
    Out.push_back("  " + Left(Section.Name, 8) + Right(Number(Section.FileBytes), 12) +
                  Right(Number(Section.UsedBytes), 12));
  }
  // An image that cannot be packaged gets the reason in place of the TE and firmware file sizes,
  // and the return keeps the size line from being printed.
  if (!Image.Size.PackagingProblem.empty()) {
    Out.push_back("  packaged: cannot be: " + Image.Size.PackagingProblem);
    return;
  }
  // The last figure is what the firmware file adds around the TE image: 2060 bytes for a TE of
  // 2000 prints "60 over the TE". It assumes that the file is never smaller than the TE it holds.
  Out.push_back("  packaged: TE image " + Number(Image.Size.TeBytes) + " bytes, firmware file " +
                Number(Image.Size.FirmwareFileBytes) + " bytes (" +
                Number(Image.Size.FirmwareFileBytes - Image.Size.TeBytes) + " over the TE)");
}

void TextRuns(TextLines &Out, const ImageMeasurement &Image) {
  // A first pass finds the widest label so that the rows can be aligned in the second. The start
  // value 5 is the length of the heading "board", which keeps the column wide enough when all
  // labels are shorter.
  size_t BoardWidth = 5;
  for (const BoardRun &Run : Image.Runs) BoardWidth = std::max(BoardWidth, Common::ShownWidth(BoardLabel(Run)));
  Out.push_back("  " + Left("board", BoardWidth) +
                "  data      instructions  stack bytes  accesses  id reads  store calls  dropped stores  entry");
  for (const BoardRun &Run : Image.Runs) {
    const DispatchFigures &F = Run.Figures;
    // The label is printed on the writable row only, so that a board's two rows read as one group.
    // This works as long as the writable run comes directly before the flash run of the same board
    // in Runs.
    bool First = Run.Mode == DataMode::Writable;
    // Each number's width is its heading plus two spaces: "stack bytes" has 11 characters, so its
    // column takes 13. Renaming a heading means adjusting the width here.
    Out.push_back("  " + Left(First ? BoardLabel(Run) : "", BoardWidth) + "  " + Left(Describe(Run.Mode), 8) +
                  Right(Number(F.Instructions), 14) + Right(Number(F.StackBytes), 13) + Right(Number(F.Accesses), 10) +
                  Right(Number(F.DeviceIdReads), 10) + Right(Number(F.StoreCalls), 13) +
                  Right(Number(F.IgnoredStores), 16) + "  " + EndText(F));
  }
}

void TextBudget(TextLines &Out, const ImageMeasurement &Image, const std::vector<std::string> &Problems) {
  const ImageBudget *Limit = Image.Budget;
  // A null pointer means that the image has no budget. The line says so explicitly, so that a
  // missing budget is not mistaken for one that was kept.
  if (Limit == nullptr) {
    Out.push_back("  budget: none for this image");
    return;
  }
  // The verdict depends on Problems alone, and no limit is compared again here. The word "OVER"
  // and the list below it therefore cannot disagree with each other.
  Out.push_back("  budget: " + Number(Limit->FileBytes) + " file bytes, " + Number(Limit->TeBytes) +
                " TE bytes, firmware file TE + " + Number(FirmwareFileOverheadBytes) + "; " +
                Number(Limit->InstructionsWritable) + " / " + Number(Limit->InstructionsFlash) +
                " instructions (writable / flash data) on the default board; " + Number(Limit->StackBytes) +
                " stack bytes on every board: " + (Problems.empty() ? "within" : "OVER"));
  for (const std::string &Problem : Problems) Out.push_back("    over: " + Problem);
}

// Keeps apart what the text table merges: the default board is a flag instead of a suffix on the
// name, and the outcome, completion and status are separate keys. A run that ended on an
// unmodelled access can thus show the outcome of a completed dispatch next to a false completed
// flag.
nlohmann::ordered_json RunJson(const BoardRun &Run) {
  const DispatchFigures &F = Run.Figures;
  nlohmann::ordered_json Json;
  Json[JsonKey::Board] = Run.Board;
  Json[JsonKey::DefaultBoard] = Run.DefaultBoard;
  Json[JsonKey::Data] = Describe(Run.Mode);
  Json[JsonKey::Outcome] = Emulator::Describe(F.Result);
  Json[JsonKey::Completed] = F.Completed();
  Json[JsonKey::Status] = F.Status;
  Json[JsonKey::StatusName] = Common::StatusName(F.Status);
  Json[JsonKey::ImageInstructions] = F.Instructions;
  Json[JsonKey::MaxStackDepth] = F.StackBytes;
  Json[JsonKey::AccessCount] = F.Accesses;
  Json[JsonKey::DeviceIdReads] = F.DeviceIdReads;
  Json[JsonKey::StoreCallCount] = F.StoreCalls;
  Json[JsonKey::IgnoredStores] = F.IgnoredStores;
  Json[JsonKey::Message] = F.Message;
  Json[JsonKey::Unmodelled] = F.Unmodelled;
  return Json;
}

nlohmann::ordered_json ImageJson(const ImageMeasurement &Image, const std::vector<std::string> &Problems) {
  nlohmann::ordered_json Json;
  Json[JsonKey::Name] = Image.Name;
  Json[JsonKey::Path] = Image.Path;
  Json[JsonKey::StoreTokens] = Reports::StoreNumbersJson(Image.StoreNumbers, Image.CarriesTokenRecord);
  Json[JsonKey::FileBytes] = Image.Size.FileBytes;
  Json[JsonKey::HeaderBytes] = Image.Size.HeaderBytes;
  Json[JsonKey::TeBytes] = Image.Size.TeBytes;
  Json[JsonKey::FirmwareFileBytes] = Image.Size.FirmwareFileBytes;
  // Assigned before the loop so that an image without sections gives an empty array. A key filled
  // by push_back alone would be missing when there is nothing to add.
  Json[JsonKey::Sections] = nlohmann::ordered_json::array();
  for (const SectionSize &Section : Image.Size.Sections) {
    Json[JsonKey::Sections].push_back({{JsonKey::Name, Section.Name},
                                       {JsonKey::FileBytes, Section.FileBytes},
                                       {JsonKey::UsedBytes, Section.UsedBytes}});
  }
  // The key is present in both cases, with null for an image without a budget, so a reader can
  // tell "no budget" from limits of zero.
  if (Image.Budget == nullptr) {
    Json[JsonKey::Budget] = nullptr;
  } else {
    const ImageBudget &Limit = *Image.Budget;
    Json[JsonKey::Budget] = {{JsonKey::FileBytes, Limit.FileBytes},
                             {JsonKey::TeBytes, Limit.TeBytes},
                             {JsonKey::FirmwareFileOverheadBytes, FirmwareFileOverheadBytes},
                             {JsonKey::InstructionsWritable, Limit.InstructionsWritable},
                             {JsonKey::InstructionsFlash, Limit.InstructionsFlash},
                             {JsonKey::StackBytes, Limit.StackBytes}};
  }
  Json[JsonKey::Dispatches] = nlohmann::ordered_json::array();
  for (const BoardRun &Run : Image.Runs) Json[JsonKey::Dispatches].push_back(RunJson(Run));
  // Always an array, and empty when the image is within its limits or no problem was found.
  Json[JsonKey::OverBudget] = nlohmann::ordered_json::array();
  for (const std::string &Problem : Problems) Json[JsonKey::OverBudget].push_back(Problem);
  return Json;
}

}  // namespace

TextLines TextReport(const std::vector<BoardEntry> &Boards, const std::vector<ImageMeasurement> &Images,
                     const std::string &Stopped) {
  TextLines Out = {"budget-report: each image dispatched alone on a fresh board, once with writable data and once",
                   "with its data in flash that drops stores; exact counts from the emulator."};
  std::string Measured = "Boards:";
  for (const BoardEntry &Board : Boards) {
    // Refused boards are left out of this line because they have no measurements; each gets a line
    // of its own with the reason below.
    if (Board.Refused.empty()) Measured += " " + Board.Name + (Board.IsDefault ? " (default)" : "");
  }
  Out.push_back(Measured);
  for (const BoardEntry &Board : Boards) {
    if (!Board.Refused.empty()) Out.push_back("Board refused: " + Board.Refused);
  }
  bool Within = true;
  for (const ImageMeasurement &Image : Images) {
    std::vector<std::string> Problems = BudgetProblems(Image);
    // Problems is computed before the flag is combined, so an image that follows an over-budget
    // one still gets its own list. One image with a problem is enough to make the closing verdict
    // negative.
    Within = Within && Problems.empty();
    Out.push_back("");
    Out.push_back(Image.Name + " (" + Image.Path + "): " + Number(Image.Size.FileBytes) + " bytes");
    TextSizes(Out, Image);
    Out.push_back("");
    TextRuns(Out, Image);
    TextBudget(Out, Image, Problems);
  }
  Out.push_back("");
  // A stopped measurement gets no closing verdict, because nothing can be said about the images
  // that were not reached.
  if (!Stopped.empty()) {
    Out.push_back("Stopped: " + Stopped);
    return Out;
  }
  Out.push_back(Within ? "Every image is within its budget." : "Over budget (see above).");
  return Out;
}

std::string JsonReport(const std::vector<BoardEntry> &Boards, const std::vector<ImageMeasurement> &Images,
                       const std::string &Stopped) {
  nlohmann::ordered_json Json;
  Json[JsonKey::Boards] = nlohmann::ordered_json::array();
  for (const BoardEntry &Board : Boards) {
    // A refused board stays in the list with its reason, while null marks a board that was
    // accepted.
    Json[JsonKey::Boards].push_back(
        {{JsonKey::Name, Board.Name},
         {JsonKey::Source, Board.Source},
         {JsonKey::Default, Board.IsDefault},
         {JsonKey::Refused,
          Board.Refused.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(Board.Refused)}});
  }
  Json[JsonKey::Images] = nlohmann::ordered_json::array();
  bool Within = true;
  for (const ImageMeasurement &Image : Images) {
    std::vector<std::string> Problems = BudgetProblems(Image);
    Within = Within && Problems.empty();
    Json[JsonKey::Images].push_back(ImageJson(Image, Problems));
  }
  // A stopped run is reported as not within budget even if every image measured so far fits.
  // Refused boards do not change this flag; they show in the board list and in the exit status.
  Json[JsonKey::WithinBudget] = Within && Stopped.empty();
  Json[JsonKey::Error] = nullptr;
  if (!Stopped.empty())
    Json[JsonKey::Error] = {{JsonKey::ExitCode, Tools::ExitStatus(Common::ErrorKind::RunBound)},
                            {JsonKey::Message, Stopped}};
  return Reports::JsonDocument(std::move(Json));
}

// Uses the same four top-level keys as JsonReport, with empty arrays, so a script can read both
// documents in the same way.
std::string JsonErrorReport(const Common::Error &Error, int ExitStatus) {
  nlohmann::ordered_json Json = {
      {JsonKey::Boards, nlohmann::ordered_json::array()},
      {JsonKey::Images, nlohmann::ordered_json::array()},
      {JsonKey::WithinBudget, false},
      {JsonKey::Error, {{JsonKey::ExitCode, ExitStatus}, {JsonKey::Message, Error.Message}}}};
  return Reports::JsonDocument(Json);
}

// Errors before the report is written return at once and leave standard output to the caller.
// After it, the order of the checks sets which error wins: a failed write, then the run's bound,
// then a refused board, then an exceeded budget.
Common::Status RunBudgetReport(const BudgetRequest &Request) {
  Common::Result<std::vector<BoardEntry>> LoadedBoards = LoadBoards(Request.BoardsDirectory);
  if (!LoadedBoards) return LoadedBoards.Error;
  const std::vector<BoardEntry> &Boards = *LoadedBoards;
  std::vector<Simulation::ImageRequest> Requests;
  // Each image runs alone, at the first flash address (or where a board file puts it).
  for (const std::string &Path : Request.Images) Requests.push_back({Path, Foundation::DefaultFlashAddress});
  std::vector<ImageMeasurement> Images;
  bool Within = true;
  // All images are loaded before the first is measured, so an unreadable last image ends the run
  // before any time is spent on the others.
  Common::Result<std::vector<Simulation::FlashImage>> LoadedImages = Simulation::LoadImages(Requests);
  if (!LoadedImages) return LoadedImages.Error;
  const std::vector<Simulation::FlashImage> &Loaded = *LoadedImages;
  // One budget serves the whole loop and is passed by pointer, so what one image uses up is no
  // longer there for the next. Creating it inside the loop would remove the bound on the run as a
  // whole.
  Simulation::RunBudget Budget(Request.InstructionLimit);
  std::string Stopped;
  for (const Simulation::FlashImage &Image : Loaded) {
    Common::Result<ImageMeasurement> Measured = MeasureImage(Image, Boards, &Budget, Request.InstructionLimit);
    if (!Measured) return Measured.Error;
    Images.push_back(std::move(*Measured));
    // Reads the stored copy, because Measured has just been moved from and no longer holds usable
    // figures.
    Within = Within && BudgetProblems(Images.back()).empty();
    // Checked after the image is stored, so the runs made before the stop still appear in the
    // report. With two boards and three images, a stop after three runs of the first image reads
    // "dispatch 3 of 4", since each board counts twice, and "2 images after it not measured".
    if (!Budget.Spent.empty()) {
      Stopped = Budget.Spent + " in " + Image.Name + "'s dispatch " + std::to_string(Images.back().Runs.size()) +
                " of " + std::to_string(2 * Boards.size()) + "; " + std::to_string(Loaded.size() - Images.size()) +
                " images after it not measured";
      break;
    }
  }
  // Written ahead of the checks below, so that the figures reach the reader even when the run ends
  // with an error.
  if (Common::Status Written = Request.Json ? Tools::WriteDocument(JsonReport(Boards, Images, Stopped))
                                            : Tools::WriteReport(TextReport(Boards, Images, Stopped));
      !Written) {
    return Written;
  }
  if (!Stopped.empty()) return Common::Error{Common::ErrorKind::RunBound, Stopped};
  // A board file of --boards that cannot be read, or is no valid board file, is refused
  // with its kind's status, once every other board is measured.
  size_t Refused = 0;
  // Counted in a separate pass because the next loop returns at the first refused board. That
  // board supplies the status and the message; with three refused, the message ends in "(and 2
  // more, see the report)".
  for (const BoardEntry &Board : Boards) Refused += Board.Refused.empty() ? 0 : 1;
  for (const BoardEntry &Board : Boards) {
    if (!Board.Refused.empty()) {
      return Common::Error{
          Board.RefusedKind,
          Board.Refused + (Refused > 1 ? " (and " + std::to_string(Refused - 1) + " more, see the report)" : "")};
    }
  }
  // The report names every image over its budget: the status says it, no line.
  if (Request.Check && !Within) return Common::Error{Common::ErrorKind::OverBudget, ""};
  // Without Check, an image over its budget still ends here as a success, and only the report
  // tells of it.
  return {};
}

}  // namespace Budget
