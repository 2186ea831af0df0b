#include "Simulation.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "LittleEndian.h"
#include "Dispatcher.h"
#include "FwVol.h"
#include "Ppi.h"
#include "Hex.h"
#include "LinkerMap.h"
#include "TraceDecoder.h"

namespace Simulation {

namespace {

// Two reports of a broken rule that differ only in the access: a repeated access that
// breaks the same rule the same way folds into the entry before it.
bool SameRule(const Board::Violation &A, const Board::Violation &B) {
  return A.Broken == B.Broken && A.Detail == B.Detail;
}

// Sits between the emulator and the hub: forwards every access, and records it together
// with the store calls made since the one before, so that both appear in one timeline.
// The rules an access breaks when the hub does not model it at all.
bool IsUnmodelled(Board::Rule Broken) {
  return Broken == Board::Rule::UnmodelledAddress || Broken == Board::Rule::UnmodelledBridgeRegister ||
         Broken == Board::Rule::HiddenBridgeAccessed;
}

class Recorder : public Board::Bus {
 public:
  Recorder(Board::HubModel &Hub, Board::ConfigStore &Store, const TraceDecoder &Decoder)
      : Hub_(Hub), Store_(Store), Decoder_(Decoder), CallsSeen_(Store.Calls().size()) {}

  uint32_t Read(uint8_t Width, uint32_t Address) override {
    TakeStoreCalls();
    uint64_t Broken = Hub_.BrokenAccessCount();
    uint32_t Value = Hub_.Read(Width, Address);
    Board::Access Entry{Board::Direction::Read, Width, Address, Value};
    Add(Entry, {}, ProblemsSince(Broken));
    return Value;
  }

  void Write(uint8_t Width, uint32_t Address, uint32_t Value) override {
    TakeStoreCalls();
    uint64_t Broken = Hub_.BrokenAccessCount();
    Hub_.Write(Width, Address, Value);
    std::string Change;
    auto Last = LastAccess_.find(Address);
    if (Last != LastAccess_.end() && Last->second.Dir == Board::Direction::Read && Last->second.Width == Width) {
      Change = Decoder_.Change(Address, Width, Last->second.Value, Value);
    }
    Board::Access Entry{Board::Direction::Write, Width, Address, Value};
    Add(Entry, std::move(Change), ProblemsSince(Broken));
  }

  // Records the store calls made after the last access.
  void TakeStoreCalls() {
    const std::vector<Board::StoreCall> &Calls = Store_.Calls();
    for (; CallsSeen_ < Calls.size(); ++CallsSeen_) {
      Event Entry;
      Entry.Type = Event::Kind::StoreCall;
      Entry.Call = Calls[CallsSeen_];
      Entry.CallStatus = Entry.Call.Op == Board::StoreOp::Set8 ? Store_.Set8Status : 0;
      Events_.push_back(std::move(Entry));
      ++StoreCalls_;
    }
  }

  std::vector<Event> TakeEvents() { return std::move(Events_); }
  uint64_t AccessCount() const { return Accesses_; }
  uint64_t StoreCallCount() const { return StoreCalls_; }

 private:
  // The rules the hub saw broken during the access (the hub folds a repeated report, so
  // its count of broken accesses tells whether this one broke any).
  std::vector<Board::Violation> ProblemsSince(uint64_t BrokenBefore) const {
    if (Hub_.BrokenAccessCount() == BrokenBefore) return {};
    return Hub_.LastBrokenAccess();
  }

