/*
 * Takes one board and one request through a fixed sequence: pair images with flash addresses, set
 * up the hub and store, load the images or the single volume, check names, dispatch, then judge
 * the result. Each stage before the dispatch can refuse the run by returning an error, so no image
 * has executed by then. Hub and Store live in the caller's BoardRun: set-up fills them, the
 * dispatch works on them, and the expectation check reads the hub afterwards. An error during the
 * dispatch is kept in the record and the exit status, and the returned status is still success.
 */
#include "BoardRun.h"

#include <algorithm>

#include "BoardSetup.h"
#include "ConfigBase.h"
#include "ImageLoader.h"
#include "ModuleName.h"
#include "Placement.h"

namespace Simulation {

namespace {

std::vector<std::string> FileNames(const std::vector<std::string> &Paths) {
  std::vector<std::string> Names;
  for (const std::string &Path : Paths) Names.push_back(FileName(Path));
  return Names;
}

// Compares through SameModule, not string equality, so the address table and the [expect.image]
// names follow one matching rule. An empty list matches nothing.
bool Named(const std::vector<std::string> &Names, const std::string &Name) {
  return std::any_of(Names.begin(), Names.end(),
                     [&](const std::string &Known) { return BoardFiles::SameModule(Known, Name); });
}

// Each image's address: the command line's, else the board file's by file name. A name
// under [flash.addresses] that no image has is a mistake in the board file. A volume's
// modules lie where the volume puts them: the table does not apply to it.
Common::Result<std::vector<ImageRequest>> ImageRequests(const BoardFiles::LoadedBoard &Board, const RunRequest &Request,
                                                        bool Volume) {
  const auto &Addresses = Board.Description.Flash.Addresses;
  // Images[0] exists here: Volume is true only when some image is a volume, and RunBoard has
  // already insisted on exactly one.
  if (Volume && !Addresses.empty()) {
    return Common::Error{Common::ErrorKind::BadBoardFile,
                         "board " + Board.Source + ": [flash.addresses] places images, and " +
                             FileName(Request.Images[0]) +
                             " is a firmware volume whose modules lie where the volume puts them; "
                             "the volume's images say where it lies"};
  }
  std::vector<ImageRequest> Requests;
  for (size_t I = 0; I < Request.Images.size(); ++I) {
    ImageRequest Image{Request.Images[I], BoardFlashAddress(Board.Description, FileName(Request.Images[I]))};
    if (I < Request.FlashAddresses.size()) Image.FlashAddress = Request.FlashAddresses[I];
    Requests.push_back(Image);
  }
  std::vector<std::string> Given = FileNames(Request.Images);
  // The reverse look-up: the loop above asks the table about each image, this one asks the images
  // about each table entry. With A.efi given and B.efi in the table, the loop above would simply
  // pass over B.efi; here it stops the run.
  for (const auto &[Name, Address] : Addresses) {
    if (!Named(Given, Name)) {
      return Common::Error{Common::ErrorKind::BadBoardFile, "board " + Board.Source + ": [flash.addresses] names \"" +
                                                                Name + "\", which is none of the images given (" +
                                                                BoardFiles::NameList(Given) + ")"};
    }
  }
  return Requests;
}

// An [expect.image] name that is none of the images or modules is a misspelling: refused
// before anything runs, with the names there are.
Common::Status CheckExpectedNames(const BoardFiles::LoadedBoard &Board, const std::vector<FlashImage> &Images) {
  // Built from loaded images rather than the requested paths, so for a volume the names are those
  // of its modules. That is why this check has to follow loading.
  std::vector<std::string> Known;
  for (const FlashImage &Image : Images) Known.push_back(Image.Name);
  for (const BoardFiles::ImageExpectation &Expect : Board.Description.Expect.Images) {
    if (!Named(Known, Expect.Name)) {
      return Common::Error{Common::ErrorKind::BadBoardFile,
                           "board " + Board.Source + ": [expect.image.\"" + Expect.Name +
                               "\"] names none of the images or modules given (" + BoardFiles::NameList(Known) + ")"};
    }
  }
  return {};
}

}  // namespace

Common::Status SetUpBoardRun(const BoardFiles::LoadedBoard &Board, Board::HubModel &Hub, Board::ConfigStore &Store) {
  if (std::string Problem = SetUpBoard(Board.Description, Hub, Store); !Problem.empty()) {
    return Common::Error{Common::ErrorKind::BadBoardFile, "board " + Board.Source + ": " + Problem};
  }
  return {};
}

Common::Status RunBoard(const BoardFiles::LoadedBoard &Board, const RunRequest &Request, BoardRun &Run) {
  // Tested first because the function is called only after the dispatch; a null pointer would
  // otherwise surface once the whole simulation had been paid for.
  if (Request.ExitStatusOf == nullptr)
    return Common::Error{Common::ErrorKind::Internal, "a board run without the exit-status table"};
  // A firmware volume is dispatched alone, as the Foundation dispatches its PEIMs.
  bool Volume = std::any_of(Request.Images.begin(), Request.Images.end(), IsVolumeFile);
  if (Volume && Request.Images.size() != 1) {
    return Common::Error{Common::ErrorKind::Usage,
                         "a firmware volume is dispatched alone, without other images or volumes"};
  }
  Common::Result<std::vector<ImageRequest>> Requests = ImageRequests(Board, Request, Volume);
  if (!Requests) return Requests.Error;
  // Must precede loading: both loaders take the hub's configuration registers, and set-up is what
  // gives the hub its device identifier and base.
  if (Common::Status SetUp = SetUpBoardRun(Board, Run.Hub, Run.Store); !SetUp) return SetUp;
  LoadedVolume InVolume;
  std::vector<FlashImage> Images;
  if (Volume) {
    const ImageRequest &First = Requests->front();
    Common::Result<LoadedVolume> Loaded = LoadVolume(First.Path, First.FlashAddress, Run.Hub.ConfigRegisters());
    if (!Loaded) return Loaded.Error;
    InVolume = std::move(*Loaded);
    // Only the module list is moved out. InVolume stays in scope because SimulateVolume still
    // needs its SearchEnded.
    Images = std::move(InVolume.Modules);
  } else {
    Common::Result<std::vector<FlashImage>> Loaded = LoadImages(*Requests, Run.Hub.ConfigRegisters());
    if (!Loaded) return Loaded.Error;
    Images = std::move(*Loaded);
    if (Common::Status Layout = CheckFlashLayout(Images); !Layout) return Layout;
  }
  bool Check = Request.CheckExpectations && Board.Description.Expect.Present;
  if (Check) {
    if (Common::Status Named = CheckExpectedNames(Board, Images); !Named) return Named;
  }
  SimulationOptions Options;
  // Stores are dropped only if the board says so and the request does not ask for writable data:
  // true with WritableData set gives false. The summary and the choice of expected totals reuse
  // this value, so all three agree.
  Options.FlashIgnoresStores = Board.Description.Flash.IgnoresStores && !Request.WritableData;
  Options.InstructionLimit = Request.InstructionLimit;
  Options.AccessLimit = Request.AccessLimit;
  Options.Budget = Request.Budget;
  BoardFiles::ConfigBaseResolution Base = ResolveConfigBase(Board.Description);
  // Filled by position, so the values must keep the order of BoardSummary's fields. The device
  // identifier and base are taken from the hub before the dispatch.
  Run.Summary = {Board.Name, Board.Source, Board.Description.Description, Run.Hub.DeviceId,          Run.Hub.EcamBase,
                 Base.Step,  Base.How,     Options.FlashIgnoresStores,    Board.Description.Warnings};
  Run.Record = Volume ? SimulateVolume(Images, InVolume.SearchEnded, Run.Hub, Run.Store, Options)
                      : Simulate(Images, Run.Hub, Run.Store, Options);
  // An empty optional stands for a run that ended without an error; the callback maps it to a
  // status just as it maps an error kind.
  Run.ExitStatus = Request.ExitStatusOf(Run.Record.Error ? std::optional(Run.Record.Error->Kind) : std::nullopt);
  if (Check) {
    Run.Expectations =
        CheckExpectations(Board.Description.Expect, Run.Record, Run.ExitStatus, Run.Hub, Options.FlashIgnoresStores);
  }
  return {};
}

}  // namespace Simulation
