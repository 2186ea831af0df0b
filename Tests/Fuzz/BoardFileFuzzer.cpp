// Fuzz target for the board-file reader and the board set-up: any text at all. The reader
// must refuse with a reason and a line within the text, or give a description that the
// set-up turns into a board (or refuses with a reason), and it must give the same answer
// when it reads the same text again.
#include <algorithm>
#include <string>

#include "BoardFile.h"
#include "BoardSetup.h"
#include "Check.h"
#include "ConfigStore.h"
#include "HubModel.h"

namespace {

using Fuzz::Require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Text(reinterpret_cast<const char *>(Data), Size);
  BoardFiles::BoardDescription Board;
  BoardFiles::BoardFileError Error;
  bool Read = BoardFiles::ParseBoardFile(Text, "fuzz.toml", Board, Error);
  BoardFiles::BoardDescription Again;
  BoardFiles::BoardFileError ErrorAgain;
  Require(BoardFiles::ParseBoardFile(Text, "fuzz.toml", Again, ErrorAgain) == Read, "a second reading disagrees");
  if (!Read) {
    Require(!Error.Message.empty(), "a board file refused without a reason");
    Require(Error.Message == ErrorAgain.Message && Error.Line == ErrorAgain.Line, "a second reading names another problem");
    size_t Lines = std::count(Text.begin(), Text.end(), '\n') + 1;
    Require(Error.Line <= Lines, "the problem's line " + std::to_string(Error.Line) + " lies past the text's " +
                                     std::to_string(Lines));
    return 0;
  }
  Board::HubModel Hub;
  Board::ConfigStore Store;
  std::string Problem = Simulation::SetUpBoard(Board, Hub, Store);
  Board::HubModel HubAgain;
  Board::ConfigStore StoreAgain;
  Require(Simulation::SetUpBoard(Again, HubAgain, StoreAgain) == Problem, "a second set-up disagrees");
  Require(Hub.Violations().empty(), "setting up the board broke a hardware rule");
  return 0;
}
