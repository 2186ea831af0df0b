#include "ServiceCalls.h"

namespace Emulator {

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

}  // namespace Emulator
