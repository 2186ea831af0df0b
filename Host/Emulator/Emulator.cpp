#include "Emulator.h"

#include "DispatchRun.h"
#include "EngineHooks.h"
#include "ForbiddenInstructions.h"
#include "GuestMemory.h"
#include "Hex.h"
#include "MachineLayout.h"
#include "Ppi.h"
#include "ServiceCalls.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace Emulator {

using FirmwareFiles::ExecutableImage;

namespace {

// Distinct values in the callee-saved registers, to see that the entry preserves them.
constexpr uint32_t EntryEbx = 0xB0B0B0B0;
constexpr uint32_t EntryEsi = 0x51515151;
constexpr uint32_t EntryEdi = 0xD1D1D1D1;
constexpr uint32_t EntryEbp = 0xBFBFBFBF;

// What the set-up of a Machine writes to, before any board is attached: nothing.
class NoBus : public Board::Bus {
 public:
  uint32_t Read(uint8_t, uint32_t) override { return 0xFFFFFFFF; }
  void Write(uint8_t, uint32_t, uint32_t) override {}
};

}  // namespace

const char *Describe(Outcome Value) {
  switch (Value) {
    case Outcome::Completed: return "completed";
    case Outcome::Refused: return "refused";
    case Outcome::InvalidInstruction: return "invalid instruction";
    case Outcome::UnmappedAccess: return "unmapped access";
    case Outcome::CpuException: return "CPU exception";
    case Outcome::TrapStub: return "trap stub";
    case Outcome::LimitReached: return "instruction limit reached";
    case Outcome::CallingConvention: return "calling convention violated";
    case Outcome::UnmodelledDeviceAccess: return "unmodelled device access";
    case Outcome::ForbiddenInstruction: return "forbidden instruction";
    case Outcome::StackOverflow: return "stack overflow";
    case Outcome::AccessLimitReached: return "access limit reached";
  }
  return "?";
}

// The engine of one image, kept from dispatch to dispatch, and what it looked like before
// the first: RAM, flash and the processor's registers, put back before every dispatch.
struct Machine::State {
  DispatchOptions Options;
  Common::Status Ready;  // SetUp's verdict
  uc_engine *Uc = nullptr;
  uc_context *Registers = nullptr;
  uint32_t ImageAddress = 0;  // where the file's first byte lies
  Range Image{};
  Range Flash{};
  std::vector<Range> Code;  // the image's executable sections where they lie
  uint32_t Entry = 0;
  // The store token numbers the image carries (its record), or the built-in numbers
  // for an image without one; the store answers at them while the image runs.
  Board::TokenNumbers Tokens;
  // The memory the CPU sees, in host memory of ours (uc_mem_map_ptr), so that restoring
  // it and reading instructions from flash are plain copies and reads.
  HostPages Ram;
  HostPages FlashMemory;
  std::vector<uint8_t> RamSnapshot;      // all of RAM
  RamPages RamMap;                       // what of RAM is mapped and compared
  std::vector<uint8_t> FlashSnapshot;    // the mapped flash pages
  std::vector<uint64_t> Untranslatable;  // exits in flash before an untranslatable encoding
  std::vector<MmioWindow> Windows;
  NoBus SetUpBus;
  Board::ConfigStore SetUpStore;
  std::optional<Run> Current;  // the dispatch in progress; every one in the same place

  ~State() {  // the engine goes before the memory it maps
    if (Registers != nullptr) uc_context_free(Registers);
    if (Uc != nullptr) uc_close(Uc);
  }
  Common::Status SetUp(const ExecutableImage &Image);
  bool Restore();
};

