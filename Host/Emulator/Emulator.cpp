#include "Emulator.h"

#include "ForbiddenInstructions.h"
#include "Hex.h"
#include "Ppi.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace Emulator {

using FirmwareFiles::ExecutableImage;

using Foundation::RamBase;
using Foundation::RamRange;
using Foundation::RamSize;

namespace {

// Temporary RAM. The first page holds the stubs (read and execute only); then come the
// platform's data, the unmapped stack guard and the stack (read and write only), so that a
// stray jump or store shows up as a fault.
constexpr uint32_t PageSize = 0x1000;
constexpr uint32_t StubPage = RamBase;
constexpr uint32_t IdtBase = RamBase + 0x1100;  // IdtBase - 4 holds ServicesPointerAddress
constexpr uint16_t IdtLimit = 256 * 8 - 1;
constexpr uint32_t ServicesTableAddress = RamBase + 0x2000;
constexpr uint32_t PpiDescriptorAddress = RamBase + 0x2300;
constexpr uint32_t PcdGuidAddress = RamBase + 0x2320;
constexpr uint32_t StackTop = RamBase + RamSize - 0x100;

static_assert(ServicesPointerAddress < IdtBase - 4 && IdtBase + IdtLimit < ServicesTableAddress);
static_assert(SegmentTableCopyAddress + SegmentTableCopyLimit <= ModuleInputAddress &&
              ModuleInputAddress + ModuleInputLimit <= StackGuardFirst);
static_assert(StackGuardFirst < StackBottom && StackBottom < StackTop);

constexpr uint32_t ExitStub = Foundation::ExitStub;
constexpr uint32_t StubCount = Foundation::StubCount;
static_assert(StubCount <= PageSize);

// Where the Foundation's data lies in RAM, the services table and the store PPI.
constexpr Foundation::GuestLayout ServicesLayout = {
    StubPage, IdtBase, ServicesPointerAddress, ServicesTableAddress, PcdPpiAddress, PpiDescriptorAddress,
    PcdGuidAddress, SegmentTableCopyAddress, SegmentTableCopyLimit};

// Distinct values in the callee-saved registers, to see that the entry preserves them.
constexpr uint32_t EntryEbx = 0xB0B0B0B0;
constexpr uint32_t EntryEsi = 0x51515151;
constexpr uint32_t EntryEdi = 0xD1D1D1D1;
constexpr uint32_t EntryEbp = 0xBFBFBFBF;

using Common::Hex;

using Range = Common::AddressRange;

// The access just made, to fold an identical one into it.
struct LastAccess {
  bool Valid = false;
  bool Write = false;
  uint8_t Width = 0;
  uint32_t Address = 0;
  uint32_t Value = 0;
  bool operator==(const LastAccess &Other) const = default;
};

// The writable RAM. A store hook would send every store of a run down the engine's slow
// path, so stores are not watched: every writable page that is mapped is compared with
// its snapshot after a run instead. To keep that set small, only the platform's pages and
// the top of the stack are mapped from the start; any other page is mapped, from the same
// host memory, when the image or the platform first touches it, and stays mapped. To the
// image all of RAM is mapped from the start.
constexpr uint32_t MappedStackFirst = RamBase + RamSize - 0x4000;
static_assert(MappedStackFirst > StackBottom && MappedStackFirst % PageSize == 0);

struct RamPages {
  uc_engine *Uc = nullptr;
  uint8_t *Host = nullptr;  // all of RAM, in host memory
  std::vector<uint8_t> Mapped = std::vector<uint8_t>(RamSize / PageSize, 0);
  std::vector<uint32_t> Compared;  // the writable pages mapped, as indexes from RamBase

