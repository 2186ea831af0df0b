// One run of the images on one board, from its description to the finished record: the
// images' flash addresses, the board set-up, the dispatch, the run's exit status and the
// check of the board's expectations. boardsim's single run and its regression mode both
// run a board through here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BoardLoader.h"
#include "ConfigStore.h"
#include "BoardSummary.h"
#include "ExpectationCheck.h"
#include "HubModel.h"
#include "Result.h"
#include "Simulation.h"

namespace Simulation {

struct RunRequest {
  std::vector<std::string> Images;                      // in dispatch order
  std::vector<std::optional<uint32_t>> FlashAddresses;  // from the command line, by image index
  bool WritableData = false;
  uint64_t InstructionLimit = SimulationOptions{}.InstructionLimit;
  uint64_t AccessLimit = SimulationOptions{}.AccessLimit;
  RunBudget *Budget = nullptr;  // the tool run's, shared by every board it runs
  // Judge the board's [expect] table (its image names checked against the images before
  // anything runs); false for a run that only reports.
  bool CheckExpectations = true;
  // The exit status a run that ended so gives (none: every image ran to its end): the
  // tools' exit table, which the [expect] table's exit-status is judged by.
  int (*ExitStatusOf)(const std::optional<Common::ErrorKind> &Ended) = nullptr;
};

struct BoardRun {
  BoardSummary Summary;
  SimulationRecord Record;
  Board::HubModel Hub;  // as the run left it
  Board::ConfigStore Store;
  int ExitStatus = 0;                           // the run's own: that of the error that ended it, if any (ExitStatusOf)
  std::vector<ExpectationResult> Expectations;  // empty when the board has no [expect] or it is not checked
};

// Hub and Store set up as Board describes, as every run on it starts (RunBoard's and
// budget-report's dispatches); the error, naming the board, when the board is refused.
Common::Status SetUpBoardRun(const BoardFiles::LoadedBoard &Board, Board::HubModel &Hub, Board::ConfigStore &Store);

// Runs Request's images on Board. The error when the board or an image is refused before
// anything runs.
Common::Status RunBoard(const BoardFiles::LoadedBoard &Board, const RunRequest &Request, BoardRun &Run);

}  // namespace Simulation
