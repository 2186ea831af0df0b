// Dispatches the images one after another on one simulated board, as the PEI Foundation
// would: one hub, one configuration store, kept from image to image. Records for each
// image the physical accesses and store calls in the order they happened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Access.h"
#include "ConfigStore.h"
#include "Emulator.h"
#include "Result.h"
#include "FinalState.h"
#include "HubModel.h"
#include "StrapSummary.h"
#include "ImageLoader.h"
#include "Violation.h"
#include "TraceDecoder.h"

namespace Simulation {

// What a store call's number means to the image that made it: one of the numbers its
// token record carries, or None (LocatePpi, or a number the image does not carry).
enum class TokenMeaning : uint8_t { None, BoardId, PcieBase, SegmentTable };

TokenMeaning MeaningOf(uint32_t Token, const Board::TokenNumbers &Numbers);

// The store token numbers Image calls with, as the emulator reads them: its record's
// (FromRecord), or the built-in numbers for an image without one or with more than one.
Board::TokenNumbers StoreNumbersOf(const FirmwareFiles::ExecutableImage &Image, bool &FromRecord);
const char *TokenMeaningName(TokenMeaning Meaning);  // "board id", ...; "unknown token" for None

struct Event {
  enum class Kind : uint8_t { Access, StoreCall };
  Kind Type = Kind::Access;
  Board::Access Access{};                     // Kind::Access; identical consecutive accesses are folded
                                              // (Expected is false when Problems is not empty)
  Board::StoreCall Call{};                    // Kind::StoreCall
  uint32_t CallStatus = 0;                    // Set8's status (Kind::StoreCall, Set8 only)
  TokenMeaning Meaning = TokenMeaning::None;  // Kind::StoreCall: its number, to the image
  std::string Where;                          // what the address reaches (Kind::Access)
  std::string Change;                         // a write after a read of the same register: what changed
  std::vector<Board::Violation> Problems;     // the access is not modelled or breaks a rule
  std::string Decoded;                        // a read of a pad-bit or ownership register: what it says
  AccessLocation Location;                    // Where, as fields
  // An access with Problems, located as a fault is: EIP of the instruction, its offset
  // from the image's start when inside it, and the function from the linker map.
  std::optional<uint32_t> Eip;
  std::optional<uint32_t> ImageOffset;
  std::string Function;
};

struct StoreTokens {
  uint8_t BoardId = 0;
  uint64_t PcieBase = 0;
  bool SegmentTableNull = false;
  uint32_t SegmentTableLength = 0;  // the Length field the store hands out
};

StoreTokens TokensOf(const Board::ConfigStore &Store);

// Whether DispatchResult::FaultAddress means something for this outcome.
bool FaultHasAddress(Emulator::Outcome Result);

struct ImageRun {
  std::string Path;
  std::string Name;
  std::string FileGuid;          // a volume's module: its file GUID
  std::string Depex;             // a volume's module: its dependency expression ("" if none)
  std::string NotDispatchedWhy;  // a volume's file the model does not dispatch: why
  unsigned Pass = 0;             // a volume's module: the Foundation's pass that dispatched it
  uint32_t FlashAddress = 0;
  // The store token numbers the image calls with: those of its record, or the built-in
  // numbers when it carries none.
  Board::TokenNumbers StoreNumbers;
  bool CarriesTokenRecord = false;
  bool Ran = false;                   // false: an earlier image ended the run
  Emulator::DispatchResult Dispatch;  // what the emulator reports of the dispatch
  std::vector<Event> Events;
  // Accesses the board does not model or that break a hardware rule, and store calls the
  // board does not serve, in the order they happened.
  std::vector<std::string> Unmodelled;
  std::vector<Board::Violation> HubViolations;  // the hub's part of Unmodelled, as records
  uint64_t AccessCount = 0;                     // repeats unfolded
  uint64_t StoreCallCount = 0;
  uint64_t DeviceIdReadCount = 0;  // of AccessCount: 16-bit reads of the hub's device
                                   // identifier where the board decodes it
  uint8_t BoardIdBefore = 0;
  uint8_t BoardIdAfter = 0;
  // A fault or instruction limit inside the image: EIP's offset from the image's start, and
  // the function holding it from the linker map beside the image (empty without one).
  std::optional<uint32_t> FaultOffset;
  std::string FaultFunction;
};

// "image offset 0x98 (ReadHubDeviceId+0x10)", or empty when the fault lies outside the image.
std::string FaultLocationText(const ImageRun &Run);

// What one run of a tool may spend, whatever the number of boards, images or modules: the
// instructions of every dispatch it makes together. The access limit is shared the same
// way by the images of one record (Simulate, SimulateVolume), which is what a report keeps
// at once. Reaching either ends the run with a RunBound error.
struct RunBudget {
  static constexpr uint64_t InstructionsPerLimit = 10;  // the run's budget: 10 image limits
  uint64_t Instructions = 0;                            // for the whole run
  uint64_t Used = 0;
  std::string Spent;  // why the run stopped at its bound; empty while it has not

