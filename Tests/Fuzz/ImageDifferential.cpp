// Differential fuzz target: the real IA32 images in the emulator against the host build of
// the same sources, on two identical boards built from the input. For StrapReader and
// PadArm the image's entry point meets the worker's Run function; for the test-only OperationSequence
// image a sequence of library operations decoded from the input runs on both sides. Both
// runs must make the same physical accesses (read or write, width, address, value, in
// order), the same store calls with the same answers, leave the same results, and the
// boards must report the same rule breaks; the shipped images must break none.
//
// Input: one selector byte, then a scenario (Scenario.h): the board and the calls.
//   selector bits 1:0  image: 0 StrapReader, 1 PadArm, 2 and 3 OperationSequence
//   selector bit 2     writable data (otherwise flash, which drops every store)
//   selector bit 3     patched store token numbers: three UINT32 (board id, PCIe base,
//                      segment table) follow the selector. The image is patched to them
//                      as fwpack patches it, the host binding's record set to them, and
//                      both boards' stores answer there.
//
// The host side models flash through its platform binding: while
// SimPlatform::DropModuleGlobalStores is set the detection caches lose their stores, as
// the image's do.
// Every image stays set up in its emulator between inputs (Emulator::Machine), so that a
// dispatch costs what the module runs; the rate is printed every 2^16 dispatches and at
// exit.
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ConfigStore.h"
#include "Emulator.h"
#include "HubModel.h"
#include "Internal/DetectionCache.h"
#include "LittleEndian.h"
#include "OperationSequence.h"
#include "PadArm.h"
#include "ScenarioBoard.h"
#include "SimPlatform.h"
#include "StrapReader.h"

namespace {

using Board::Access;
using Board::StoreCall;
using Fuzz::CallSpec;
using Fuzz::Op;

enum ImageKind : uint8_t { StrapReaderImage, PadArmImage, SequenceImage, ImageKinds };
const char *const ImageNames[ImageKinds] = {"StrapReader", "PadArm", "OperationSequence"};
const char *const ImagePaths[ImageKinds] = {STRAPREADER_IMAGE_PATH, PADARM_IMAGE_PATH, OPERATION_SEQUENCE_IMAGE_PATH};

// One machine per image and data mode, set up on first use and kept; and one per image and
// data mode for patched numbers, set up again whenever the numbers change.
Emulator::Machine &MachineFor(ImageKind Kind, bool Writable, const std::optional<Board::TokenNumbers> &Patch) {
  static std::unique_ptr<Emulator::Machine> Machines[ImageKinds][2];
  static std::unique_ptr<Emulator::Machine> PatchedMachines[ImageKinds][2];
  static Board::TokenNumbers PatchedTo[ImageKinds][2];
  std::unique_ptr<Emulator::Machine> &Slot = Patch ? PatchedMachines[Kind][Writable] : Machines[Kind][Writable];
  if (Patch && Slot && PatchedTo[Kind][Writable] != *Patch) Slot.reset();
  if (!Slot) {
    FirmwareFiles::Result<FirmwareFiles::ExecutableImage> Image = FirmwareFiles::ReadImageFile(ImagePaths[Kind]);
    if (Image && Patch) {
      Image = FirmwareFiles::PatchTokenNumbers(*Image, {Patch->BoardId, Patch->PcieBase, Patch->SegmentTable});
      PatchedTo[Kind][Writable] = *Patch;
    }
    if (!Image) {
      std::fprintf(stderr, "cannot read or patch %s: %s\n", ImagePaths[Kind], Image.Error.Message.c_str());
      std::abort();
    }
    Emulator::DispatchOptions Options;
    Options.FlashIgnoresStores = !Writable;
    Slot = std::make_unique<Emulator::Machine>(*Image, Options);
    if (!Slot->Ready()) {
      std::fprintf(stderr, "%s cannot run: %s\n", ImagePaths[Kind], Slot->Ready().Error.Message.c_str());
      std::abort();
    }
  }
  return *Slot;
}

// --- The dispatch rate -------------------------------------------------------------------

// By the clock and by the processor time this process got, which on a shared machine is
// the figure that compares runs.
struct Rate {
  std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
  std::clock_t StartCpu = std::clock();
  uint64_t Dispatches = 0;