  static bool Writable(uint64_t Page) {
    uint64_t Address = RamBase + Page * PageSize;
    return Address >= StubPage + PageSize && (Address < StackGuardFirst || Address >= StackBottom);
  }
  // Maps the pages [First, End) as one region.
  bool MapPages(uint32_t First, uint32_t End) {
    if (uc_mem_map_ptr(Uc, RamBase + First * PageSize, (End - First) * PageSize, UC_PROT_READ | UC_PROT_WRITE,
                       Host + First * PageSize) != UC_ERR_OK) {
      return false;
    }
    for (uint32_t Page = First; Page < End; ++Page) {
      Mapped[Page] = 1;
      Compared.push_back(Page);
    }
    return true;
  }
  // Maps the writable pages of [Address, Address + Size) not mapped yet; whether it
  // mapped any. Pages outside RAM, the stub page and the guard are left as they are.
  bool MapTouched(uint64_t Address, uint64_t Size) {
    if (Size == 0 || Address + Size <= RamBase || Address >= uint64_t{RamBase} + RamSize) return false;
    uint32_t First = static_cast<uint32_t>((std::max<uint64_t>(Address, RamBase) - RamBase) / PageSize);
    uint32_t End = static_cast<uint32_t>(
        (std::min<uint64_t>(Address + Size - 1, uint64_t{RamBase} + RamSize - 1) - RamBase) / PageSize + 1);
    bool Any = false;
    for (uint32_t Page = First; Page < End;) {
      uint32_t RunEnd = Page;
      while (RunEnd < End && Mapped[RunEnd] == 0 && Writable(RunEnd)) ++RunEnd;
      if (RunEnd == Page) {
        ++Page;
        continue;
      }
      Any = MapPages(Page, RunEnd) || Any;
      Page = RunEnd;
    }
    return Any;
  }
  // Puts back every mapped writable page that differs from Snapshot (all of RAM).
  void Restore(const uint8_t *Snapshot) {
    for (uint32_t Page : Compared) {
      size_t Offset = size_t{Page} * PageSize;
      if (std::memcmp(Host + Offset, Snapshot + Offset, PageSize) != 0) {
        std::memcpy(Host + Offset, Snapshot + Offset, PageSize);
      }
    }
  }
};

struct Run;

struct MmioWindow {
  Run *Owner;
  uint32_t Base;
};

// One dispatch. The engine it runs on belongs to the Machine, which builds a fresh Run in
// the same place for every dispatch, so that the hooks' pointer to it stays valid.
struct Run final : Foundation::GuestCall {
  uc_engine *Uc = nullptr;
  Board::Bus &Bus;
  Board::ConfigStore &Store;
  const DispatchOptions &Options;
  Range Image{};  // the file bytes
  Range Flash{};  // the mapped flash pages
  uint8_t *FlashBytes = nullptr;  // what the CPU fetches from Flash, in host memory
  const std::vector<Range> *Code = nullptr;  // the image's executable sections in flash
  uint32_t InitialEsp = 0;
  uint32_t MinEsp = 0;
  bool Faulted = false;
  Foundation::GuestServicesRun Services;
  RamPages *Ram = nullptr;  // maps what the platform touches before it reads or writes
  LastAccess Last;
  DispatchResult Result;

  Run(uc_engine *U, Board::Bus &B, Board::ConfigStore &S, const DispatchOptions &O)
      : Uc(U), Bus(B), Store(S), Options(O), Services(ServicesLayout, S, O.Ppis) {}

  uint32_t Reg(int Id) {
    uint32_t Value = 0;
    uc_reg_read(Uc, Id, &Value);
    return Value;
  }
  void SetReg(int Id, uint32_t Value) { uc_reg_write(Uc, Id, &Value); }

  void Fault(Outcome Kind, uint32_t Eip, uint32_t Address, std::string Message) {
    if (Faulted) return;
    Faulted = true;
    Result.Result = Kind;
    Result.FaultEip = Eip;
    Result.FaultAddress = Address;
    Result.Message = std::move(Message);
    uc_emu_stop(Uc);
  }

