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
  Common::Result<BoardFiles::BoardDescription> Read = BoardFiles::ParseBoardFile(Text, "fuzz.toml");
  Common::Result<BoardFiles::BoardDescription> ReadAgain = BoardFiles::ParseBoardFile(Text, "fuzz.toml");
  Require(bool(ReadAgain) == bool(Read), "a second reading disagrees");
  if (!Read) {
    const std::string &Message = Read.Error.Message;
    Require(Read.Error.Kind == Common::ErrorKind::BadBoardFile, "a board file refused as something else");
    Require(Message.rfind("fuzz.toml", 0) == 0 && Message.size() > std::string("fuzz.toml: ").size(),
            "a board file refused without its name and a reason");
    Require(Message == ReadAgain.Error.Message, "a second reading names another problem");
    // "fuzz.toml, line N: ...": the line lies within the text.
    if (Message.rfind("fuzz.toml, line ", 0) == 0) {
      size_t Line = std::stoul(Message.substr(std::string("fuzz.toml, line ").size()));
      size_t Lines = std::count(Text.begin(), Text.end(), '\n') + 1;
      Require(Line <= Lines,
              "the problem's line " + std::to_string(Line) + " lies past the text's " + std::to_string(Lines));
    }
    return 0;
  }
  const BoardFiles::BoardDescription &Board = *Read;
  const BoardFiles::BoardDescription &Again = *ReadAgain;
  Board::HubModel Hub;
  Board::ConfigStore Store;
  std::string Problem = Simulation::SetUpBoard(Board, Hub, Store);
  Board::HubModel HubAgain;
  Board::ConfigStore StoreAgain;
  Require(Simulation::SetUpBoard(Again, HubAgain, StoreAgain) == Problem, "a second set-up disagrees");
  Require(Hub.Violations().empty(), "setting up the board broke a hardware rule");
  return 0;
}
