// The figures behind the budgets: an image's size by section, and what one dispatch of it
// costs on a board, with its data writable and with its data in flash. Each dispatch runs
// the image alone on a freshly set-up board (boardsim's board loader and recorded
// dispatch), so a figure never depends on what ran before.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BoardLoader.h"
#include "Budgets.h"
#include "Emulator.h"
#include "ImageLoader.h"
#include "Result.h"
#include "Simulation.h"

namespace Budget {

struct SectionSize {
  std::string Name;
  uint32_t FileBytes = 0;  // SizeOfRawData: what the section takes in the file
  uint32_t UsedBytes = 0;  // VirtualSize: what of it the image uses
};

struct ImageSize {
  uint32_t FileBytes = 0;
  uint32_t HeaderBytes = 0;  // SizeOfHeaders: DOS stub, PE headers, section table
  std::vector<SectionSize> Sections;
  // The image as fwpack delivers it: converted to TE, and as a PEIM firmware file in a
  // volume (with the store dependency and its name). 0 with Problem set when it cannot
  // be packaged.
  uint32_t TeBytes = 0;
  uint32_t FirmwareFileBytes = 0;
  std::string PackagingProblem;
};

// Name: the module's name (the image's file name without ".efi"), for its UI section.
ImageSize MeasureSize(const FirmwareFiles::ExecutableImage &Image, const std::string &Name);

enum class DataMode : uint8_t {
  Writable,  // stores into the image stick, as if it ran from RAM
  Flash,     // stores into the image are dropped, as flash drops them
};

const char *Describe(DataMode Mode);  // "writable", "flash"

struct DispatchFigures {
  Emulator::Outcome Result = Emulator::Outcome::Refused;
  std::string Message;                  // why the run ended early; empty when it completed
  uint32_t Status = 0;                  // the entry's EAX
  uint64_t Instructions = 0;            // executed inside the image
  uint32_t StackBytes = 0;              // deepest stack below the entry's stack pointer
  uint64_t Accesses = 0;                // physical accesses, repeats unfolded
  uint64_t DeviceIdReads = 0;           // of Accesses: 16-bit reads of the hub's device identifier
                                        // (bus 0, device 31, function 0, offset 2) where the board
                                        // decodes its configuration space
  uint64_t StoreCalls = 0;              // configuration-store calls, LocatePpi included
  uint64_t IgnoredStores = 0;           // stores into the image that flash dropped
  std::vector<std::string> Unmodelled;  // accesses or store calls the board does not serve

  bool Completed() const { return Result == Emulator::Outcome::Completed && Unmodelled.empty(); }
};

// A board to measure on: the built-in one is the default board of the budgets.
using BoardEntry = BoardFiles::LoadedBoard;

// BoardFiles::LoadBoardDirectory: the built-in board, then every board file of Directory.
Common::Result<std::vector<BoardEntry>> LoadBoards(const std::string &Directory);

// One dispatch of Image on a board set up as Board describes, at the board's flash
// address for the image (else Image.FlashAddress). The error when the board cannot be
// set up or the image cannot run in place there, as boardsim refuses both.
// Budget: the run's, whose instructions every dispatch spends (nullptr: unbounded).
Common::Result<DispatchFigures> MeasureDispatch(
    const Simulation::FlashImage &Image, const BoardEntry &Board, DataMode Mode,
    Simulation::RunBudget *Budget = nullptr,
    uint64_t InstructionLimit = Simulation::SimulationOptions{}.InstructionLimit);

struct BoardRun {
  std::string Board;
  bool DefaultBoard = false;
  DataMode Mode = DataMode::Writable;
  DispatchFigures Figures;
};

struct ImageMeasurement {
  std::string Name;  // file name
  std::string Path;
  ImageSize Size;
  Board::TokenNumbers StoreNumbers;     // the numbers the image calls the store with
  bool CarriesTokenRecord = false;      // StoreNumbers are its record's, not the built-in ones
  const ImageBudget *Budget = nullptr;  // nullptr: the image has no budget
  std::vector<BoardRun> Runs;           // per board in board order: writable, then flash
};

// Stops after the dispatch that spends Budget (Budget->Spent set): the runs so far. The
// error of the first dispatch refused (MeasureDispatch).
Common::Result<ImageMeasurement> MeasureImage(
    const Simulation::FlashImage &Image, const std::vector<BoardEntry> &Boards, Simulation::RunBudget *Budget = nullptr,
    uint64_t InstructionLimit = Simulation::SimulationOptions{}.InstructionLimit);

// Every way the measurement breaks its budget, one line each ("StrapReader.efi: ...");
// empty when it is within every budget or has none. A run that did not complete breaks
// the budget too: its figures say nothing.
std::vector<std::string> BudgetProblems(const ImageMeasurement &Image);

}  // namespace Budget
