/*
 * Works out what an image costs and compares it with its budget. MeasureImage drives the work: it
 * takes the sizes from the image and from a trial packaging, then has MeasureDispatch emulate the
 * image on each usable board, once per data mode. Every dispatch builds its own hub and store, so
 * the runs share only the optional RunBudget, which can end the series early. A board that cannot
 * be set up or an image that cannot be placed comes back as an error, whereas a run that ends
 * badly is kept in the figures, and BudgetProblems turns it into a line of its own.
 */
#include "Measure.h"

#include "BoardRun.h"
#include "BoardSetup.h"
#include "ModuleName.h"
#include "ConfigStore.h"
#include "HubModel.h"
#include "Simulation.h"
#include "Volume.h"

namespace Budget {

namespace {

// Names the data mode as well as the board, since each board is run in both modes and a problem
// line must tell the two apart.
std::string RunName(const ImageMeasurement &Image, const BoardRun &Run) {
  return Image.Name + " on " + Run.Board + ", " + Describe(Run.Mode) + " data";
}

}  // namespace

const char *Describe(DataMode Mode) { return Mode == DataMode::Writable ? "writable" : "flash"; }

// The sizes of the TE image and the firmware file fwpack makes of Image, placed as the
// first file of a volume (where the file lies does not change its size).
void MeasurePackaging(const FirmwareFiles::ExecutableImage &Image, const std::string &Name, ImageSize &Size) {
  using namespace FirmwareFiles;
  // Only sizes are read from the result, so the file GUID is left at its default. The dependency
  // is built in because it counts towards the firmware file's size.
  PeimModule Module{Name, Guid{}, Image.Bytes, BuildPushDepex(StorePpiGuid)};
  Result<PreparedPeim> Prepared = PreparePeim(Module);
  // On failure the two packaged sizes stay 0, which would pass any limit. PackagingProblem is
  // therefore what readers of Size must test first.
  if (!Prepared) {
    Size.PackagingProblem = Prepared.Error.Message;
    return;
  }
  // The file's address follows from the data alignment found by PreparePeim, so preparing has to
  // come before placing.
  Result<PlacedPeim> Placed = BuildPeimFile(
      *Prepared, DefaultVolumeBase, DefaultVolumeBase + AlignedFileOffset(VolumeHeaderLength, Prepared->DataAlignment));
  if (!Placed) {
    Size.PackagingProblem = Placed.Error.Message;
    return;
  }
  Size.TeBytes = static_cast<uint32_t>(Placed->Image.size());
  Size.FirmwareFileBytes = static_cast<uint32_t>(Placed->File.size());
}

// A packaging failure does not stop the measurement: the file, header and section sizes are still
// filled in.
ImageSize MeasureSize(const FirmwareFiles::ExecutableImage &Image, const std::string &Name) {
  ImageSize Size;
  MeasurePackaging(Image, Name, Size);
  Size.FileBytes = static_cast<uint32_t>(Image.Bytes.size());
  Size.HeaderBytes = Image.SizeOfHeaders;
  for (const FirmwareFiles::ImageSection &Section : Image.Sections) {
    Size.Sections.push_back({Section.Name, Section.SizeOfRawData, Section.VirtualSize});
  }
  return Size;
}

Common::Result<std::vector<BoardEntry>> LoadBoards(const std::string &Directory) {
  return BoardFiles::LoadBoardDirectory(Directory);
}

Common::Result<DispatchFigures> MeasureDispatch(const Simulation::FlashImage &Image, const BoardEntry &Board,
                                                DataMode Mode, Simulation::RunBudget *Budget,
                                                uint64_t InstructionLimit) {
  Board::HubModel Hub;
  Board::ConfigStore Store;
  if (Common::Status SetUp = Simulation::SetUpBoardRun(Board, Hub, Store); !SetUp) return SetUp.Error;
  // Works on a copy because the flash address depends on the board, and the caller passes the same
  // Image for the next one. A board that names no address for the image leaves the image's own in
  // force.
  Simulation::FlashImage Placed = Image;
  Placed.FlashAddress = BoardFiles::BoardFlashAddress(Board.Description, Image.Name).value_or(Image.FlashAddress);
  // Must follow SetUpBoardRun, since the placement is checked against the configuration registers
  // of the hub set up there.
  if (Common::Status Fits = Simulation::CheckPlacement(Placed, Hub.ConfigRegisters()); !Fits) return Fits.Error;
  Simulation::SimulationOptions Options;
  Options.FlashIgnoresStores = Mode == DataMode::Flash;
  Options.Budget = Budget;
  Options.InstructionLimit = InstructionLimit;
  Simulation::SimulationRecord Record = Simulation::Simulate({Placed}, Hub, Store, Options);

  // Simulate was given a list of one image, so the first run is the one measured.
  const Simulation::ImageRun &Run = Record.Images.front();
  DispatchFigures Figures;
  Figures.Result = Run.Dispatch.Result;
  // An error of the simulation as a whole takes precedence over the dispatch's own message.
  Figures.Message = Record.Error ? Record.Error->Message : Run.Dispatch.Message;
  Figures.Status = Run.Dispatch.Status;
  Figures.Instructions = Run.Dispatch.ImageInstructions;
  Figures.StackBytes = Run.Dispatch.MaxStackDepth;
  Figures.Accesses = Run.AccessCount;
  Figures.DeviceIdReads = Run.DeviceIdReadCount;
  Figures.StoreCalls = Run.StoreCallCount;
  Figures.IgnoredStores = Run.Dispatch.IgnoredStores;
  Figures.Unmodelled = Run.Unmodelled;
  return Figures;
}

Common::Result<ImageMeasurement> MeasureImage(const Simulation::FlashImage &Image,
                                              const std::vector<BoardEntry> &Boards, Simulation::RunBudget *Budget,
                                              uint64_t InstructionLimit) {
  ImageMeasurement Measured;
  Measured.Name = Image.Name;
  Measured.Path = Image.Path;
  Measured.Size = MeasureSize(Image.Image, std::string(BoardFiles::ModuleStem(Image.Name)));
  Measured.StoreNumbers = Simulation::StoreNumbersOf(Image.Image, Measured.CarriesTokenRecord);
  // The lookup needs the exact file name, so a renamed image gets nullptr here and BudgetProblems
  // then reports nothing for it.
  Measured.Budget = FindBudget(Image.Name);
  for (const BoardEntry &Board : Boards) {
    if (!Board.Refused.empty()) continue;  // listed in the report with its reason
    for (DataMode Mode : {DataMode::Writable, DataMode::Flash}) {
      // Tested before each dispatch, so the run that used up the budget is still recorded. The
      // partial list is returned as a success; a caller tells it from a full one by Budget->Spent.
      if (Budget && !Budget->Spent.empty()) return Measured;
      Common::Result<DispatchFigures> Figures = MeasureDispatch(Image, Board, Mode, Budget, InstructionLimit);
      // An error drops the whole measurement, including the runs already made.
      if (!Figures) return Figures.Error;
      Measured.Runs.push_back({Board.Name, Board.IsDefault, Mode, std::move(*Figures)});
    }
  }
  return Measured;
}

std::vector<std::string> BudgetProblems(const ImageMeasurement &Image) {
  std::vector<std::string> Problems;
  const ImageBudget *Limit = Image.Budget;
  if (Limit == nullptr) return Problems;
  // Limits are inclusive: StrapReader.efi passes with 2816 file bytes, and with 2817 gives
  // "StrapReader.efi: 2817 file bytes > 2816".
  if (Image.Size.FileBytes > Limit->FileBytes) {
    Problems.push_back(Image.Name + ": " + std::to_string(Image.Size.FileBytes) + " file bytes > " +
                       std::to_string(Limit->FileBytes));
  }
  if (!Image.Size.PackagingProblem.empty()) {
    Problems.push_back(Image.Name + ": cannot be packaged: " + Image.Size.PackagingProblem);
  } else {
    if (Image.Size.TeBytes > Limit->TeBytes) {
      Problems.push_back(Image.Name + ": " + std::to_string(Image.Size.TeBytes) + " TE bytes > " +
                         std::to_string(Limit->TeBytes));
    }
    // Compared with the TE size measured, not the one budgeted, so this bounds the wrapping alone:
    // a TE image of 2368 bytes allows a firmware file of up to 2368 + 128 = 2496 bytes.
    if (Image.Size.FirmwareFileBytes > Image.Size.TeBytes + FirmwareFileOverheadBytes) {
      Problems.push_back(Image.Name + ": firmware file of " + std::to_string(Image.Size.FirmwareFileBytes) +
                         " bytes > TE + " + std::to_string(FirmwareFileOverheadBytes));
    }
  }
  for (const BoardRun &Run : Image.Runs) {
    const DispatchFigures &Figures = Run.Figures;
    if (!Figures.Completed()) {
      std::string Why;
      // Completed() is false for two reasons. If the outcome itself is Completed, Unmodelled
      // cannot be empty, which is what makes front() valid in the other branch.
      if (Figures.Result != Emulator::Outcome::Completed) {
        Why = Emulator::Describe(Figures.Result);
        if (!Figures.Message.empty()) Why += ": " + Figures.Message;
      } else {
        Why = "unmodelled by the board: " + Figures.Unmodelled.front();
      }
      Problems.push_back(RunName(Image, Run) + ": did not complete: " + Why);
      // The counts of an unfinished run would look too low, so they are not compared.
      continue;
    }
    if (Figures.StackBytes > Limit->StackBytes) {
      Problems.push_back(RunName(Image, Run) + ": " + std::to_string(Figures.StackBytes) + " stack bytes > " +
                         std::to_string(Limit->StackBytes));
    }
    uint64_t Instructions = Run.Mode == DataMode::Writable ? Limit->InstructionsWritable : Limit->InstructionsFlash;
    // Instructions are held to the budget on the default board only, while the stack limit above
    // applies to every board. The mode picks the limit: 3000 for StrapReader.efi with writable
    // data, 5000 with flash data.
    if (Run.DefaultBoard && Figures.Instructions > Instructions) {
      Problems.push_back(RunName(Image, Run) + ": " + std::to_string(Figures.Instructions) + " instructions > " +
                         std::to_string(Instructions));
    }
  }
  return Problems;
}

}  // namespace Budget
