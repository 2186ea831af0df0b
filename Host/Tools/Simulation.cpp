/*
 * Runs flash images in order in an emulator, against one hub model and one configuration store
 * shared by all the runs, and records what each run did. A recorder placed on the emulator's bus
 * builds a timeline of register accesses and store calls for one image. Problems are found by
 * noting how long the hub's and the store's lists are before a run and taking the entries added
 * after that. The first run that faults or leaves such entries sets the record's error, and the
 * images after it are listed but not run.
 */
#include "Simulation.h"

#include <map>

#include "TraceDecoder.h"

namespace Tools {

namespace {

// Bytes past the end count as zero: {0x34, 0x12} at offset 0 gives 0x1234, and an offset at or
// past the end gives 0.
uint32_t Little32(const std::vector<uint8_t> &Bytes, size_t Offset) {
  uint32_t Value = 0;
  for (size_t I = 0; I < 4 && Offset + I < Bytes.size(); ++I) Value |= uint32_t{Bytes[Offset + I]} << (8 * I);
  return Value;
}

// Sits between the emulator and the hub: forwards every access, and records it together
// with the store calls made since the one before, so that both appear in one timeline.
class Recorder : public Board::Bus {
 public:
  // Starting at the number of calls already made keeps those of earlier images out of this image's
  // timeline.
  Recorder(Board::HubModel &Hub, Board::ConfigStore &Store, const TraceDecoder &Decoder)
      : Hub_(Hub), Store_(Store), Decoder_(Decoder), CallsSeen_(Store.Calls().size()) {}

  uint32_t Read(uint8_t Width, uint32_t Address) override {
    // Store calls made before this access must enter the timeline ahead of it.
    TakeStoreCalls();
    size_t Violations = Hub_.Violations().size();
    uint32_t Value = Hub_.Read(Width, Address);
    Board::Access Entry{Board::Direction::Read, Width, Address, Value};
    Add(Entry, {}, ProblemsSince(Violations, Entry));
    return Value;
  }