  void Print() const {
    double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    double Cpu = static_cast<double>(std::clock() - StartCpu) / CLOCKS_PER_SEC;
    std::fprintf(stderr, "differential: %llu dispatches in %.1f s, %.0f per second (%.0f per processor second)\n",
                 static_cast<unsigned long long>(Dispatches), Seconds, Seconds > 0 ? Dispatches / Seconds : 0.0,
                 Cpu > 0 ? Dispatches / Cpu : 0.0);
  }
};

Rate &Dispatches() {
  static Rate *Counter = [] {
    Rate *Made = new Rate;
    std::atexit([] { Dispatches().Print(); });
    return Made;
  }();
  return *Counter;
}

void CountDispatch() {
  Rate &Counter = Dispatches();
  if ((++Counter.Dispatches & 0xFFFF) == 0) Counter.Print();
}

// --- The input ---------------------------------------------------------------------------

// The lock registers' ports and offsets of the shipped group table, for lock messages
// that hit a register the hub models (RawArgs sends any).
constexpr uint32_t LockPorts[] = {0xAE, 0xAF, 0x11, 0xAB, 0xAC, 0xAD};
constexpr uint32_t LockOffsets[] = {0x060, 0x064, 0x068, 0x06C, 0x070, 0x074};

SequenceStep StepFor(const CallSpec &Call, const Fuzz::BoardFacts &Facts) {
  bool Raw = Call.Flags & Fuzz::RawArgs;
  uint32_t Pad = Fuzz::PadOf(Call);
  SequenceStep Step{};
  Step.Out = Call.D;
  auto Set = [&Step](uint32_t Operation, uint32_t A = 0, uint32_t B = 0, uint32_t C = 0, uint32_t D = 0) {
    Step.Operation = Operation;
    Step.Argument[0] = A, Step.Argument[1] = B, Step.Argument[2] = C, Step.Argument[3] = D;
  };
  switch (Call.Operation) {
    case Op::GetPchFamily: Set(SequenceGetPchFamily); break;
    case Op::GetPadGroupTable: Set(SequenceGetPadGroupTable); break;
    case Op::IsPadIdValid: Set(SequenceIsPadIdValid, Pad); break;
    case Op::IsServerFamily: Set(SequenceIsServerFamily); break;
    case Op::GetPadOwnership: Set(SequenceGetPadOwnership, Pad); break;
    case Op::IsPadConfigLocked:
      Set(SequenceIsPadConfigLocked, Raw ? Call.B : Call.B % 14, Raw ? Call.C : Call.C % 26);
      break;
    case Op::GetPadInputState: Set(SequenceGetPadInputState, Pad); break;
    case Op::ReadGroupRegister:
      Set(SequenceReadGroupRegister, Raw ? Call.A : Call.A % 8, Raw ? Call.B : Call.B % 14, Raw ? Call.C : Call.C % 3);
      break;
    case Op::SidebandLockWrite:
      Set(SequenceSidebandLockWrite, Raw ? Call.A : LockPorts[Call.A % 6], Raw ? Call.B : LockOffsets[Call.B % 6],
          Raw ? Call.C : 0, Call.D);
      Step.Out = Call.C & 0xFF;
      break;
    case Op::LockPadRegister: Set(SequenceLockPadRegister, Raw ? Call.B : 3 + Call.B % 4, Pad); break;
    case Op::SetPadConfig: Set(SequenceSetPadConfig, Pad, Call.B, Call.C, Call.D); break;
    case Op::ResolveSegmentBase: Set(SequenceResolveSegmentBase, Fuzz::SegmentArgument(Facts, Call.A)); break;
    case Op::ConfigSpaceAddress: Set(SequenceConfigSpaceAddress, Fuzz::SegmentArgument(Facts, Call.A), Call.B); break;
    case Op::HubConfigPointer: Set(SequenceHubConfigPointer, Call.A); break;
    case Op::StoreAccess: {
      // At the numbers the image carries, so that a patched image's calls reach the store.
      const Board::TokenNumbers &Numbers = Facts.Platform.Tokens;
      const uint32_t Tokens[] = {Numbers.BoardId, Numbers.PcieBase, Numbers.SegmentTable, Numbers.BoardId};
      uint32_t Token = Raw ? Call.C : Tokens[Call.B % 4];
      static const uint32_t Operations[] = {SequenceStoreGet8, SequenceStoreGet64, SequenceStoreGetPtr,
                                            SequenceStoreSet8};
      Set(Operations[Call.B % 4], Token, Call.A);
      break;
    }
    case Op::PokeRegister:  // the board cannot change in the middle of a dispatch
      Set(SequenceOperationCount);
      break;
    default:  // the modules' own operations: the images run those themselves
      Set(SequenceResetCaches);
      break;
  }
  return Step;
}

SequenceProgram ProgramFor(const Fuzz::Scenario &S, const Fuzz::BoardFacts &Facts) {
  SequenceProgram Program{};
  auto Add = [&Program](const SequenceStep &Step) {
    if (Program.StepCount < SequenceMaxSteps) Program.Steps[Program.StepCount++] = Step;
  };
  for (const CallSpec &Call : S.Calls) {
    if (Call.Flags & Fuzz::ResetCachesFirst) {
      SequenceStep Reset{};
      Reset.Operation = SequenceResetCaches;
      Add(Reset);
    }
    Add(StepFor(Call, Facts));
  }
  return Program;
}

// Whether the hub's registers in configuration space lie where the emulator keeps its own
// RAM or the image: the two boards would then differ, not the two builds.
// (The images lie at the default flash address, at the top of the address space.)
bool HubInEmulatorMemory(uint32_t ConfigBase) {
  if (ConfigBase == 0) return false;
  uint64_t First = uint64_t{ConfigBase} + 0xF8000, End = uint64_t{ConfigBase} + 0x100000;
  auto Overlaps = [&](uint64_t A, uint64_t B) { return First < B && A < End; };
  return Overlaps(Foundation::RamBase, uint64_t{Foundation::RamBase} + Foundation::RamSize) ||
         Overlaps(Foundation::DefaultFlashAddress, uint64_t{1} << 32);
}

// --- One side ----------------------------------------------------------------------------

struct Side {
  Board::HubModel Hub;
  Board::ConfigStore Store;
  Fuzz::BoardFacts Facts;
  uint32_t Status = 0;
  SequenceProgram Program{};
  std::vector<Board::Violation> Violations;  // during the run, then those of the end state
  std::vector<std::string> StoreProblems;

