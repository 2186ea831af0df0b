// The machine a PE32 PEI module runs on, an emulated IA32 CPU: the file runs in place at
// its flash address, the services table and the configuration-store PPI the Foundation
// lays out (Foundation/Ppi.h) lie in the machine's RAM and its calls into them trap to the
// Foundation, and every other physical address goes to a Board::Bus with its exact width
// and value. (An unaligned device access reaches the bus as the aligned accesses the CPU
// model splits it into; a quadword as two dwords.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Access.h"
#include "ConfigStore.h"
#include "ExecutableImage.h"
#include "Placement.h"
#include "Ppi.h"
#include "Result.h"

namespace Emulator {

// Guest addresses the module is handed, for tests that state the store calls; all in
// the emulator's RAM (Foundation's Placement.h). The platform's data lies low, the stack high, and
// between them a guard that nothing maps, so that a stack that overflows stops there
// instead of running through the services table.
constexpr uint32_t StackGuardFirst = Foundation::RamBase + 0x20000;
constexpr uint32_t StackBottom = Foundation::RamBase + 0x30000;            // the lowest stack byte; the guard ends here
constexpr uint32_t ServicesPointerAddress = Foundation::RamBase + 0x1000;  // the PeiServices argument
constexpr uint32_t PcdPpiAddress = Foundation::RamBase + 0x2100;           // what LocatePpi hands out
constexpr uint32_t SegmentTableCopyAddress = Foundation::RamBase + 0x3000;  // what GetPtr(6) hands out
constexpr uint32_t SegmentTableCopyLimit = 0x10000;                         // largest table served
// Bytes a harness hands a test module (Machine::Dispatch with an input): they lie here,
// and the entry's file handle points to them.
constexpr uint32_t ModuleInputAddress = Foundation::RamBase + 0x14000;
constexpr uint32_t ModuleInputLimit = 0x1000;

struct DispatchOptions {
  // Where the file lies in flash; the image is rebased there. It must pass
  // FlashAddressProblem with DeviceRegisters.
  uint32_t FlashAddress = Foundation::DefaultFlashAddress;
  // Configuration registers the board decodes, which flash must leave to the bus (empty:
  // none beyond the port window).
  Common::AddressRange DeviceRegisters;
  // Flash does not take stores: writes into the image's range are discarded and counted.
  bool FlashIgnoresStores = false;
  // Instructions (image and stubs) allowed; the next one stops the run as LimitReached.
  uint64_t InstructionLimit = 10'000'000;
  // Distinct accesses and store calls allowed: the run stops (AccessLimitReached) as soon
  // as it has made this many. An access identical to the access just before it (direction,
  // width, address, value) folds into it and does not count; every store call counts. It
  // bounds what a recorder of the run keeps.
  uint64_t AccessLimit = 50'000;
  uint32_t FileHandle = 0;  // first entry argument
  // A volume, for an image that is one of its files: these bytes fill flash from
  // FlashAddress on, as they are, and the image lies at ImageAddress inside them. It runs
  // there without a rebase, so its header must already hold the base where it lies.
  const std::vector<uint8_t> *Volume = nullptr;
  uint32_t ImageAddress = 0;
  // The run's PPI database, which the module's LocatePpi reads (null: the PPIs installed
  // at the start).
  const Foundation::PpiDatabase *Ppis = nullptr;
};

enum class Outcome : uint8_t {
  Completed,  // the entry returned; Status holds EAX
  Refused,    // nothing ran: the image or the options were not acceptable
  InvalidInstruction,
  UnmappedAccess,          // fetch, read or write the emulator could not serve, or port I/O
  CpuException,            // interrupt or exception raised by the image
  TrapStub,                // a services or PPI member this board does not provide was called
  LimitReached,            // InstructionLimit executed without returning
  CallingConvention,       // returned, but EBX/ESI/EDI/EBP or ESP not as cdecl requires
  ForbiddenInstruction,    // an instruction a PEI module has no business executing (wrmsr...)
  StackOverflow,           // the stack grew into the guard below it
  AccessLimitReached,      // AccessLimit distinct accesses and store calls made
  UnmodelledDeviceAccess,  // stopped after an access the board does not model (the bus asked)
};

const char *Describe(Outcome Value);

struct DispatchResult {
  Outcome Result = Outcome::Refused;
  std::string Message;             // one line; empty when Completed
  uint32_t FaultEip = 0;           // EIP at the fault; for TrapStub the call's return address
  uint32_t FaultAddress = 0;       // address of an unmapped access; the stub of a TrapStub
  uint32_t Status = 0;             // EAX when the entry returned
  uint32_t ImageAddress = 0;       // where the image ran
  uint64_t ImageInstructions = 0;  // instructions executed inside the image's range
  uint64_t TotalInstructions = 0;  // including the platform stubs
  uint32_t MaxStackDepth = 0;      // bytes below the entry's initial ESP, stub calls included
  uint64_t IgnoredStores = 0;      // stores into the image discarded (FlashIgnoresStores),
                                   // the platform's on the image's behalf included
  uint64_t DistinctAccesses = 0;   // accesses and store calls, identical neighbours folded
  bool CalleeSavedIntact = false;  // EBX, ESI, EDI, EBP and ESP as cdecl requires

  bool Completed() const { return Result == Outcome::Completed; }
};

// Runs the image's entry point once, cdecl (FileHandle, PeiServices), to its return or to
// the first fault. Image (PE32 or TE) must satisfy ExecuteInPlaceProblems; otherwise
// Refused.
DispatchResult Dispatch(const FirmwareFiles::ExecutableImage &Image, Board::Bus &Bus, Board::ConfigStore &Store,
                        const DispatchOptions &Options = {});

// One image set up in the emulator once and dispatched as often as wanted, each time as
// Dispatch would: before every dispatch the RAM, the flash pages and the processor's
// registers are put back as they were before the first, so that nothing a run leaves
// behind reaches the next. For harnesses that dispatch thousands of times a second.
class Machine {
 public:
  Machine(const FirmwareFiles::ExecutableImage &Image, const DispatchOptions &Options = {});
  ~Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  // Whether the image and the options can run: else why not (cannot run in place, or the
  // emulator's own fault), and every dispatch is Refused with that line.
  const Common::Status &Ready() const;

  DispatchResult Dispatch(Board::Bus &Bus, Board::ConfigStore &Store);
  // With Io (at most ModuleInputLimit bytes) at ModuleInputAddress, which the entry is
  // handed as its file handle instead of DispatchOptions::FileHandle; afterwards Io holds
  // what the module left there.
  DispatchResult Dispatch(Board::Bus &Bus, Board::ConfigStore &Store, std::vector<uint8_t> &Io);

 private:
  struct State;
  DispatchResult DispatchWithInput(Board::Bus &Bus, Board::ConfigStore &Store, std::vector<uint8_t> *Io);
  std::unique_ptr<State> State_;
};

}  // namespace Emulator