  bool ReadGuest(uint32_t Address, void *Buffer, size_t Size) {
    Ram->MapTouched(Address, Size);
    return uc_mem_read(Uc, Address, Buffer, Size) == UC_ERR_OK;
  }
  bool WriteGuest(uint32_t Address, const void *Buffer, size_t Size) {
    Ram->MapTouched(Address, Size);
    return uc_mem_write(Uc, Address, Buffer, Size) == UC_ERR_OK;
  }
  bool Write32(uint32_t Address, uint32_t Value) { return WriteGuest(Address, &Value, 4); }

  // Argument N (from 0) of a cdecl call whose stub is about to run.
  bool Argument(unsigned N, uint32_t &Value) override {
    uint32_t Esp = Reg(UC_X86_REG_ESP);
    if (!ReadGuest(Esp + 4 + 4 * N, &Value, 4)) {
      Fault(Outcome::UnmappedAccess, Reg(UC_X86_REG_EIP), Esp + 4 + 4 * N,
            "stub argument at " + Hex(Esp + 4 + 4 * N) + " is not on the stack");
      return false;
    }
    return true;
  }

  // Counts one access towards the access limit unless it repeats the one before.
  void CountAccess(bool Write, uint8_t Width, uint32_t Address, uint32_t Value) {
    LastAccess Now{true, Write, Width, Address, Value};
    if (Now == Last) return;
    Last = Now;
    CountEntry(Address);
  }
  void CountStoreCall() {
    Last = {};
    CountEntry(StubPage);
  }
  void CountEntry(uint32_t Address) {
    if (++Result.DistinctAccesses >= Options.AccessLimit) {
      Fault(Outcome::AccessLimitReached, Reg(UC_X86_REG_EIP), Address,
            "stopped after " + std::to_string(Options.AccessLimit) +
                " distinct accesses and store calls (the access limit)");
    }
  }

  uint32_t StackDepthAt(uint64_t Address) const {
    return Address < InitialEsp ? InitialEsp - static_cast<uint32_t>(Address) : 0;
  }
  void StackOverflow(uint32_t Eip, uint32_t Address, const std::string &What) {
    Fault(Outcome::StackOverflow, Eip, Address,
          "stack overflow: " + What + ", " + std::to_string(StackDepthAt(Address)) +
              " bytes below the entry's stack pointer (the stack holds " +
              std::to_string(InitialEsp - StackBottom) + ")");
  }

  bool PlatformStore32(uint32_t Address, uint32_t Value, const std::string &What);
  bool InCode(uint64_t First, uint64_t End) const {
    for (const Range &Section : *Code) {
      if (First < Section.End && End > Section.First) return true;
    }
    return false;
  }
  // A store into flash that takes stores, made in host memory so that the CPU model never
  // sees a store into a page it has translated code from: it keeps every translation it
  // made of code that rewrites itself (about 1.6 KB a rewrite) until its buffer is full,
  // and then crashes. So the image's code is read-only while it runs, and a store into it
  // ends the image.
  bool FlashStore(uint32_t Eip, uint64_t Address, const void *Bytes, size_t Size, const std::string &What) {
    if (InCode(Address, Address + Size)) {
      Fault(Outcome::UnmappedAccess, Eip, static_cast<uint32_t>(Address),
            What + " is into the image's code, which is read-only while it runs");
      return false;
    }
    std::memcpy(FlashBytes + (Address - Flash.First), Bytes, Size);
    return true;
  }
  void ServeStub(uint32_t Index);

