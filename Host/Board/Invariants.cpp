#include "Invariants.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "Hex.h"
#include "HubFamily.h"
#include "HubModel.h"
#include "RegisterMap.h"

namespace Board {

namespace {

std::vector<WindowRegister> BuildWindowRegisters() {
  std::vector<WindowRegister> Registers;
  for (const auto &[Address, Uses] : AllRegisterUses()) {
    for (const RegisterUse &Use : Uses) {
      if (Describe(Use.Register).Writer != RegisterWriter::Untouched) {
        Registers.push_back({Address, Use.Register, Use.Group, Use.FirstPad});
      }
    }
  }
  // In address order, as the map is. The table gives every register its own dword; two fields sharing one would make
  // the rules below ambiguous.
  for (size_t I = 1; I < Registers.size(); ++I) {
    if (Registers[I].Address == Registers[I - 1].Address) {
      throw std::logic_error("two group-table registers at " + Common::Hex(Registers[I].Address, 8));
    }
  }
  return Registers;
}

}  // namespace

const std::vector<WindowRegister> &WindowRegisters() {
  static const std::vector<WindowRegister> Registers = BuildWindowRegisters();
  return Registers;
}

const WindowRegister *FindWindowRegister(uint32_t Address) {
  const std::vector<WindowRegister> &Registers = WindowRegisters();
  auto It = std::lower_bound(Registers.begin(), Registers.end(), Address,
                             [](const WindowRegister &R, uint32_t A) { return R.Address < A; });
  return It != Registers.end() && It->Address == Address ? &*It : nullptr;
}

bool PadWritable(const HubModel &Hub, uint32_t Group, uint32_t Pad) {
  PadRegister Ownership = LocatePadRegister(Group, GroupRegister::PadOwnership, Pad).value();
  PadRegister Lock = LocatePadRegister(Group, GroupRegister::ConfigLock, Pad).value();
  return GetField(Hub.Register(Ownership.Address), Ownership.Field) == 0 &&
         GetField(Hub.Register(Lock.Address), Lock.Field) == 0;
}

std::vector<Violation> WindowWriteProblems(const HubModel &Hub, const WindowRegister &Register, const Access &Entry) {
  std::vector<Violation> Problems;
  const GroupRegisterDescriptor &Kind = Describe(Register.Kind);
  std::string Where = std::string(Kind.Description) + " of group " + std::to_string(Register.Group);
  if (Kind.Writer == RegisterWriter::Never) {
    Problems.push_back({Rule::ReadOnlyRegisterWritten, Where, Entry});
  } else if (IsPerPad(Register.Kind)) {
    // Nothing is written to a pad that another agent owns or whose configuration is
    // locked, not even its own value back.
    if (!PadWritable(Hub, Register.Group, Register.FirstPad)) {
      Problems.push_back({Rule::ProtectedPadWritten, Where + ", pad " + std::to_string(Register.FirstPad), Entry});
    }
  } else if (Register.Kind == GroupRegister::HostOwnership || Register.Kind == GroupRegister::GpeEnable) {
    // The dword is shared: writing it back is fine, changing a protected pad's bit not.
    uint32_t Changed = Hub.Register(Register.Address) ^ Entry.Value;
    uint32_t PadCount = PadGroupTable[Register.Group].PadCount;
    for (uint32_t Pad = Register.FirstPad; Pad < Register.FirstPad + Kind.PadsPerDword && Pad < PadCount; ++Pad) {
      if (GetField(Changed, PadFieldOf(Register.Kind, Pad)) != 0 && !PadWritable(Hub, Register.Group, Pad)) {
        Problems.push_back({Rule::ProtectedPadWritten, Where + ", bit of pad " + std::to_string(Pad), Entry});
      }
    }
  }
  // The NMI enable is the system's to set for any pad; the lock registers' rule (written
  // only by message) is the hub's own.
  return Problems;
}

}  // namespace Board