  void Finish() {
    Violations = Hub.Violations();
    for (const Board::Violation &Problem : Hub.StateViolations()) Violations.push_back(Problem);
    StoreProblems = Store.Unexpected();
  }
};

// The address GetPtr hands out differs between the two (a host pointer, the emulator's
// copy); only whether there is one is compared.
std::vector<StoreCall> ComparableCalls(const Board::ConfigStore &Store) {
  std::vector<StoreCall> Calls = Store.Calls();
  for (StoreCall &Call : Calls) {
    if (Call.Op == Board::StoreOp::GetPtr) Call.Value = Call.Value != 0;
  }
  return Calls;
}

[[noreturn]] void Report(const char *What, ImageKind Kind, bool Writable, const Side &Image, const Side &Host) {
  std::fprintf(stderr, "\n==== %s: %s image and host build differ (%s)\n", What, ImageNames[Kind],
               Writable ? "writable data" : "flash");
  for (const Side *S : {&Image, &Host}) {
    std::fprintf(stderr, "-- %s: status 0x%08X\n", S == &Image ? "image in the emulator" : "host build", S->Status);
    for (const Access &Entry : S->Hub.GetTrace().Entries())
      std::fprintf(stderr, "  %s\n", Board::Describe(Entry).c_str());
    for (const StoreCall &Call : S->Store.Calls()) std::fprintf(stderr, "  store %s\n", Board::Describe(Call).c_str());
    for (const Board::Violation &V : S->Violations) std::fprintf(stderr, "  hub: %s\n", Board::Describe(V).c_str());
    for (const std::string &P : S->StoreProblems) std::fprintf(stderr, "  store: %s\n", P.c_str());
    if (Kind == SequenceImage) {
      for (UINT32 I = 0; I < S->Program.StepCount; ++I) {
        const SequenceStep &Step = S->Program.Steps[I];
        std::fprintf(stderr, "  step %2u op 0x%02X (0x%08X 0x%08X 0x%08X 0x%08X) -> 0x%08X out 0x%08X\n", I,
                     Step.Operation, Step.Argument[0], Step.Argument[1], Step.Argument[2], Step.Argument[3],
                     Step.Status, Step.Out);
      }
    }
  }
  std::abort();
}

}  // namespace

// Allocation stacks two frames deep: every dispatch allocates (the boards' registers, the
// traces, the emulator's translations), and full stacks cost a fifth of the run.
extern "C" const char *__asan_default_options() { return "malloc_context_size=2"; }