  void Add(Board::Access Entry, std::string Change, std::vector<Board::Violation> Problems) {
    ++Accesses_;
    for (const Board::Violation &Problem : Problems) StopAfterAccess = StopAfterAccess || IsUnmodelled(Problem.Broken);
    Entry.Expected = Problems.empty();
    LastAccess_[Entry.Address] = Entry;
    if (!Events_.empty()) {
      Event &Last = Events_.back();
      const Board::Access &Prior = Last.Access;
      if (Last.Type == Event::Kind::Access && Prior.Dir == Entry.Dir && Prior.Width == Entry.Width &&
          Prior.Address == Entry.Address && Prior.Value == Entry.Value && Last.Change == Change &&
          Last.Problems.size() == Problems.size() &&
          std::equal(Last.Problems.begin(), Last.Problems.end(), Problems.begin(), SameRule)) {
        ++Last.Access.Repeat;
        return;
      }
    }
    Event Added;
    Added.Access = Entry;
    Added.Where = Decoder_.Describe(Entry.Address, Entry.Width);
    Added.Location = Decoder_.Locate(Entry.Address);
    // A read of a pad's DW0 or DW1 is decoded in the final state, not on its line.
    if (Entry.Dir == Board::Direction::Read && !(Added.Location.Kind && Board::IsPerPad(*Added.Location.Kind))) {
      Added.Decoded = Decoder_.Value(Entry.Address, Entry.Width, Entry.Value);
    }
    Added.Change = std::move(Change);
    if (!Problems.empty()) Added.Eip = AccessEip;
    Added.Problems = std::move(Problems);
    Events_.push_back(std::move(Added));
  }

