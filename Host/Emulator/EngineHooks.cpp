/*
 * Connects Unicorn's callbacks to one Run, the state they share: its counters, its result and the
 * Faulted flag. AddHooks registers the callbacks for instructions, invalid memory, interrupts and
 * port I/O, while MapBus covers the addresses outside RAM and flash with windows whose callbacks
 * go through BusRead and BusWrite to the board. Once Faulted is set, the instruction hook and the
 * bus helpers do nothing more, so what the engine still finishes neither counts nor reaches a
 * device.
 */
#include "EngineHooks.h"

#include <algorithm>

#include "ForbiddenInstructions.h"

namespace Emulator {

namespace {

void OnCode(uc_engine *, uint64_t Address, uint32_t Size, void *User) {
  Run &R = *static_cast<Run *>(User);
  if (R.Faulted) return;
  uint32_t Eip = static_cast<uint32_t>(Address);
  // The limit's last instruction has run: stopping here keeps this one from executing,
  // and it is not counted.
  if (R.Result.TotalInstructions >= R.Options.InstructionLimit) {
    // With a limit of 3, instructions one to three find totals of 0, 1 and 2 and run; the fourth
    // finds 3 and stops here.
    R.Fault(
        Outcome::LimitReached, Eip, 0,
        "no return after " + std::to_string(R.Options.InstructionLimit) + " instructions; stopped at " + Hex(Address));
    return;
  }
  ++R.Result.TotalInstructions;
  if (R.Image.Contains(Address)) ++R.Result.ImageInstructions;
  uint32_t Esp = R.Reg(UC_X86_REG_ESP);
  R.MinEsp = std::min(R.MinEsp, Esp);
  // Checking the register catches a stack pointer moved into the guard before anything is stored
  // there. ESP equal to StackBottom still passes: the stack is full, but nothing lies below it
  // yet.
  if (Esp < StackBottom) {
    R.StackOverflow(Eip, Esp, "the stack pointer " + Hex(Esp) + " is below the stack");
    return;
  }
  // Each stub is one address, so the offset into the page is the stub's number: StubPage + 5
  // serves stub 5. Stub instructions count towards the total and the stack depth, but skip the
  // forbidden-instruction check below.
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
    // Cut at the end of flash, so that the check does not read past FlashBytes: a 5-byte
    // instruction starting 2 bytes before the end is examined as 2 bytes.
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

// Returning true lets the engine carry on, false ends the run. The cases go from the specific to
// the general: flash, then the guard, then RAM that can still be mapped, and what is left is an
// unmapped or protected access.
bool OnInvalidMemory(uc_engine *, uc_mem_type Type, uint64_t Address, int Size, int64_t Value, void *User) {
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
    // Splits the value into guest byte order, lowest byte first: a 4-byte 0x11223344 becomes 44 33
    // 22 11.
    for (size_t I = 0; I < Width; ++I) Bytes[I] = static_cast<uint8_t>(static_cast<uint64_t>(Value) >> (8 * I));
    return R.FlashStore(R.Reg(UC_X86_REG_EIP), Address, Bytes, Width,
                        std::to_string(Size) + "-byte write to " + Hex(Address));
  }
  // Covers flash pages that hold no code at all; data on a page shared with code can be fetched by
  // the engine and is caught in OnCode.
  if (Type == UC_MEM_FETCH_PROT && R.Flash.Contains(Address)) {
    R.Fault(Outcome::UnmappedAccess, R.Reg(UC_X86_REG_EIP), static_cast<uint32_t>(Address),
            "fetch from " + Hex(Address) + ", which is not the image's code (writable flash does not run)");
    return false;
  }
  // An overlap test, so an access that only partly lies in the guard counts too: 4 bytes at
  // StackBottom - 2 touch its last two.
  if (Address + Size > StackGuardFirst && Address < StackBottom) {
    R.StackOverflow(R.Reg(UC_X86_REG_EIP), static_cast<uint32_t>(Address),
                    std::to_string(Size) + "-byte access to " + Hex(Address) + " in the guard below the stack");
    return false;
  }
  // MapTouched returns true only if it mapped a new page, so a retry that fails again at the same
  // place falls through to the fault instead of looping.
  if ((Type == UC_MEM_READ_UNMAPPED || Type == UC_MEM_WRITE_UNMAPPED) &&
      R.Ram->MapTouched(Address, static_cast<uint64_t>(Size))) {
    return true;  // RAM not touched before: mapped now, and the access made again
  }
  std::string What;
  switch (Type) {
    case UC_MEM_FETCH_PROT:
    case UC_MEM_FETCH_UNMAPPED: What = "fetch from " + Hex(Address) + ", outside the image and the stubs"; break;
    case UC_MEM_WRITE_PROT:
      What = std::to_string(Size) + "-byte write to " + Hex(Address) + ", which is read-only";
      break;
    case UC_MEM_READ_PROT:
      What = std::to_string(Size) + "-byte read of " + Hex(Address) + ", which is not readable";
      break;
    default: What = std::to_string(Size) + "-byte access to unmapped " + Hex(Address); break;
  }
  R.Fault(Outcome::UnmappedAccess, R.Reg(UC_X86_REG_EIP), static_cast<uint32_t>(Address), What);
  return false;
}

void OnInterrupt(uc_engine *, uint32_t Number, void *User) {
  Run &R = *static_cast<Run *>(User);
  uint32_t Eip = R.Reg(UC_X86_REG_EIP);
  // Vector 6 is IA32's invalid-opcode exception.
  if (Number == 6) {
    R.Fault(Outcome::InvalidInstruction, Eip, Eip, "invalid instruction at " + Hex(Eip));
  } else {
    R.Fault(Outcome::CpuException, Eip, 0, "interrupt or exception " + std::to_string(Number) + " near " + Hex(Eip));
  }
}

uint32_t OnPortIn(uc_engine *, uint32_t Port, int Size, void *User) {
  Run &R = *static_cast<Run *>(User);
  R.Fault(Outcome::UnmappedAccess, R.Reg(UC_X86_REG_EIP), Port,
          std::to_string(Size) + "-byte input from I/O port " + Hex(Port) + ": the board decodes no I/O ports");
  // The engine needs a value even though the run has ended; all ones is also what BusRead gives
  // after a fault.
  return 0xFFFFFFFF;
}

void OnPortOut(uc_engine *, uint32_t Port, int Size, uint32_t, void *User) {
  Run &R = *static_cast<Run *>(User);
  R.Fault(Outcome::UnmappedAccess, R.Reg(UC_X86_REG_EIP), Port,
          std::to_string(Size) + "-byte output to I/O port " + Hex(Port) + ": the board decodes no I/O ports");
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
  // Set before the access, so that the bus has the instruction's address while it serves it.
  // Counting follows because it needs the value read, and the stop comes last so that the final
  // access is counted as well.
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
    // Read in a statement of its own because the operands of | have no fixed order, and the board
    // must see the low dword first. If that read ends the run, the high half is all ones and its
    // access never reaches the bus.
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

}  // namespace

bool MapBus(uc_engine *Uc, const Range &Flash, Run *Owner, std::vector<MmioWindow> &Windows) {
  // The windows are the gaps between the sorted ranges: RAM at [0x1000, 0x2000) and flash at
  // [0x8000, 0x9000) would leave [0, 0x1000), [0x2000, 0x8000) and [0x9000, 4 GiB). Flash that
  // ends at 4 GiB leaves no last gap.
  std::vector<Range> Taken = {RamRange, Flash};
  std::sort(Taken.begin(), Taken.end(), [](const Range &A, const Range &B) { return A.First < B.First; });
  std::vector<Range> Gaps;
  uint64_t Next = 0;
  for (const Range &Used : Taken) {
    if (Used.First > Next) Gaps.push_back({Next, Used.First});
    Next = std::max(Next, Used.End);
  }
  if (Next < 0x100000000ull) Gaps.push_back({Next, 0x100000000ull});
  // The engine keeps pointers to the elements, so the vector must not reallocate: it has to arrive
  // empty, and must neither grow nor go away while the engine can call back.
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

bool AddHooks(uc_engine *Uc, Run &R) {
  uc_hook Hook;
  // A begin of 1 above an end of 0 is Unicorn's way of hooking every address. The engine keeps &R,
  // so R must stay at that place as long as the hooks do.
  bool Ok = uc_hook_add(Uc, &Hook, UC_HOOK_CODE, reinterpret_cast<void *>(OnCode), &R, 1, 0) == UC_ERR_OK;
  Ok = Ok &&
       uc_hook_add(Uc, &Hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(OnInvalidMemory), &R, 1, 0) == UC_ERR_OK;
  Ok = Ok && uc_hook_add(Uc, &Hook, UC_HOOK_INTR, reinterpret_cast<void *>(OnInterrupt), &R, 1, 0) == UC_ERR_OK;
  Ok = Ok &&
       uc_hook_add(Uc, &Hook, UC_HOOK_INSN, reinterpret_cast<void *>(OnPortIn), &R, 1, 0, UC_X86_INS_IN) == UC_ERR_OK;
  Ok = Ok &&
       uc_hook_add(Uc, &Hook, UC_HOOK_INSN, reinterpret_cast<void *>(OnPortOut), &R, 1, 0, UC_X86_INS_OUT) == UC_ERR_OK;
  return Ok;
}

}  // namespace Emulator