Common::Status Machine::State::SetUp(const ExecutableImage &PeFile) {
  auto CannotRun = [](std::string Message) {
    return Common::Error{Common::ErrorKind::CannotRunInPlace, std::move(Message)};
  };
  bool InVolume = Options.Volume != nullptr;
  ImageAddress = InVolume ? Options.ImageAddress : Options.FlashAddress;
  std::vector<std::string> Problems = ExecuteInPlaceProblems(PeFile);
  if (!Problems.empty()) return CannotRun(Problems.front());
  Common::Result<std::optional<FirmwareFiles::TokenRecord>> Record = FirmwareFiles::ReadTokenRecord(PeFile);
  if (!Record) return CannotRun(Record.Error.Message);
  if (*Record) Tokens = (*Record)->Numbers;
  std::string Problem = Foundation::DeviceRegistersProblem(Options.DeviceRegisters);
  if (!Problem.empty()) return CannotRun(Problem);
  if (Options.AccessLimit == 0) return CannotRun("an access limit of 0 lets nothing run");
  // An image that runs in place must start on its section alignment (a TE keeps none).
  uint32_t VirtualBase = static_cast<uint32_t>(FirmwareFiles::VirtualBaseAt(PeFile, ImageAddress));
  if (PeFile.SectionAlignment != 0 && VirtualBase % PeFile.SectionAlignment != 0) {
    return CannotRun("the image's base " + Hex(VirtualBase) + " is not on its section alignment " +
                     Hex(PeFile.SectionAlignment));
  }
  // The volume is copied into flash here; the machine keeps no pointer to it.
  std::vector<uint8_t> Bytes;
  if (InVolume) {
    Bytes = *Options.Volume;
    Options.Volume = nullptr;
    if (ImageAddress < Options.FlashAddress || ImageAddress - Options.FlashAddress > Bytes.size() ||
        PeFile.Bytes.size() > Bytes.size() - (ImageAddress - Options.FlashAddress)) {
      return CannotRun("the image at " + Hex(ImageAddress) + " does not lie inside the volume");
    }
    if (PeFile.ImageBase != VirtualBase) {
      return CannotRun("image base " + Hex(PeFile.ImageBase) + " is not " + Hex(VirtualBase) +
                       ", where the image lies in the volume; nothing rebases it there");
    }
  } else {
    Common::Result<std::vector<uint8_t>> Placed = Foundation::PlaceLooseImage(PeFile, ImageAddress);
    if (!Placed) return Placed.Error;
    Bytes = std::move(*Placed);
  }
  Problem = Foundation::FlashAddressProblem(Options.FlashAddress, Bytes.size(), Options.DeviceRegisters);
  if (!Problem.empty()) return CannotRun(Problem);
  Flash = Foundation::FlashRange(Options.FlashAddress, Bytes.size());
  uint64_t FlashSize = Flash.End - Flash.First;
  Image = {ImageAddress, ImageAddress + uint64_t{PeFile.Bytes.size()}};
  Entry = VirtualBase + PeFile.EntryPointRva;
  for (const FirmwareFiles::ImageSection &Section : PeFile.Sections) {
    if (!FirmwareFiles::IsExecutable(Section)) continue;
    uint64_t First = uint64_t{VirtualBase} + Section.VirtualAddress;
    Code.push_back({First, First + FirmwareFiles::SectionSpan(Section)});
  }

  if (uc_open(UC_ARCH_X86, UC_MODE_32, &Uc) != UC_ERR_OK) {
    Uc = nullptr;
    return Common::Error{Common::ErrorKind::Internal, "the emulator could not be started"};
  }
  Run &R = Current.emplace(Uc, SetUpBus, SetUpStore, Options);
  Ram.Allocate(RamSize);
  FlashMemory.Allocate(FlashSize);
  R.FlashBytes = FlashMemory.Data;
  R.Code = &Code;
  RamMap.Uc = Uc;
  RamMap.Host = Ram.Data;
  R.Ram = &RamMap;
  // The stub page, the top of the stack, and what the platform's set-up writes.
  bool Ok = Ram.Data != nullptr && FlashMemory.Data != nullptr &&
            uc_mem_map_ptr(Uc, StubPage, PageSize, UC_PROT_READ | UC_PROT_EXEC, Ram.Data) == UC_ERR_OK &&
            RamMap.MapTouched(MappedStackFirst, RamBase + RamSize - MappedStackFirst) &&
            MapFlash(Uc, Flash, FlashMemory.Data, Code, Options.FlashIgnoresStores) &&
            uc_mem_write(Uc, Flash.First, Bytes.data(), Bytes.size()) == UC_ERR_OK && MapBus(Uc, Flash, &R, Windows) &&
            BuildPlatform(R);
  R.SetReg(UC_X86_REG_EFLAGS, 0x00000002);

  Ok = Ok && AddHooks(Uc, R);

  if (Ok) {
    RamSnapshot.assign(Ram.Data, Ram.Data + RamSize);
    FlashSnapshot.assign(FlashMemory.Data, FlashMemory.Data + FlashSize);
    // Translation ends at an exit, before the instruction there: the exit stub, and every
    // place in flash where an encoding starts that the CPU model cannot translate.
    std::vector<uint64_t> Exits = {StubPage + ExitStub};
    for (size_t Offset : UntranslatableInstructionStarts(FlashMemory.Data, FlashSize)) {
      Untranslatable.push_back(Flash.First + Offset);
    }
    Exits.insert(Exits.end(), Untranslatable.begin(), Untranslatable.end());
    Ok = uc_ctl_exits_enable(Uc) == UC_ERR_OK && uc_ctl_set_exits(Uc, Exits.data(), Exits.size()) == UC_ERR_OK;
  }
  Ok = Ok && uc_context_alloc(Uc, &Registers) == UC_ERR_OK && uc_context_save(Uc, Registers) == UC_ERR_OK;
  if (!Ok) return Common::Error{Common::ErrorKind::Internal, "the emulator could not set up the board's memory map"};
  return {};
}