  void Write(uint8_t Width, uint32_t Address, uint32_t Value) override {
    TakeStoreCalls();
    size_t Violations = Hub_.Violations().size();
    Hub_.Write(Width, Address, Value);
    std::string Change;
    auto Last = LastAccess_.find(Address);
    // Only a write whose address was last read, at the same width, gets a change text, as in a
    // read-modify-write. A second write in a row finds the first write here and gets none.
    if (Last != LastAccess_.end() && Last->second.Dir == Board::Direction::Read && Last->second.Width == Width) {
      Change = Decoder_.Change(Address, Width, Last->second.Value, Value);
    }
    Board::Access Entry{Board::Direction::Write, Width, Address, Value};
    Add(Entry, std::move(Change), ProblemsSince(Violations, Entry));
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
  // What the hub reported during the access, without the description of the access that
  // ends each report ("lock register written through the port window: W32 0x... = ...").
  std::string ProblemsSince(size_t First, Board::Access Entry) const {
    std::string Text;
    const std::vector<std::string> &Violations = Hub_.Violations();
    for (size_t I = First; I < Violations.size(); ++I) {
      std::string Line = Violations[I];
      // The description is tried with Expected both true and false, so a report ending in either
      // form is shortened. A report without the suffix, or with nothing before it, stays whole.
      for (bool Expected : {true, false}) {
        Entry.Expected = Expected;
        std::string Suffix = ": " + Board::Describe(Entry);
        if (Line.size() > Suffix.size() && Line.compare(Line.size() - Suffix.size(), Suffix.size(), Suffix) == 0) {
          Line.resize(Line.size() - Suffix.size());
        }
      }
      Text += (Text.empty() ? "" : "; ") + Line;
    }
    return Text;
  }

  // Folds an access equal to the event before it into that event: 1000 identical polls in a row
  // leave one event with Repeat raised by 999, while Accesses_ grows by 1000. A store call in
  // between, or a different change or problem text, starts a new event.
  void Add(Board::Access Entry, std::string Change, std::string Problem) {
    ++Accesses_;
    Entry.Expected = Problem.empty();
    // Keyed by address alone, so an access of another width replaces the entry.
    LastAccess_[Entry.Address] = Entry;
    if (!Events_.empty()) {
      Event &Last = Events_.back();
      const Board::Access &Prior = Last.Access;
      if (Last.Type == Event::Kind::Access && Prior.Dir == Entry.Dir && Prior.Width == Entry.Width &&
          Prior.Address == Entry.Address && Prior.Value == Entry.Value && Last.Change == Change &&
          Last.Problem == Problem) {
        ++Last.Access.Repeat;
        return;
      }
    }
    Event Added;
    Added.Access = Entry;
    Added.Where = Decoder_.Describe(Entry.Address, Entry.Width);
    Added.Change = std::move(Change);
    Added.Problem = std::move(Problem);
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

ToolError FaultError(const ImageRun &Run) {
  const Emulator::DispatchResult &R = Run.Result;
  if (R.Result == Emulator::Outcome::Refused) {
    return {ExitCannotRunInPlace, Run.Path + " was refused by the emulator: " + R.Message};
  }
  // The longer form takes 37 characters and the terminator, so it fits.
  char Where[64];
  if (FaultHasAddress(R.Result)) {
    std::snprintf(Where, sizeof Where, " (EIP 0x%08X, address 0x%08X)", R.FaultEip, R.FaultAddress);
  } else {
    std::snprintf(Where, sizeof Where, " (EIP 0x%08X)", R.FaultEip);
  }
  return {ExitEmulatorFault,
          Run.Path + ": " + Emulator::Describe(R.Result) + ": " + R.Message + Where};
}

}  // namespace

bool FaultHasAddress(Emulator::Outcome Result) {
  return Result == Emulator::Outcome::UnmappedAccess || Result == Emulator::Outcome::TrapStub ||
         Result == Emulator::Outcome::InvalidInstruction || Result == Emulator::Outcome::ForbiddenInstruction ||
         Result == Emulator::Outcome::StackOverflow || Result == Emulator::Outcome::AccessLimitReached;
}

StoreTokens TokensOf(const Board::ConfigStore &Store) {
  StoreTokens Tokens;
  Tokens.BoardId = Store.BoardId;
  Tokens.PcieBase = Store.PcieBase;
  Tokens.SegmentTableNull = Store.SegmentTableNull;
  // The length is the second dword of the table bytes, or 0 when they end before it.
  Tokens.SegmentTableLength = Little32(Store.SegmentTableBytes, 4);
  return Tokens;
}

SimulationRecord Simulate(const std::vector<FlashImage> &Images, Board::HubModel &Hub, Board::ConfigStore &Store,
                          const SimulationOptions &Options) {
  SimulationRecord Record;
  Record.Before = TokensOf(Store);
  TraceDecoder Decoder(Hub.EcamBase);
  for (const FlashImage &Image : Images) {
    ImageRun Run;
    Run.Path = Image.Path;
    Run.Name = Image.Name;
    Run.FlashAddress = Image.FlashAddress;
    // Both start equal so that an image that is not run shows no change of identifier.
    Run.BoardIdBefore = Run.BoardIdAfter = Store.BoardId;
    if (Record.Error) {
      Record.Images.push_back(std::move(Run));
      continue;
    }

    Emulator::DispatchOptions Dispatch;
    Dispatch.FlashAddress = Image.FlashAddress;
    Dispatch.FlashIgnoresStores = Options.FlashIgnoresStores;
    Dispatch.InstructionLimit = Options.InstructionLimit;
    Dispatch.AccessLimit = Options.AccessLimit;
    size_t HubViolations = Hub.Violations().size();
    size_t StoreProblems = Store.Unexpected().size();
    Recorder Bus(Hub, Store, Decoder);
    Run.Result = Emulator::Dispatch(Image.Image, Bus, Store, Dispatch);
    // Without this call, store calls made after the run's last access would be missing from the
    // events and the count.
    Bus.TakeStoreCalls();
    Run.Ran = true;
    Run.Events = Bus.TakeEvents();
    Run.AccessCount = Bus.AccessCount();
    Run.StoreCallCount = Bus.StoreCallCount();
    Run.BoardIdAfter = Store.BoardId;
    // Hub reports go in ahead of the store's, so front() below is a hub report whenever there is
    // one, whichever came first in time.
    for (size_t I = HubViolations; I < Hub.Violations().size(); ++I) Run.Unmodelled.push_back(Hub.Violations()[I]);
    for (size_t I = StoreProblems; I < Store.Unexpected().size(); ++I) {
      Run.Unmodelled.push_back("store call the board does not serve: " + Store.Unexpected()[I]);
    }

    // A run that did not complete is reported as a fault even when it also left unmodelled
    // entries.
    if (!Run.Result.Completed()) {
      Record.Error = FaultError(Run);
    } else if (!Run.Unmodelled.empty()) {
      Record.Error = ToolError{ExitUnmodelledAccess, Run.Path + ": " + Run.Unmodelled.front() +
                                                         (Run.Unmodelled.size() > 1
                                                              ? " (and " + std::to_string(Run.Unmodelled.size() - 1) + " more)"
                                                              : "")};
    }
    // Run is moved from here, so the error text that uses it has to be built before.
    Record.Images.push_back(std::move(Run));
  }
  Record.After = TokensOf(Store);
  return Record;
}

}  // namespace Tools
