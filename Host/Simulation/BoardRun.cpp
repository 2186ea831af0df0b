#include "BoardRun.h"

#include "BoardSetup.h"
#include "ConfigBase.h"
#include "ImageLoader.h"

namespace Tools {

namespace {

// Each image's address: the command line's, else the board file's by file name. A name
// under [flash.addresses] that no image has is a mistake in the board file.
std::vector<ImageRequest> ImageRequests(const BoardDescription &Board, const BoardSummary &Summary,
                                        const RunRequest &Request) {
  std::vector<ImageRequest> Requests;
  for (size_t I = 0; I < Request.Images.size(); ++I) {
    ImageRequest Image{Request.Images[I], std::nullopt};
    if (I < Request.FlashAddresses.size()) Image.FlashAddress = Request.FlashAddresses[I];
    for (const auto &[Name, Address] : Board.Flash.Addresses) {
      if (!Image.FlashAddress && Name == FileName(Request.Images[I])) Image.FlashAddress = Address;
    }
    Requests.push_back(Image);
  }
  for (const auto &[Name, Address] : Board.Flash.Addresses) {
    bool Given = false;
    for (const std::string &Path : Request.Images) Given = Given || FileName(Path) == Name;
    if (!Given) {
      throw ToolError{ExitBadBoardFile, "board " + Summary.Source + ": [flash.addresses] names \"" + Name +
                                            "\", which is none of the images given"};
    }
  }
  return Requests;
}

}  // namespace

void RunBoard(const BoardDescription &Board, const BoardSummary &Summary, const RunRequest &Request, BoardRun &Run) {
  if (Request.Images.empty()) throw ToolError{ExitUsage, "no image given (see --help)"};
  std::vector<FlashImage> Images = LoadImages(ImageRequests(Board, Summary, Request));
  if (std::string Problem = SetUpBoard(Board, Run.Hub, Run.Store); !Problem.empty()) {
    throw ToolError{ExitBadBoardFile, "board " + Summary.Source + ": " + Problem};
  }
  for (const FlashImage &Image : Images) {
    uint64_t First = Image.FlashAddress, End = First + Image.Image.Bytes.size();
    uint64_t Registers = uint64_t{Run.Hub.EcamBase} + HubRegistersFirst;
    if (Run.Hub.EcamBase != 0 && First < Registers + (HubRegistersLast - HubRegistersFirst + 1) && Registers < End) {
      throw ToolError{ExitCannotRunInPlace, Image.Path + " cannot run in place: its flash range overlaps the hub's "
                                                         "configuration registers"};
    }
  }
  SimulationOptions Options;
  Options.FlashIgnoresStores = Board.Flash.IgnoresStores && !Request.WritableData;
  Options.InstructionLimit = Request.InstructionLimit;
  Run.Summary = Summary;
  Run.Summary.DeviceId = Run.Hub.DeviceId;
  Run.Summary.ConfigBase = Run.Hub.EcamBase;
  Run.Summary.FlashIgnoresStores = Options.FlashIgnoresStores;
  Run.Record = Simulate(Images, Run.Hub, Run.Store, Options);
  Run.ExitStatus = Run.Record.Error ? Run.Record.Error->Code : ExitSuccess;
  if (Board.Expect.Present) {
    Run.Expectations = CheckExpectations(Board.Expect, Run.Record, Run.ExitStatus, Run.Hub);
  }
}

}  // namespace Tools