// The RAM pages and the flash bytes the last run changed.
bool Machine::State::Restore() {
  if (uc_context_restore(Uc, Registers) != UC_ERR_OK) return false;
  // Plain copies into the mapped memory: no writable RAM page holds code (the stub page
  // is never written), so no translation depends on them.
  RamMap.Restore(RamSnapshot.data());
  if (Options.FlashIgnoresStores) return true;  // flash took no store: nothing to put back
  RestoreFlash(Uc, Flash, FlashMemory.Data, FlashSnapshot);
  return true;
}

Machine::Machine(const ExecutableImage &Image, const DispatchOptions &Options) : State_(std::make_unique<State>()) {
  State_->Options = Options;
  State_->Ready = State_->SetUp(Image);
}

Machine::~Machine() = default;

const Common::Status &Machine::Ready() const { return State_->Ready; }

DispatchResult Machine::Dispatch(Board::Bus &Bus, Board::ConfigStore &Store) {
  return DispatchWithInput(Bus, Store, nullptr);
}

DispatchResult Machine::Dispatch(Board::Bus &Bus, Board::ConfigStore &Store, std::vector<uint8_t> &Io) {
  DispatchResult Result = DispatchWithInput(Bus, Store, &Io);
  if (Result.Result != Outcome::Refused && !Io.empty()) {
    std::memcpy(Io.data(), State_->Ram.Data + (ModuleInputAddress - RamBase), Io.size());
  }
  return Result;
}