// libFuzzer's leak check after every input that allocated more than it freed would run
// after nearly every input here: the emulator's translation cache grows as new paths run
// and lives as long as the machine. Off by default for this target (an option given on
// the command line still wins); the library fuzz target and the sanitizer suite check
// for leaks.
extern "C" int LLVMFuzzerInitialize(int *Argc, char ***Argv) {
  static std::vector<char *> Arguments;
  static char NoLeakCheck[] = "-detect_leaks=0";
  Arguments.assign(*Argv, *Argv + *Argc);
  Arguments.insert(Arguments.begin() + (*Argc > 0 ? 1 : 0), NoLeakCheck);
  Arguments.push_back(nullptr);
  *Argc += 1;
  *Argv = Arguments.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) return 0;
  auto Kind = static_cast<ImageKind>(Data[0] & 3);
  if (Kind > SequenceImage) Kind = SequenceImage;
  bool Writable = Data[0] & 4;
  size_t Used = 1;
  std::optional<Board::TokenNumbers> Patch;
  if (Data[0] & 8) {
    if (Size < 13) return 0;
    auto Number = [Data](size_t At) { return static_cast<uint32_t>(Common::GetLittle({Data, 13}, At, 4)); };
    Patch = Board::TokenNumbers{Number(1), Number(5), Number(9)};
    Used = 13;
  }
  Fuzz::Scenario S = Fuzz::Decode(Data + Used, Size - Used);
  // The emulator always serves a services table whose LocatePpi fills in nothing on failure.
  S.Board.PlatformFlags &= ~(Fuzz::NoServicesPointer | Fuzz::NullServicesTable | Fuzz::InterfaceOnFailedLocate);
  // The store token numbers are the ones the image carries: the selector's, or the defaults
  // (a scenario's own numbers are the library target's).
  const Board::TokenNumbers Numbers = Patch ? *Patch : Board::TokenNumbers{};
  S.Board.BoardIdToken = Numbers.BoardId;
  S.Board.PcieBaseToken = Numbers.PcieBase;
  S.Board.SegmentTableToken = Numbers.SegmentTable;

  Side Image, Host;
  Image.Facts = Fuzz::BuildBoard(S.Board, Image.Hub, Image.Store);
  Host.Hub = Image.Hub;  // identical boards: one built, the other a copy before any access
  Host.Store = Image.Store;
  Host.Facts = Image.Facts;
  if (HubInEmulatorMemory(Image.Hub.EcamBase)) return 0;
  // Both stores and the host build's record are at those numbers (BuildBoard); the emulator
  // sets the image's store to the numbers the image carries, which are the same.
  Emulator::Machine &M = MachineFor(Kind, Writable, Patch);

  // The image.
  Emulator::DispatchResult Result;
  if (Kind == SequenceImage) {
    Image.Program = ProgramFor(S, Image.Facts);
    std::vector<uint8_t> Io(sizeof(SequenceProgram));
    std::memcpy(Io.data(), &Image.Program, Io.size());
    Result = M.Dispatch(Image.Hub, Image.Store, Io);
    std::memcpy(&Image.Program, Io.data(), Io.size());
  } else {
    Result = M.Dispatch(Image.Hub, Image.Store);
  }
  CountDispatch();
  Image.Status = Result.Status;
  Image.Finish();

  // The host build, from the library's initial state.
  SimPlatform::DropModuleGlobalStores = false;
  PchFamilyCache = FamilyCacheUndecided;
  PadGroupTableCache = TableCacheUndecided;
  SimPlatform::DropModuleGlobalStores = !Writable;
  SimPlatform::Attach(&Host.Hub, &Host.Store, Host.Facts.Platform);
  switch (Kind) {
    case StrapReaderImage: Host.Status = RunStrapReader(); break;
    case PadArmImage: Host.Status = RunPadArm(); break;
    default:
      Host.Program = ProgramFor(S, Host.Facts);
      RunOperationSequence(&Host.Program);
      Host.Status = EFI_SUCCESS;
      break;
  }
  SimPlatform::Detach();
  SimPlatform::DropModuleGlobalStores = false;
  Host.Finish();

  if (!Result.Completed() || !Result.CalleeSavedIntact) {
    std::fprintf(stderr, "%s: %s: %s\n", ImageNames[Kind], Emulator::Describe(Result.Result), Result.Message.c_str());
    Report("the image did not complete", Kind, Writable, Image, Host);
  }
  if (Image.Status != Host.Status) Report("entry status", Kind, Writable, Image, Host);
  if (Image.Hub.GetTrace().Entries() != Host.Hub.GetTrace().Entries())
    Report("bus traffic", Kind, Writable, Image, Host);
  if (ComparableCalls(Image.Store) != ComparableCalls(Host.Store)) Report("store calls", Kind, Writable, Image, Host);
  if (Image.Store.BoardId != Host.Store.BoardId) Report("board identifier", Kind, Writable, Image, Host);
  if (Image.Store.Numbers != Host.Store.Numbers) Report("store token numbers", Kind, Writable, Image, Host);
  if (Image.Violations != Host.Violations || Image.StoreProblems != Host.StoreProblems) {
    Report("rule breaks reported", Kind, Writable, Image, Host);
  }
  if (Kind == SequenceImage && std::memcmp(&Image.Program, &Host.Program, sizeof(SequenceProgram)) != 0) {
    Report("operation results", Kind, Writable, Image, Host);
  }
  // The shipped images run with their own arguments: on any board they keep every rule.
  if (Kind != SequenceImage && (!Host.Violations.empty() || !Host.StoreProblems.empty())) {
    Report("a board rule broken", Kind, Writable, Image, Host);
  }
  return 0;
}