  // The Foundation's services reach the module's memory and registers through these.
  bool Read(uint32_t Address, void *Buffer, size_t Size) override { return ReadGuest(Address, Buffer, Size); }
  bool Write(uint32_t Address, const void *Buffer, size_t Size) override { return WriteGuest(Address, Buffer, Size); }
  bool Store32(uint32_t Address, uint32_t Value, const std::string &What) override {
    return PlatformStore32(Address, Value, What);
  }
  void Return(uint32_t Eax) override { SetReg(UC_X86_REG_EAX, Eax); }
  void ReturnWide(uint64_t EdxEax) override {
    SetReg(UC_X86_REG_EAX, static_cast<uint32_t>(EdxEax));
    SetReg(UC_X86_REG_EDX, static_cast<uint32_t>(EdxEax >> 32));
  }
  void Refuse(uint32_t Stub, std::string Message) override {
    Fault(Outcome::TrapStub, Reg(UC_X86_REG_EIP), StubPage + Stub, std::move(Message));
  }
};

// A store the platform makes on the image's behalf meets the same memory as the image's
// own stores: flash that drops stores drops it, the guard is a stack overflow, the stub
// page and whatever is not RAM or the image refuse it.
bool Run::PlatformStore32(uint32_t Address, uint32_t Value, const std::string &What) {
  Range Target{Address, uint64_t{Address} + 4};
  auto Inside = [&Target](uint64_t First, uint64_t End) { return Target.First >= First && Target.End <= End; };
  uint32_t Eip = Reg(UC_X86_REG_EIP);
  if (Inside(Flash.First, Flash.End)) {
    if (Options.FlashIgnoresStores) {
      ++Result.IgnoredStores;
      return true;
    }
    return FlashStore(Eip, Address, &Value, 4, What + " at " + Hex(Address));
  }
  if (Inside(StubPage + PageSize, StackGuardFirst) || Inside(StackBottom, RamBase + uint64_t{RamSize})) {
    return Write32(Address, Value);
  }
  if (Target.Overlaps({StackGuardFirst, StackBottom})) {
    StackOverflow(Eip, Address, What + " at " + Hex(Address) + " lies in the guard below the stack");
    return false;
  }
  std::string Why = Target.Overlaps({StubPage, StubPage + PageSize}) ? "read-only" : "not RAM or the image";
  Fault(Outcome::UnmappedAccess, Eip, Address, What + " at " + Hex(Address) + " is " + Why);
  return false;
}

// A served call is one store call, counted towards the access limit; any other stub is a
// member this board does not provide.
void Run::ServeStub(uint32_t Index) {
  if (Services.ServeCall(Index, *this)) {
    if (!Faulted) CountStoreCall();
    return;
  }
  uint32_t ReturnAddress = 0;
  ReadGuest(Reg(UC_X86_REG_ESP), &ReturnAddress, 4);
  Fault(Outcome::TrapStub, ReturnAddress, StubPage + Index,
        "call to " + Foundation::StubMember(Index) + ", which this board does not provide, returning to " +
            Hex(ReturnAddress));
}

void OnCode(uc_engine *, uint64_t Address, uint32_t Size, void *User) {
  Run &R = *static_cast<Run *>(User);
  if (R.Faulted) return;
  uint32_t Eip = static_cast<uint32_t>(Address);
  // The limit's last instruction has run: stopping here keeps this one from executing,
  // and it is not counted.
  if (R.Result.TotalInstructions >= R.Options.InstructionLimit) {
    R.Fault(Outcome::LimitReached, Eip, 0,
            "no return after " + std::to_string(R.Options.InstructionLimit) +
                " instructions; stopped at " + Hex(Address));
    return;
  }
  ++R.Result.TotalInstructions;
  if (R.Image.Contains(Address)) ++R.Result.ImageInstructions;
  uint32_t Esp = R.Reg(UC_X86_REG_ESP);
  R.MinEsp = std::min(R.MinEsp, Esp);
  if (Esp < StackBottom) {
    R.StackOverflow(Eip, Esp, "the stack pointer " + Hex(Esp) + " is below the stack");
    return;
  }
  if (Address >= StubPage && Address < StubPage + StubCount) {
    R.ServeStub(static_cast<uint32_t>(Address - StubPage));
    return;
  }
  const char *Name = nullptr;
  if (R.Flash.Contains(Address)) {  // the bytes as the CPU fetched them, without a copy
    // Flash that takes stores runs only the image's code: its data shares pages with it.
    if (!R.Options.FlashIgnoresStores && !R.InCode(Address, Address + 1)) {
      R.Fault(Outcome::UnmappedAccess, Eip, Eip,
              "fetch from " + Hex(Address) + ", which is not the image's code (writable flash does not run)");
      return;
    }
    size_t Length = std::min<uint64_t>(Size, R.Flash.End - Address);
    Name = ForbiddenInstruction(R.FlashBytes + (Address - R.Flash.First), Length);
  } else {
    uint8_t Bytes[16];
    size_t Length = std::min<size_t>(Size, sizeof Bytes);
    if (R.ReadGuest(Eip, Bytes, Length)) Name = ForbiddenInstruction(Bytes, Length);
  }
  if (Name != nullptr) {
    R.Fault(Outcome::ForbiddenInstruction, Eip, Eip,
            std::string(Name) + " at " + Hex(Address) + ": a PEI module has no business executing it");
  }
}

bool OnInvalidMemory(uc_engine *, uc_mem_type Type, uint64_t Address, int Size, int64_t Value,
                     void *User) {
  Run &R = *static_cast<Run *>(User);
  if (Type == UC_MEM_WRITE_PROT && R.Flash.Contains(Address)) {
    if (R.Options.FlashIgnoresStores) {
      ++R.Result.IgnoredStores;
      return true;  // the store is dropped, as flash drops it
    }
    // A page of the image's code, which may hold its data too: the CPU model drops the
    // store once this returns true, so a store beside the code is made here.
    size_t Width = std::min<size_t>(static_cast<size_t>(Size), sizeof Value);
    uint8_t Bytes[sizeof Value];
    for (size_t I = 0; I < Width; ++I) Bytes[I] = static_cast<uint8_t>(static_cast<uint64_t>(Value) >> (8 * I));
    return R.FlashStore(R.Reg(UC_X86_REG_EIP), Address, Bytes, Width,
                        std::to_string(Size) + "-byte write to " + Hex(Address));
  }
  if (Type == UC_MEM_FETCH_PROT && R.Flash.Contains(Address)) {
    R.Fault(Outcome::UnmappedAccess, R.Reg(UC_X86_REG_EIP), static_cast<uint32_t>(Address),
            "fetch from " + Hex(Address) + ", which is not the image's code (writable flash does not run)");
    return false;
  }
  if (Address + Size > StackGuardFirst && Address < StackBottom) {
    R.StackOverflow(R.Reg(UC_X86_REG_EIP), static_cast<uint32_t>(Address),
                    std::to_string(Size) + "-byte access to " + Hex(Address) + " in the guard below the stack");
    return false;
  }
  if ((Type == UC_MEM_READ_UNMAPPED || Type == UC_MEM_WRITE_UNMAPPED) &&
      R.Ram->MapTouched(Address, static_cast<uint64_t>(Size))) {
    return true;  // RAM not touched before: mapped now, and the access made again
  }
  std::string What;
  switch (Type) {
    case UC_MEM_FETCH_PROT:
    case UC_MEM_FETCH_UNMAPPED:
      What = "fetch from " + Hex(Address) + ", outside the image and the stubs";
      break;
    case UC_MEM_WRITE_PROT:
      What = std::to_string(Size) + "-byte write to " + Hex(Address) + ", which is read-only";
      break;
    case UC_MEM_READ_PROT:
      What = std::to_string(Size) + "-byte read of " + Hex(Address) + ", which is not readable";
      break;
    default:
      What = std::to_string(Size) + "-byte access to unmapped " + Hex(Address);
      break;
  }
  R.Fault(Outcome::UnmappedAccess, R.Reg(UC_X86_REG_EIP), static_cast<uint32_t>(Address), What);
  return false;
}

void OnInterrupt(uc_engine *, uint32_t Number, void *User) {
  Run &R = *static_cast<Run *>(User);
  uint32_t Eip = R.Reg(UC_X86_REG_EIP);
  if (Number == 6) {
    R.Fault(Outcome::InvalidInstruction, Eip, Eip, "invalid instruction at " + Hex(Eip));
  } else {
    R.Fault(Outcome::CpuException, Eip, 0,
            "interrupt or exception " + std::to_string(Number) + " near " + Hex(Eip));
  }
}

uint32_t OnPortIn(uc_engine *, uint32_t Port, int Size, void *User) {
  Run &R = *static_cast<Run *>(User);
  R.Fault(Outcome::UnmappedAccess, R.Reg(UC_X86_REG_EIP), Port,
          std::to_string(Size) + "-byte input from I/O port " + Hex(Port) +
              ": the board decodes no I/O ports");
  return 0xFFFFFFFF;
}

void OnPortOut(uc_engine *, uint32_t Port, int Size, uint32_t, void *User) {
  Run &R = *static_cast<Run *>(User);
  R.Fault(Outcome::UnmappedAccess, R.Reg(UC_X86_REG_EIP), Port,
          std::to_string(Size) + "-byte output to I/O port " + Hex(Port) +
              ": the board decodes no I/O ports");
}

// One access on the bus, unless the run has already ended (the CPU may finish the
// instruction that stopped it): nothing reaches the board after a fault.
// The image ends at an access the board did not model: the instruction completes with
// the value the bus gave, and nothing after it runs.
void StopIfUnmodelled(Run &R, uint32_t Address) {
  if (!R.Bus.StopAfterAccess) return;
  uint32_t Eip = R.Reg(UC_X86_REG_EIP);
  R.Fault(Outcome::UnmodelledDeviceAccess, Eip, Address,
          "stopped after the access to " + Hex(Address) + " at " + Hex(Eip) + ", which the board does not model");
}

uint32_t BusRead(Run &R, uint8_t Width, uint32_t Address) {
  if (R.Faulted) return 0xFFFFFFFF;
  R.Bus.AccessEip = R.Reg(UC_X86_REG_EIP);
  uint32_t Value = R.Bus.Read(Width, Address);
  R.CountAccess(false, Width, Address, Value);
  StopIfUnmodelled(R, Address);
  return Value;
}

void BusWrite(Run &R, uint8_t Width, uint32_t Address, uint32_t Value) {
  if (R.Faulted) return;
  R.Bus.AccessEip = R.Reg(UC_X86_REG_EIP);
  R.Bus.Write(Width, Address, Value);
  R.CountAccess(true, Width, Address, Value);
  StopIfUnmodelled(R, Address);
}

uint64_t OnMmioRead(uc_engine *, uint64_t Offset, unsigned Size, void *User) {
  MmioWindow &W = *static_cast<MmioWindow *>(User);
  uint32_t Address = W.Base + static_cast<uint32_t>(Offset);
  if (Size == 8) {  // an x87 or cmpxchg8b quadword: two dwords, low first
    uint64_t Low = BusRead(*W.Owner, 4, Address);
    return Low | static_cast<uint64_t>(BusRead(*W.Owner, 4, Address + 4)) << 32;
  }
  return BusRead(*W.Owner, static_cast<uint8_t>(Size), Address);
}

void OnMmioWrite(uc_engine *, uint64_t Offset, unsigned Size, uint64_t Value, void *User) {
  MmioWindow &W = *static_cast<MmioWindow *>(User);
  uint32_t Address = W.Base + static_cast<uint32_t>(Offset);
  if (Size == 8) {
    BusWrite(*W.Owner, 4, Address, static_cast<uint32_t>(Value));
    BusWrite(*W.Owner, 4, Address + 4, static_cast<uint32_t>(Value >> 32));
    return;
  }
  BusWrite(*W.Owner, static_cast<uint8_t>(Size), Address, static_cast<uint32_t>(Value));
}

// Lays the Foundation's side out in RAM and points the IDT register where the services
// pointer lies below it.
bool BuildPlatform(Run &R) {
  bool Ok = true;
  for (const Foundation::GuestBlock &Block : Foundation::GuestServices(ServicesLayout)) {
    Ok = Ok && R.WriteGuest(Block.Address, Block.Bytes.data(), Block.Bytes.size());
  }
  uc_x86_mmr Idtr{};
  Idtr.base = IdtBase;
  Idtr.limit = IdtLimit;
  return Ok && uc_reg_write(R.Uc, UC_X86_REG_IDTR, &Idtr) == UC_ERR_OK;
}

// Everything that is neither RAM nor flash goes to the bus, through windows that name
// Owner, the place where every dispatch's Run lives.
bool MapBus(uc_engine *Uc, const Range &Flash, Run *Owner, std::vector<MmioWindow> &Windows) {
  std::vector<Range> Taken = {RamRange, Flash};
  std::sort(Taken.begin(), Taken.end(), [](const Range &A, const Range &B) { return A.First < B.First; });
  std::vector<Range> Gaps;
  uint64_t Next = 0;
  for (const Range &Used : Taken) {
    if (Used.First > Next) Gaps.push_back({Next, Used.First});
    Next = std::max(Next, Used.End);
  }
  if (Next < 0x100000000ull) Gaps.push_back({Next, 0x100000000ull});
  Windows.reserve(Gaps.size());
  for (const Range &Gap : Gaps) {
    Windows.push_back({Owner, static_cast<uint32_t>(Gap.First)});
    MmioWindow *W = &Windows.back();
    if (uc_mmio_map(Uc, Gap.First, Gap.End - Gap.First, OnMmioRead, W, OnMmioWrite, W) != UC_ERR_OK) {
      return false;
    }
  }
  return true;
}

// Flash that drops stores is read-only and runs as a whole. Flash that takes them keeps
// writing and running apart: a page that holds code runs and is read-only (a store beside
// the code on it is made by the write-protection hook), any other page is writable and
// does not run, so that no store ever reaches a page the CPU model has translated.
bool MapFlash(uc_engine *Uc, const Range &Flash, uint8_t *Host, const std::vector<Range> &Code, bool IgnoresStores) {
  constexpr uint32_t Running = UC_PROT_READ | UC_PROT_EXEC;
  auto Protection = [&](uint64_t Page) -> uint32_t {
    if (IgnoresStores) return Running;
    for (const Range &Section : Code) {
      if (Section.First < Page + PageSize && Section.End > Page) return Running;
    }
    return UC_PROT_READ | UC_PROT_WRITE;
  };
  for (uint64_t First = Flash.First; First < Flash.End;) {
    uint32_t Prot = Protection(First);
    uint64_t End = First + PageSize;
    while (End < Flash.End && Protection(End) == Prot) End += PageSize;
    if (uc_mem_map_ptr(Uc, First, End - First, Prot, Host + (First - Flash.First)) != UC_ERR_OK) return false;
    First = End;
  }
  return true;
}

// Page-aligned host memory that the engine maps as guest memory.
struct HostPages {
  uint8_t *Data = nullptr;
  void Allocate(size_t Size) {
    Data = static_cast<uint8_t *>(std::aligned_alloc(PageSize, Size));
    if (Data != nullptr) std::memset(Data, 0, Size);
  }
  HostPages() = default;
  HostPages(const HostPages &) = delete;
  HostPages &operator=(const HostPages &) = delete;
  ~HostPages() { std::free(Data); }
};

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
  std::vector<uint8_t> RamSnapshot;    // all of RAM
  RamPages RamMap;                     // what of RAM is mapped and compared
  std::vector<uint8_t> FlashSnapshot;  // the mapped flash pages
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
  auto CannotRun = [](std::string Message) { return Common::Error{Common::ErrorKind::CannotRunInPlace, std::move(Message)}; };
  bool InVolume = Options.Volume != nullptr;
  ImageAddress = InVolume ? Options.ImageAddress : Options.FlashAddress;
  std::vector<std::string> Problems = ExecuteInPlaceProblems(PeFile);
  if (!Problems.empty()) return CannotRun(Problems.front());
  Common::Result<std::optional<FirmwareFiles::TokenRecord>> Record = FirmwareFiles::ReadTokenRecord(PeFile);
  if (!Record) return CannotRun(Record.Error.Message);
  if (*Record) {
    const FirmwareFiles::TokenNumbers &Carried = (*Record)->Numbers;
    Tokens = {Carried.BoardId, Carried.PcieBase, Carried.SegmentTable};
  }
  std::string Problem = Foundation::DeviceRegistersProblem(Options.DeviceRegisters);
  if (!Problem.empty()) return CannotRun(Problem);
  if (Options.AccessLimit == 0) return CannotRun("an access limit of 0 lets nothing run");
  // An image that runs in place must start on its section alignment (a TE keeps none).
  uint32_t VirtualBase = static_cast<uint32_t>(FirmwareFiles::VirtualBaseAt(PeFile, ImageAddress));
  if (PeFile.SectionAlignment != 0 && VirtualBase % PeFile.SectionAlignment != 0) {
    return CannotRun("the image's base " + Hex(VirtualBase) + " is not on its section alignment " + Hex(PeFile.SectionAlignment));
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
            uc_mem_write(Uc, Flash.First, Bytes.data(), Bytes.size()) == UC_ERR_OK &&
            MapBus(Uc, Flash, &R, Windows) && BuildPlatform(R);
  R.SetReg(UC_X86_REG_EFLAGS, 0x00000002);

  uc_hook Hook;
  Ok = Ok && uc_hook_add(Uc, &Hook, UC_HOOK_CODE, reinterpret_cast<void *>(OnCode), &R, 1, 0) == UC_ERR_OK;
  Ok = Ok && uc_hook_add(Uc, &Hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(OnInvalidMemory), &R, 1, 0) == UC_ERR_OK;
  Ok = Ok && uc_hook_add(Uc, &Hook, UC_HOOK_INTR, reinterpret_cast<void *>(OnInterrupt), &R, 1, 0) == UC_ERR_OK;
  Ok = Ok && uc_hook_add(Uc, &Hook, UC_HOOK_INSN, reinterpret_cast<void *>(OnPortIn), &R, 1, 0, UC_X86_INS_IN) == UC_ERR_OK;
  Ok = Ok && uc_hook_add(Uc, &Hook, UC_HOOK_INSN, reinterpret_cast<void *>(OnPortOut), &R, 1, 0, UC_X86_INS_OUT) == UC_ERR_OK;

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
  // The bytes from the first to the last that differ; only code translated from them is
  // dropped, so that restoring a module's data leaves the translation of its code alone.
  const uint8_t *Now = FlashMemory.Data;
  size_t Size = FlashSnapshot.size();
  if (std::memcmp(Now, FlashSnapshot.data(), Size) == 0) return true;
  size_t First = 0, End = Size;
  while (First < End && Now[First] == FlashSnapshot[First]) ++First;
  while (End > First && Now[End - 1] == FlashSnapshot[End - 1]) --End;
  std::memcpy(FlashMemory.Data + First, FlashSnapshot.data() + First, End - First);
  uc_ctl_remove_cache(Uc, Flash.First + First, Flash.First + End);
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
  const struct { int Id; uint32_t Expected; const char *Name; } Saved[] = {
      {UC_X86_REG_EBX, EntryEbx, "EBX"},
      {UC_X86_REG_ESI, EntryEsi, "ESI"},
      {UC_X86_REG_EDI, EntryEdi, "EDI"},
      {UC_X86_REG_EBP, EntryEbp, "EBP"},
      {UC_X86_REG_ESP, R.InitialEsp + 4, "ESP"}};
  for (const auto &Register : Saved) {
    uint32_t Now = R.Reg(Register.Id);
    if (Now != Register.Expected) {
      Clobbered += std::string(Clobbered.empty() ? "" : ", ") + Register.Name + " " +
                   Hex(Register.Expected) + " -> " + Hex(Now);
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