  Board::HubModel &Hub_;
  Board::ConfigStore &Store_;
  const TraceDecoder &Decoder_;
  size_t CallsSeen_;
  std::vector<Event> Events_;
  std::map<uint32_t, Board::Access> LastAccess_;
  uint64_t Accesses_ = 0;
  uint64_t StoreCalls_ = 0;
};

// The path whose ".map" sibling is the image's linker map. A volume's module is named by
// its UI name: its map lies beside the volume under that name (as the firmware build lays
// out StrapReader.map beside PeiModules.fv). A name that is not a plain file name (it comes
// from the volume) names no map.
std::string MapSourceOf(const FlashImage &Image) {
  if (!Image.InVolume) return Image.Path;
  const std::string &Name = Image.Name;
  bool Plain =
      !Name.empty() && Name.size() <= 64 && Name[0] != '.' &&
      Name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.") == std::string::npos;
  if (!Plain) return {};
  return (std::filesystem::path(Image.Path).parent_path() / (Name + ".efi")).string();
}

// Where EIP lies in the image: its offset from the image's start and the function from the
// map, or nothing when EIP lies outside the image. Map is read on first use.
bool LocateInImage(const FlashImage &Image, uint32_t Eip, std::optional<std::vector<MapSymbol>> &Map, uint32_t &Offset,
                   std::string &Function) {
  // An image runs in place: a PE32 spans its size of image, a TE (no such field) its file.
  const FirmwareFiles::ExecutableImage &Pe = Image.Image;
  bool IsTe = Pe.Format == FirmwareFiles::ImageFormat::Te;
  uint64_t Span = IsTe ? Pe.Bytes.size() : Pe.SizeOfImage;
  if (Eip < Image.FlashAddress || Eip - Image.FlashAddress >= Span) return false;
  Offset = Eip - Image.FlashAddress;
  // The map counts from the linked PE32, whose headers a TE has partly stripped.
  uint32_t Rva = IsTe ? Offset + Pe.StrippedSize - FirmwareFiles::TeHeaderSize : Offset;
  if (!Map) Map = ReadLinkerMap(MapSourceOf(Image));
  Function = SymbolAt(*Map, Rva);
  return true;
}

// Names where in the image each access that broke a rule came from.
void LocateProblemAccesses(const FlashImage &Image, ImageRun &Run) {
  std::optional<std::vector<MapSymbol>> Map;
  for (Event &Entry : Run.Events) {
    uint32_t Offset = 0;
    if (Entry.Eip && LocateInImage(Image, *Entry.Eip, Map, Offset, Entry.Function)) Entry.ImageOffset = Offset;
  }
}

void LocateFault(const FlashImage &Image, ImageRun &Run) {
  const Emulator::DispatchResult &R = Run.Dispatch;
  if (R.Result == Emulator::Outcome::Refused) return;
  std::optional<std::vector<MapSymbol>> Map;
  uint32_t Offset = 0;
  if (LocateInImage(Image, R.FaultEip, Map, Offset, Run.FaultFunction)) Run.FaultOffset = Offset;
}

// What board setting would have modelled an access the hub did not: a configuration base
// that puts the hub's registers (bus 0 device 31, functions 0 and 1) at that address.
std::string ModellingHint(uint32_t Address, uint32_t ConfigBase) {
  uint32_t Offset = Address & 0x0FFFFFFF, Base = Address & 0xF0000000;
  if (Offset >= HubConfigOffset(0) && Offset < HubConfigOffset(2) && Base != ConfigBase) {
    return "a board whose configuration space lies at " + Common::Hex(Base, 8) + " ([store.segment-table] bases = [" +
           Common::Hex(Base, 8) + "]) would model it";
  }
  return "no board setting models it";
}

Common::Error FaultError(const ImageRun &Run, const std::string &Who) {
  const Emulator::DispatchResult &R = Run.Dispatch;
  if (R.Result == Emulator::Outcome::Refused) {
    return {Common::ErrorKind::CannotRunInPlace, Who + " was refused by the emulator: " + R.Message};
  }
  char Where[64];
  if (FaultHasAddress(R.Result)) {
    std::snprintf(Where, sizeof Where, " (EIP 0x%08X, address 0x%08X)", R.FaultEip, R.FaultAddress);
  } else {
    std::snprintf(Where, sizeof Where, " (EIP 0x%08X)", R.FaultEip);
  }
  std::string Located = FaultLocationText(Run);
  return {Common::ErrorKind::EmulatorFault, Who + ": " + Emulator::Describe(R.Result) + ": " + R.Message + Where +
                                                (Located.empty() ? "" : ", at " + Located)};
}

}  // namespace

std::string ProblemLocationText(const Event &Entry) {
  if (!Entry.Eip) return {};
  if (!Entry.ImageOffset) return "EIP " + Common::Hex(*Entry.Eip, 8);
  return "EIP " + Common::Hex(*Entry.Eip, 8) + ", image offset " + Common::Hex(*Entry.ImageOffset) +
         (Entry.Function.empty() ? "" : " (" + Entry.Function + ")");
}

std::string FaultLocationText(const ImageRun &Run) {
  if (!Run.FaultOffset) return {};
  return "image offset " + Common::Hex(*Run.FaultOffset) +
         (Run.FaultFunction.empty() ? "" : " (" + Run.FaultFunction + ")");
}

bool FaultHasAddress(Emulator::Outcome Result) {
  return Result == Emulator::Outcome::UnmappedAccess || Result == Emulator::Outcome::TrapStub ||
         Result == Emulator::Outcome::InvalidInstruction || Result == Emulator::Outcome::ForbiddenInstruction ||
         Result == Emulator::Outcome::StackOverflow || Result == Emulator::Outcome::AccessLimitReached ||
         Result == Emulator::Outcome::UnmodelledDeviceAccess;
}

StoreTokens TokensOf(const Board::ConfigStore &Store) {
  StoreTokens Tokens;
  Tokens.BoardId = Store.BoardId;
  Tokens.PcieBase = Store.PcieBase;
  Tokens.SegmentTableNull = Store.SegmentTableNull;
  const std::vector<uint8_t> &Table = Store.SegmentTableBytes;
  Tokens.SegmentTableLength = Table.size() >= 8 ? static_cast<uint32_t>(Common::GetLittle(Table, 4, 4)) : 0;
  return Tokens;
}

namespace {

// The reads of Hub's device identifier among Events, repeats unfolded; none when the hub
// decodes no configuration space.
uint64_t DeviceIdReads(const std::vector<Event> &Events, const Board::HubModel &Hub) {
  uint64_t Reads = 0;
  if (Hub.EcamBase == 0) return Reads;
  for (const Event &Entry : Events) {
    const Board::Access &Access = Entry.Access;
    if (Entry.Type == Event::Kind::Access && Access.Dir == Board::Direction::Read && Access.Width == 2 &&
        Access.Address == Hub.DeviceIdAddress()) {
      Reads += Access.Repeat;
    }
  }
  return Reads;
}

}  // namespace

TokenMeaning MeaningOf(uint32_t Token, const Board::TokenNumbers &Numbers) {
  if (Token == Numbers.BoardId) return TokenMeaning::BoardId;
  if (Token == Numbers.PcieBase) return TokenMeaning::PcieBase;
  if (Token == Numbers.SegmentTable) return TokenMeaning::SegmentTable;
  return TokenMeaning::None;
}

Board::TokenNumbers StoreNumbersOf(const FirmwareFiles::ExecutableImage &Image, bool &FromRecord) {
  Common::Result<std::optional<FirmwareFiles::TokenRecord>> Carried = FirmwareFiles::ReadTokenRecord(Image);
  FromRecord = Carried && *Carried;
  return FromRecord ? (*Carried)->Numbers : Board::TokenNumbers{};
}

const char *TokenMeaningName(TokenMeaning Meaning) {
  switch (Meaning) {
    case TokenMeaning::BoardId: return "board id";
    case TokenMeaning::PcieBase: return "PCIe base";
    case TokenMeaning::SegmentTable: return "segment table";
    case TokenMeaning::None: break;
  }
  return "unknown token";
}

namespace {

ImageRun NotRun(const FlashImage &Image, const Board::ConfigStore &Store) {
  ImageRun Run;
  Run.StoreNumbers = StoreNumbersOf(Image.Image, Run.CarriesTokenRecord);
  Run.Path = Image.Path;
  Run.Name = Image.Name;
  Run.FlashAddress = Image.FlashAddress;
  if (Image.InVolume) {
    Run.FileGuid = Image.InVolume->FileGuid;
    Run.Depex = Image.InVolume->Depex;
    Run.NotDispatchedWhy = Image.InVolume->NotDispatched;
  }
  Run.BoardIdBefore = Run.BoardIdAfter = Store.BoardId;
  return Run;
}

// Dispatches one image on the board and records what it did; sets Record.Error when it
// faulted or did something the board does not model.
ImageRun RunImage(const FlashImage &Image, Board::HubModel &Hub, Board::ConfigStore &Store, const TraceDecoder &Decoder,
                  const SimulationOptions &Options, SimulationRecord &Record) {
  ImageRun Run = NotRun(Image, Store);
  std::string Who = Image.InVolume ? Run.Path + ": " + Run.Name : Run.Path;
  // What is left of the record's accesses and the run's instructions; the image's own limits
  // when more is left.
  uint64_t AccessesLeft = Options.AccessLimit - std::min(Options.AccessLimit, Record.DistinctAccesses);
  uint64_t InstructionsLeft = Options.InstructionLimit;
  if (Options.Budget) {
    InstructionsLeft = std::min(
        InstructionsLeft, Options.Budget->Instructions - std::min(Options.Budget->Instructions, Options.Budget->Used));
  }
  bool AccessBound = AccessesLeft < Options.AccessLimit, InstructionBound = InstructionsLeft < Options.InstructionLimit;
  auto BoundReached = [&](const std::string &What) {
    std::string Message = "the run's " + What + " is spent";
    if (Options.Budget && Options.Budget->Spent.empty()) Options.Budget->Spent = Message;
    Record.Error = Common::Error{Common::ErrorKind::RunBound, Who + ": " + Message};
  };
  std::string InstructionsText = "instruction budget (" +
                                 std::to_string(Options.Budget ? Options.Budget->Instructions : 0) +
                                 " instructions of all dispatches together, " +
                                 std::to_string(RunBudget::InstructionsPerLimit) + " times the instruction limit)";
  std::string AccessesText = "access limit (" + std::to_string(Options.AccessLimit) +
                             " distinct accesses and store calls of all images together)";
  if (InstructionsLeft == 0 || AccessesLeft == 0) {
    BoundReached(InstructionsLeft == 0 ? InstructionsText : AccessesText);
    return Run;  // not run
  }
  Emulator::DispatchOptions Dispatch;
  Dispatch.FlashAddress = Image.FlashAddress;
  if (Image.InVolume) {
    Dispatch.FlashAddress = Image.InVolume->VolumeBase;
    Dispatch.Volume = Image.InVolume->Volume.get();
    Dispatch.ImageAddress = Image.FlashAddress;
  }
  Dispatch.FlashIgnoresStores = Options.FlashIgnoresStores;
  Dispatch.InstructionLimit = InstructionsLeft;
  Dispatch.AccessLimit = AccessesLeft;
  Dispatch.DeviceRegisters = Hub.ConfigRegisters();
  Dispatch.Ppis = Options.Ppis;
  size_t HubViolations = Hub.Violations().size();
  size_t StoreProblems = Store.Unexpected().size();
  Recorder Bus(Hub, Store, Decoder);
  Run.Dispatch = Emulator::Dispatch(Image.Image, Bus, Store, Dispatch);
  Bus.TakeStoreCalls();
  Run.Ran = true;
  Run.Events = Bus.TakeEvents();
  for (Event &Entry : Run.Events) {
    if (Entry.Type == Event::Kind::StoreCall && Entry.Call.Op != Board::StoreOp::LocatePpi) {
      Entry.Meaning = MeaningOf(Entry.Call.Token, Run.StoreNumbers);
    }
  }
  Run.AccessCount = Bus.AccessCount();
  Run.StoreCallCount = Bus.StoreCallCount();
  Run.DeviceIdReadCount = DeviceIdReads(Run.Events, Hub);
  LocateProblemAccesses(Image, Run);
  Run.BoardIdAfter = Store.BoardId;
  Record.DistinctAccesses += Run.Dispatch.DistinctAccesses;
  if (Options.Budget) Options.Budget->Used += Run.Dispatch.TotalInstructions;
  for (size_t I = HubViolations; I < Hub.Violations().size(); ++I) {
    Run.HubViolations.push_back(Hub.Violations()[I]);
    Run.Unmodelled.push_back(Board::Describe(Hub.Violations()[I]));
  }
  for (size_t I = StoreProblems; I < Store.Unexpected().size(); ++I) {
    Run.Unmodelled.push_back("store call the board does not serve: " + Store.Unexpected()[I]);
  }

  Emulator::Outcome Ended = Run.Dispatch.Result;
  if ((Ended == Emulator::Outcome::LimitReached && InstructionBound) ||
      (Ended == Emulator::Outcome::AccessLimitReached && AccessBound)) {
    LocateFault(Image, Run);
    BoundReached(Ended == Emulator::Outcome::LimitReached ? InstructionsText : AccessesText);
  } else if (Run.Dispatch.Result == Emulator::Outcome::UnmodelledDeviceAccess) {
    LocateFault(Image, Run);
    std::string First = Run.Unmodelled.empty() ? Run.Dispatch.Message : Run.Unmodelled.front();
    std::string Located = FaultLocationText(Run);
    Record.Error =
        Common::Error{Common::ErrorKind::UnmodelledAccess, Who + ": " + First + "; the image stopped there" +
                                                               (Located.empty() ? "" : " (" + Located + ")") + "; " +
                                                               ModellingHint(Run.Dispatch.FaultAddress, Hub.EcamBase)};
  } else if (!Run.Dispatch.Completed()) {
    LocateFault(Image, Run);
    Record.Error = FaultError(Run, Who);
  } else if (!Run.Unmodelled.empty()) {
    std::string Located;
    for (const Event &Entry : Run.Events) {
      if (Entry.Eip && Located.empty()) Located = " (" + ProblemLocationText(Entry) + ")";
    }
    Record.Error = Common::Error{
        Common::ErrorKind::UnmodelledAccess,
        Who + ": " + Run.Unmodelled.front() + Located +
            (Run.Unmodelled.size() > 1 ? " (and " + std::to_string(Run.Unmodelled.size() - 1) + " more)" : "")};
  }
  return Run;
}

void RecordFinalState(SimulationRecord &Record, const Board::HubModel &Initial, const Board::HubModel &Final) {
  std::vector<const std::vector<Event> *> Events;
  for (const ImageRun &Run : Record.Images) Events.push_back(&Run.Events);
  Record.End = BoardFinalState(Events, Initial, Final);
  Record.Straps = SummarizeStraps(Initial, Events);
}

}  // namespace

SimulationRecord Simulate(const std::vector<FlashImage> &Images, Board::HubModel &Hub, Board::ConfigStore &Store,
                          const SimulationOptions &Options) {
  SimulationRecord Record;
  Record.Before = TokensOf(Store);
  const Board::HubModel Initial = Hub;
  TraceDecoder Decoder(Hub.EcamBase);
  for (const FlashImage &Image : Images) {
    Record.Images.push_back(Record.Error ? NotRun(Image, Store)
                                         : RunImage(Image, Hub, Store, Decoder, Options, Record));
  }
  Record.After = TokensOf(Store);
  RecordFinalState(Record, Initial, Hub);
  return Record;
}

std::string SearchEndText(const VolumeSearchEnd &End) {
  uint8_t Highest = Foundation::HighestStateBit(End.State);
  using Common::Hex;
  std::string File =
      "the file at offset " + Hex(End.Offset) + " (" + End.FileGuid + (End.Name.empty() ? "" : ", " + End.Name) + ")";
  if (!End.Cause.empty()) {
    return File + " " + End.Cause + ", which ends the Foundation's file search: no file from it on is seen";
  }
  return File + " has state " + Hex(End.StoredState, 2) + " as stored (" + Hex(End.State, 2) +
         " with erase polarity undone: " +
         (Highest == 0 ? std::string("no bit set") : "highest bit " + Hex(Highest, 2)) +
         "), which ends the Foundation's file search: no file from it on is seen";
}

SimulationRecord SimulateVolume(const std::vector<FlashImage> &Modules,
                                const std::optional<VolumeSearchEnd> &SearchEnded, Board::HubModel &Hub,
                                Board::ConfigStore &Store, const SimulationOptions &Options) {
  SimulationRecord Record;
  Record.SearchEnded = SearchEnded;
  Record.Before = TokensOf(Store);
  const Board::HubModel Initial = Hub;
  TraceDecoder Decoder(Hub.EcamBase);
  // The PEIMs take part in the dispatch; the files the model does not dispatch are listed.
  std::vector<size_t> PeimIndex;
  std::vector<Foundation::VolumePeim> Peims;
  for (size_t I = 0; I < Modules.size(); ++I) {
    if (!Modules[I].InVolume->NotDispatched.empty()) continue;
    PeimIndex.push_back(I);
    Peims.emplace_back();
    if (Modules[I].InVolume->HasDepex) Peims.back().Depex = Modules[I].InVolume->DepexSteps;
  }
  // The board installs the configuration-store PPI before anything runs, and nothing else.
  // Each module's LocatePpi reads the database its dispatch is decided by.
  Foundation::FoundationRun Order = Foundation::DispatchInPasses(
      Peims, Foundation::PpisInstalledAtStart(), [&](size_t Index, Foundation::PpiDatabase &Installed) {
        SimulationOptions WithPpis = Options;
        WithPpis.Ppis = &Installed;
        Record.Images.push_back(RunImage(Modules[PeimIndex[Index]], Hub, Store, Decoder, WithPpis, Record));
        return !Record.Error;
      });
  for (size_t I = 0; I < Order.Dispatched.size(); ++I) Record.Images[I].Pass = Order.PassOf[I];
  for (size_t Index : Order.Undispatched) {
    ImageRun Run = NotRun(Modules[PeimIndex[Index]], Store);
    (Order.Stopped ? Record.Images : Record.NotDispatched).push_back(std::move(Run));
  }
  for (const FlashImage &File : Modules) {
    if (!File.InVolume->NotDispatched.empty()) Record.NotDispatched.push_back(NotRun(File, Store));
  }
  // A volume whose later modules the Foundation would never find is not a success.
  if (SearchEnded && !Record.Error) {
    Record.Error = Common::Error{Common::ErrorKind::BadVolume, SearchEnded->Path + ": " + SearchEndText(*SearchEnded)};
  }
  Record.After = TokensOf(Store);
  RecordFinalState(Record, Initial, Hub);
  return Record;
}

}  // namespace Simulation
