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

// The field a register of the map is to the rules; nullopt for the status and interrupt
// registers, which no operation of the system touches.
std::optional<WindowField> FieldOf(GroupRegister Register) {
  switch (Register) {
    case GroupRegister::PadOwnership: return WindowField::PadOwnership;
    case GroupRegister::HostOwnership: return WindowField::HostOwnership;
    case GroupRegister::GpeEnable: return WindowField::GpeEnable;
    case GroupRegister::SmiEnable: return WindowField::SmiEnable;
    case GroupRegister::NmiEnable: return WindowField::NmiEnable;
    case GroupRegister::ConfigLock: return WindowField::ConfigLock;
    case GroupRegister::OutputLock: return WindowField::OutputLock;
    case GroupRegister::Dw0: return WindowField::PadConfig0;
    case GroupRegister::Dw1: return WindowField::PadConfig1;
    case GroupRegister::InterruptStatus:
    case GroupRegister::InterruptEnable:
    case GroupRegister::GpeStatus:
    case GroupRegister::SmiStatus:
    case GroupRegister::NmiStatus:
      break;
  }
  return std::nullopt;
}

std::vector<WindowRegister> BuildWindowRegisters() {
  std::vector<WindowRegister> Registers;
  for (const auto &[Address, Uses] : AllRegisterUses()) {
    for (const RegisterUse &Use : Uses) {
      if (std::optional<WindowField> Field = FieldOf(Use.Register)) {
        Registers.push_back({Address, *Field, Use.Group, Use.FirstPad});
      }
    }
  }
  // In address order, as the map is. The table gives every register its own dword; two fields sharing one would make the
  // rules below ambiguous.
  for (size_t I = 1; I < Registers.size(); ++I) {
    if (Registers[I].Address == Registers[I - 1].Address) {
      throw std::logic_error("two group-table registers at " + Common::Hex(Registers[I].Address, 8));
    }
  }
  return Registers;
}

}  // namespace

const char *Describe(WindowField Field) {
  switch (Field) {
    case WindowField::PadOwnership: return "pad ownership";
    case WindowField::HostOwnership: return "host ownership";
    case WindowField::GpeEnable: return "GPE enable";
    case WindowField::SmiEnable: return "SMI enable";
    case WindowField::NmiEnable: return "NMI enable";
    case WindowField::ConfigLock: return "configuration lock";
    case WindowField::OutputLock: return "output lock";
    case WindowField::PadConfig0: return "pad configuration DW0";
    case WindowField::PadConfig1: return "pad configuration DW1";
  }
  return "?";
}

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
  uint32_t Ownership = Hub.Register(RegisterAddress(Group, GroupRegister::PadOwnership, Pad).value());
  uint32_t Lock = Hub.Register(RegisterAddress(Group, GroupRegister::ConfigLock, Pad).value());
  return ((Ownership >> PadShift(GroupRegister::PadOwnership, Pad)) & 0x3) == 0 &&
         ((Lock >> PadShift(GroupRegister::ConfigLock, Pad)) & 1) == 0;
}

std::vector<Violation> WindowWriteProblems(const HubModel &Hub, const WindowRegister &Register, const Access &Entry) {
  std::vector<Violation> Problems;
  std::string Where = std::string(Describe(Register.Field)) + " of group " + std::to_string(Register.Group);
  switch (Register.Field) {
    case WindowField::PadOwnership:
    case WindowField::SmiEnable:
      Problems.push_back({Rule::ReadOnlyRegisterWritten, Where, Entry});
      break;
    case WindowField::PadConfig0:
    case WindowField::PadConfig1:
      // Nothing is written to a pad that another agent owns or whose configuration is
      // locked, not even its own value back.
      if (!PadWritable(Hub, Register.Group, Register.FirstPad)) {
        Problems.push_back({Rule::ProtectedPadWritten, Where + ", pad " + std::to_string(Register.FirstPad), Entry});
      }
      break;
    case WindowField::HostOwnership:
    case WindowField::GpeEnable: {
      // The dword is shared: writing it back is fine, changing a protected pad's bit not.
      uint32_t Changed = Hub.Register(Register.Address) ^ Entry.Value;
      uint32_t PadCount = PadGroupTable[Register.Group].PadCount;
      for (uint32_t Bit = 0; Bit < 32 && Register.FirstPad + Bit < PadCount; ++Bit) {
        uint32_t Pad = Register.FirstPad + Bit;
        if ((Changed >> Bit) & 1 && !PadWritable(Hub, Register.Group, Pad)) {
          Problems.push_back({Rule::ProtectedPadWritten, Where + ", bit of pad " + std::to_string(Pad), Entry});
        }
      }
      break;
    }
    case WindowField::NmiEnable:
    case WindowField::ConfigLock:
    case WindowField::OutputLock:
      break;
  }
  return Problems;
}

}  // namespace Board