DispatchResult Machine::DispatchWithInput(Board::Bus &Bus, Board::ConfigStore &Store, std::vector<uint8_t> *Io) {
  State &M = *State_;
  const DispatchOptions &Options = M.Options;
  Run &R = M.Current.emplace(M.Uc, Bus, Store, Options);
  R.Result.ImageAddress = M.ImageAddress;
  auto Refuse = [&R](std::string Message) {
    R.Result.Result = Outcome::Refused;
    R.Result.Message = std::move(Message);
    return R.Result;
  };
  if (!M.Ready) return Refuse(M.Ready.Error.Message);
  Store.Numbers = M.Tokens;
  if (Io != nullptr && Io->size() > ModuleInputLimit) {
    return Refuse("module input of " + std::to_string(Io->size()) + " bytes exceeds the emulator's " +
                  std::to_string(ModuleInputLimit));
  }
  R.Image = M.Image;
  R.Flash = M.Flash;
  R.FlashBytes = M.FlashMemory.Data;
  R.Code = &M.Code;
  R.Ram = &M.RamMap;
  if (!M.Restore()) return Refuse("the emulator could not restore the image's memory");

  // Entry(FileHandle, PeiServices), cdecl, returning to the exit stub.
  uint32_t FileHandle = Options.FileHandle;
  bool Ok = true;
  if (Io != nullptr) {
    FileHandle = ModuleInputAddress;
    Ok = Io->empty() || R.WriteGuest(ModuleInputAddress, Io->data(), Io->size());
  }
  R.InitialEsp = StackTop - 12;
  const uint32_t Frame[3] = {StubPage + ExitStub, FileHandle, ServicesPointerAddress};
  Ok = Ok && R.WriteGuest(R.InitialEsp, Frame, sizeof Frame);
  if (!Ok) return Refuse("the emulator could not set up the entry's stack");
  R.MinEsp = R.InitialEsp;
  R.SetReg(UC_X86_REG_ESP, R.InitialEsp);
  R.SetReg(UC_X86_REG_EBX, EntryEbx);
  R.SetReg(UC_X86_REG_ESI, EntryEsi);
  R.SetReg(UC_X86_REG_EDI, EntryEdi);
  R.SetReg(UC_X86_REG_EBP, EntryEbp);

  // The code hook counts the instructions and stops the one after the limit's last; the
  // run ends at one of the machine's exits (the exit stub's among them).
  uc_err Err = uc_emu_start(R.Uc, M.Entry, StubPage + ExitStub, 0, 0);
  uint32_t Eip = R.Reg(UC_X86_REG_EIP);
  R.Result.MaxStackDepth = R.InitialEsp - R.MinEsp;
  if (R.Faulted) return R.Result;
  if (Err == UC_ERR_OK && Eip != StubPage + ExitStub && R.Result.TotalInstructions >= Options.InstructionLimit) {
    R.Fault(Outcome::LimitReached, Eip, 0,
            "no return after " + std::to_string(Options.InstructionLimit) + " instructions; stopped at " + Hex(Eip));
    return R.Result;
  }
  if (Err == UC_ERR_INSN_INVALID) {
    R.Fault(Outcome::InvalidInstruction, Eip, Eip, "invalid instruction at " + Hex(Eip));
    return R.Result;
  }
  if (Err != UC_ERR_OK) {
    R.Fault(Outcome::UnmappedAccess, Eip, 0, std::string("emulation stopped: ") + uc_strerror(Err));
    return R.Result;
  }
  if (std::binary_search(M.Untranslatable.begin(), M.Untranslatable.end(), Eip)) {
    // A far jmp or call with a register operand: the processor's invalid-opcode fault.
    R.Fault(Outcome::InvalidInstruction, Eip, Eip, "invalid instruction at " + Hex(Eip));
    return R.Result;
  }
  if (Eip != StubPage + ExitStub) {
    R.Fault(Outcome::CpuException, Eip, 0, "the processor halted at " + Hex(Eip));
    return R.Result;
  }

  R.Result.Status = R.Reg(UC_X86_REG_EAX);
  std::string Clobbered;
  const struct {
    int Id;
    uint32_t Expected;
    const char *Name;
  } Saved[] = {{UC_X86_REG_EBX, EntryEbx, "EBX"},
               {UC_X86_REG_ESI, EntryEsi, "ESI"},
               {UC_X86_REG_EDI, EntryEdi, "EDI"},
               {UC_X86_REG_EBP, EntryEbp, "EBP"},
               {UC_X86_REG_ESP, R.InitialEsp + 4, "ESP"}};
  for (const auto &Register : Saved) {
    uint32_t Now = R.Reg(Register.Id);
    if (Now != Register.Expected) {
      Clobbered +=
          std::string(Clobbered.empty() ? "" : ", ") + Register.Name + " " + Hex(Register.Expected) + " -> " + Hex(Now);
    }
  }
  R.Result.CalleeSavedIntact = Clobbered.empty();
  if (!Clobbered.empty()) {
    R.Faulted = true;
    R.Result.Result = Outcome::CallingConvention;
    R.Result.FaultEip = Eip;
    R.Result.Message = "entry returned with " + Clobbered;
    return R.Result;
  }
  R.Result.Result = Outcome::Completed;
  return R.Result;
}

DispatchResult Dispatch(const ExecutableImage &Image, Board::Bus &Bus, Board::ConfigStore &Store,
                        const DispatchOptions &Options) {
  Machine Once(Image, Options);
  return Once.Dispatch(Bus, Store);
}

}  // namespace Emulator
