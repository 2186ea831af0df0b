#include "BoardRun.h"

#include <algorithm>

#include "BoardSetup.h"
#include "ImageLoader.h"
#include "Placement.h"

namespace Tools {

namespace {

// Each image's address: the command line's, else the board file's by file name. A name
// under [flash.addresses] that no image has is a mistake in the board file.
std::vector<ImageRequest> ImageRequests(const LoadedBoard &Board, const RunRequest &Request) {
  std::vector<ImageRequest> Requests;
  for (size_t I = 0; I < Request.Images.size(); ++I) {
    ImageRequest Image{Request.Images[I], BoardFlashAddress(Board.Description, FileName(Request.Images[I]))};
    if (I < Request.FlashAddresses.size()) Image.FlashAddress = Request.FlashAddresses[I];
    Requests.push_back(Image);
  }
  for (const auto &[Name, Address] : Board.Description.Flash.Addresses) {
    bool Given = false;
    for (const std::string &Path : Request.Images) Given = Given || FileName(Path) == Name;
    if (!Given) {
      throw ToolError{ExitBadBoardFile, "board " + Board.Source + ": [flash.addresses] names \"" + Name +
                                            "\", which is none of the images given"};
    }
  }
  return Requests;
}

}  // namespace

void RunBoard(const LoadedBoard &Board, const RunRequest &Request, BoardRun &Run) {
  std::vector<ImageRequest> Requests = ImageRequests(Board, Request);
  if (std::string Problem = SetUpBoard(Board.Description, Run.Hub, Run.Store); !Problem.empty()) {
    throw ToolError{ExitBadBoardFile, "board " + Board.Source + ": " + Problem};
  }
  // A firmware volume is dispatched alone, as the Foundation dispatches its PEIMs.
  bool Volume = std::any_of(Request.Images.begin(), Request.Images.end(), IsVolumeFile);
  if (Volume && Request.Images.size() != 1) {
    throw ToolError{ExitUsage, "a firmware volume is dispatched alone, without other images or volumes"};
  }
  LoadedVolume InVolume;
  if (Volume) {
    InVolume = LoadVolume(Requests[0].Path, Requests[0].FlashAddress.value_or(Emulator::DefaultFlashAddress),
                          Run.Hub.ConfigRegisters());
  }
  std::vector<FlashImage> Images = Volume ? std::move(InVolume.Modules) : LoadImages(Requests, Run.Hub.ConfigRegisters());
  if (!Volume) CheckFlashLayout(Images);
  SimulationOptions Options;
  Options.FlashIgnoresStores = Board.Description.Flash.IgnoresStores && !Request.WritableData;
  Options.InstructionLimit = Request.InstructionLimit;
  Options.AccessLimit = Request.AccessLimit;
  Run.Summary = {Board.Name, Board.Source, Board.Description.Description, Run.Hub.DeviceId, Run.Hub.EcamBase,
                 Options.FlashIgnoresStores};
  Run.Record = Volume ? SimulateVolume(Images, InVolume.SearchEnded, Run.Hub, Run.Store, Options)
                      : Simulate(Images, Run.Hub, Run.Store, Options);
  Run.ExitStatus = Run.Record.Error ? Run.Record.Error->Code : ExitSuccess;
  if (Board.Description.Expect.Present) {
    Run.Expectations = CheckExpectations(Board.Description.Expect, Run.Record, Run.ExitStatus, Run.Hub);
  }
}

}  // namespace Tools
