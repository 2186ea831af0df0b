#include "Invariants.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "Hex.h"
#include "HubFamily.h"
#include "HubModel.h"

namespace Board {

namespace {

std::vector<WindowRegister> BuildWindowRegisters() {
  std::vector<WindowRegister> Registers;
  for (uint32_t Group = 0; Group < PadGroupCount; ++Group) {
    const PadGroupRecord &Row = PadGroupTable[Group];
    auto Add = [&](uint32_t Offset, WindowField Field, uint32_t Dwords, uint32_t PadsPerDword) {
      if (Offset == NoRegister) return;
      for (uint32_t I = 0; I < Dwords; ++I) {
        Registers.push_back({PortWindowAddress(Row.Port, Offset + 4 * I), Field, Group, I * PadsPerDword});
      }
    };
    uint32_t BitDwords = (Row.PadCount + 31) / 32;
    Add(Row.PadOwnershipReg, WindowField::PadOwnership, (Row.PadCount + 7) / 8, 8);
    Add(Row.HostOwnershipReg, WindowField::HostOwnership, BitDwords, 32);
    Add(Row.GpeEnableReg, WindowField::GpeEnable, BitDwords, 32);
    Add(Row.SmiEnableReg, WindowField::SmiEnable, BitDwords, 32);
    Add(Row.NmiEnableReg, WindowField::NmiEnable, BitDwords, 32);
    Add(Row.ConfigLockReg, WindowField::ConfigLock, BitDwords, 32);
    Add(Row.OutputLockReg, WindowField::OutputLock, BitDwords, 32);
    for (uint32_t Pad = 0; Pad < Row.PadCount; ++Pad) {
      Registers.push_back({PortWindowAddress(Row.Port, Row.PadConfigBase + 8 * Pad), WindowField::PadConfig0, Group, Pad});
      Registers.push_back({PortWindowAddress(Row.Port, Row.PadConfigBase + 8 * Pad + 4), WindowField::PadConfig1, Group, Pad});
    }
  }
  std::sort(Registers.begin(), Registers.end(),
            [](const WindowRegister &A, const WindowRegister &B) { return A.Address < B.Address; });
  // The table gives every register its own dword; two fields sharing one would make the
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
  const PadGroupRecord &Row = PadGroupTable[Group];
  uint32_t Ownership = Hub.Register(PortWindowAddress(Row.Port, Row.PadOwnershipReg + 4 * (Pad / 8)));
  uint32_t Lock = Hub.Register(PortWindowAddress(Row.Port, Row.ConfigLockReg + 4 * (Pad / 32)));
  return ((Ownership >> (4 * (Pad % 8))) & 0x3) == 0 && ((Lock >> (Pad % 32)) & 1) == 0;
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