  explicit RunBudget(uint64_t InstructionLimit)
      : Instructions(InstructionLimit > UINT64_MAX / InstructionsPerLimit ? UINT64_MAX
                                                                          : InstructionLimit * InstructionsPerLimit) {}
};
// Where an access that broke a rule came from: "EIP 0xFFF00498, image offset 0x498
// (SetPadConfig+0x40)"; empty for an access without problems.
std::string ProblemLocationText(const Event &Entry);

struct SimulationOptions {
  bool FlashIgnoresStores = true;
  uint64_t InstructionLimit = Emulator::DispatchOptions{}.InstructionLimit;  // per image
  uint64_t AccessLimit = Emulator::DispatchOptions{}.AccessLimit;            // per record
  RunBudget *Budget = nullptr;  // the tool run's, shared by its records; none: unbounded
  // The PPI database the images' LocatePpi reads: a volume's dispatch hands its own, the
  // one its dependency expressions read (none: the PPIs installed at the start).
  const Foundation::PpiDatabase *Ppis = nullptr;
};

struct SimulationRecord {
  std::vector<ImageRun> Images;                // in the order they ran (or would have)
  std::vector<ImageRun> NotDispatched;         // a volume's modules whose expression never held
  std::optional<VolumeSearchEnd> SearchEnded;  // a volume's file where the Foundation stopped looking
  StoreTokens Before;
  StoreTokens After;
  std::optional<Common::Error> Error;  // the fault, unmodelled access or bound that ended the run
  uint64_t DistinctAccesses = 0;       // of all its images: what the access limit bounds
  FinalState End;                      // the registers the images touched, before and after
  std::vector<StrapSummary> Straps;    // what each board-identifier strap did
};

// Runs Images in order on Hub and Store. Stops after the first image that faults or has an
// entry in Unmodelled; the images after it are listed as not run.
SimulationRecord Simulate(const std::vector<FlashImage> &Images, Board::HubModel &Hub, Board::ConfigStore &Store,
                          const SimulationOptions &Options);

// Runs the modules of a volume (LoadVolume) as the PEI Foundation dispatches them: in
// volume order, in passes, a module whose dependency expression is false on this board
// (which installs only the configuration-store PPI) left for the next pass, and listed in
// NotDispatched when no pass made it true. Each runs in place where it lies. A module that
// faults or does something the board does not model ends the run; the modules not tried
// are listed as not run. SearchEnded (LoadVolume's): the modules before that file run as
// the Foundation would run them, and the run then ends as a bad volume, naming the file.
SimulationRecord SimulateVolume(const std::vector<FlashImage> &Modules,
                                const std::optional<VolumeSearchEnd> &SearchEnded, Board::HubModel &Hub,
                                Board::ConfigStore &Store, const SimulationOptions &Options);

// "the file at offset 0x68 (GUID, Name) has state 0x07 as stored (0xF8 with erase polarity
// undone: highest bit 0x80), which ends the Foundation's file search: ...".
std::string SearchEndText(const VolumeSearchEnd &End);

}  // namespace Simulation
