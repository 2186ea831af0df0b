#include "Boardsim.h"

#include <algorithm>
#include <iostream>
#include <optional>

#include "BoardLoader.h"
#include "BoardSetup.h"
#include "EscapeText.h"
#include "ExitCodes.h"
#include "ImageLoader.h"
#include "ParseNumber.h"
#include "Report.h"
#include "Simulation.h"
#include "ToolMain.h"

namespace Tools {

namespace {

std::vector<ImageRequest> ImageRequests(const BoardsimRequest &Request, const BoardDescription &Board) {
  if (Request.FlashAddresses.size() > Request.Images.size()) {
    throw ToolError{ExitUsage, std::to_string(Request.FlashAddresses.size()) + " --flash-address options for " +
                                   std::to_string(Request.Images.size()) + " images"};
  }
  std::vector<ImageRequest> Requests;
  for (size_t I = 0; I < Request.Images.size(); ++I) {
    ImageRequest Image{Request.Images[I], BoardFlashAddress(Board, FileName(Request.Images[I]))};
    if (I < Request.FlashAddresses.size()) {
      std::optional<uint64_t> Address = Common::ParseNumber(Request.FlashAddresses[I], 0xFFFFFFFF);
      if (!Address) {
        throw ToolError{ExitUsage, "--flash-address " + Request.FlashAddresses[I] +
                                       " is not an address below 4 GiB (decimal or 0x hexadecimal)"};
      }
      Image.FlashAddress = static_cast<uint32_t>(*Address);
    }
    Requests.push_back(Image);
  }
  return Requests;
}

// A limit as typed on the command line: empty keeps Default.
uint64_t PositiveOption(const char *Option, const std::string &Typed, uint64_t Default) {
  if (Typed.empty()) return Default;
  std::optional<uint64_t> Limit = Common::ParseNumber(Typed, UINT64_MAX);
  if (!Limit || *Limit == 0) throw ToolError{ExitUsage, std::string(Option) + " " + Typed + " is not a positive number"};
  return *Limit;
}

}  // namespace

int RunBoardsim(const BoardsimRequest &Request) {
  if (Request.Images.empty()) throw ToolError{ExitUsage, "no image given (see --help)"};
  SimulationOptions Options;
  Options.InstructionLimit = PositiveOption("--instruction-limit", Request.InstructionLimit, Options.InstructionLimit);
  Options.AccessLimit = PositiveOption("--access-limit", Request.AccessLimit, Options.AccessLimit);

  LoadedBoard Board = LoadBoard(Request.BoardPath);
  std::vector<ImageRequest> Requests = ImageRequests(Request, Board.Description);
  Board::HubModel Hub;
  Board::ConfigStore Store;
  if (std::string Problem = SetUpBoard(Board.Description, Hub, Store); !Problem.empty()) {
    throw ToolError{ExitBadBoardFile, "board " + Board.Source + ": " + Problem};
  }
  // A firmware volume is dispatched alone, as the Foundation dispatches its PEIMs.
  bool Volume = std::any_of(Request.Images.begin(), Request.Images.end(), IsVolumeFile);
  if (Volume && Request.Images.size() != 1) {
    throw ToolError{ExitUsage, "a firmware volume is dispatched alone, without other images or volumes"};
  }
  std::vector<FlashImage> Images =
      Volume ? LoadVolume(Requests[0].Path, Requests[0].FlashAddress.value_or(Emulator::DefaultFlashAddress),
                          Hub.ConfigRegisters())
             : LoadImages(Requests, Hub.ConfigRegisters());

  Options.FlashIgnoresStores = Board.Description.Flash.IgnoresStores && !Request.WritableData;
  BoardSummary Summary{Board.Name, Board.Source, Hub.DeviceId, Hub.EcamBase, Options.FlashIgnoresStores};
  SimulationRecord Record = Volume ? SimulateVolume(Images, Hub, Store, Options) : Simulate(Images, Hub, Store, Options);
  WriteReport(Request.Json ? JsonReport(Summary, Record, Request.Quiet) : TextReport(Summary, Record, Request.Quiet));
  if (Record.Error) {
    std::cerr << "boardsim: " << Common::EscapeText(Record.Error->Message) << "\n";
    return Record.Error->Code;
  }
  return ExitSuccess;
}

}  // namespace Tools
