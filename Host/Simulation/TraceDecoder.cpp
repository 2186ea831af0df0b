/*
 * Turns raw addresses and dword values into text or fields for a trace. Port-window addresses are
 * resolved through Board::RegisterUsesAt, which can give no use, one, or several where groups
 * share a dword; configuration-space addresses are split relative to ConfigBase_ and looked up in
 * a small table of hub registers. Values and changes are then worded by field, by pad or by bit,
 * depending on what the address resolved to. The methods are const and keep nothing between calls,
 * so they can be called in any order.
 */
#include "TraceDecoder.h"

#include "Hex.h"

#include <cstdio>
#include <vector>

#include "RegisterNames.h"
#include "PadFields.h"
#include "PlatformAccess.h"

namespace Simulation {

namespace {

constexpr uint32_t PortWindowFirst = PortWindowBase;
// Each bus takes 1 MiB: 32 devices of 8 functions with 4 KiB each.
constexpr uint32_t ConfigSpaceSize = 0x10000000;  // 256 buses
constexpr uint32_t HubDevice = HubDeviceNumber;

// Low and High are inclusive bit numbers. A field must be narrower than 32 bits, because the masks
// below are built with 1u << Width.
struct Field {
  const char *Name;
  uint32_t Low;
  uint32_t High;
};

// Pad configuration fields as the pad configuration writer sets them.
std::vector<Field> PadFieldsOf(uint8_t Dword) {
  std::vector<Field> Fields;
  for (const PadFieldLayout &Layout : PadFields) {
    if (Layout.Dword == Dword) Fields.push_back({Layout.Name, Layout.Low(), Layout.High()});
  }
  return Fields;
}
const std::vector<Field> Dw0Fields = PadFieldsOf(0);
const std::vector<Field> Dw1Fields = PadFieldsOf(1);
// The sideband bridge's status and command word.
// The command is shown as its opcode, bits 15:8 (bit 7 of the command field is clear in
// every message this system sends).
constexpr Field FieldAt(const char *Name, HubField F) { return {Name, F.Shift, F.Shift + F.Width - 1}; }
// The command entry starts one bit higher and is one bit narrower than the field it comes from. A
// change in the bit left out is still reported, as a plain numbered bit.
const std::vector<Field> SidebandStatusFields = {
    FieldAt("busy", SidebandBusyField), FieldAt("response", SidebandResponseField),
    FieldAt("command", {SidebandCommandField.Shift + 1, SidebandCommandField.Width - 1})};

struct ConfigRegister {
  uint32_t Function;
  uint32_t Offset;
  const char *Name;
  // Null when the register has a name but no field layout; its changes are then listed bit by bit.
  const std::vector<Field> *Fields;
};

// Matched on the exact offset, so 0xD8 and 0xDA are separate entries and an access at 0xD9 finds
// no name.
const std::vector<ConfigRegister> HubConfigRegisters = {
    {0, 0x00, "vendor identifier", nullptr},
    {0, 0x02, "device identifier", nullptr},
    {1, 0x00, "sideband bridge vendor identifier (0xFFFF: hidden)", nullptr},
    {1, 0xD0, "sideband message address", nullptr},
    {1, 0xD4, "sideband message data", nullptr},
    {1, 0xD8, "sideband status and command", &SidebandStatusFields},
    {1, 0xDA, "sideband routing word", nullptr},
    {1, 0xDC, "sideband extended address", nullptr},
    {1, 0xE1, "sideband hide byte", nullptr},
};

using Common::Hex;

std::string Join(const std::vector<std::string> &Parts, const char *Separator) {
  std::string Text;
  for (const std::string &Part : Parts) Text += (Text.empty() ? "" : Separator) + Part;
  return Text;
}

std::string PadRange(const Board::RegisterUse &Use) {
  if (Use.FirstPad == Use.LastPad) return "pad " + std::to_string(Use.FirstPad);
  return "pads " + std::to_string(Use.FirstPad) + "-" + std::to_string(Use.LastPad);
}

std::string DescribeUse(const Board::RegisterUse &Use) {
  std::string Text = "group " + std::to_string(Use.Group) + " ";
  if (Board::IsPerPad(Use.Register)) {
    return Text + "pad " + std::to_string(Use.FirstPad) + " " + BoardFiles::Name(Use.Register);
  }
  Text += BoardFiles::Name(Use.Register);
  // A register of more than one dword names the dword.
  if (Use.Dword != 0 || Board::RegisterAddress(Use.Group, Use.Register, Use.LastPad + 1)) {
    Text += " dword " + std::to_string(Use.Dword);
  }
  return Text + " (" + PadRange(Use) + ")";
}

// Empty for an aligned dword. Two bytes at an address ending in 2 give "(bytes 2-3)"; an access
// that crosses into the next dword counts on past 3.
std::string ByteRange(uint32_t Address, uint8_t Width) {
  if (Width == 4 && Address % 4 == 0) return {};
  uint32_t First = Address % 4;
  uint32_t Last = First + Width - 1;
  return First == Last ? " (byte " + std::to_string(First) + ")"
                       : " (bytes " + std::to_string(First) + "-" + std::to_string(Last) + ")";
}

bool InConfigSpace(uint32_t ConfigBase, uint32_t Address) {
  // Comparing the difference avoids a 32-bit overflow: a base of 0xF0000000 plus the size would
  // wrap to 0. The test before it keeps the subtraction from going below zero.
  return ConfigBase != 0 && Address >= ConfigBase && Address - ConfigBase < ConfigSpaceSize;
}

// Call only after InConfigSpace has accepted the address, since the subtraction is not checked
// here. Offset 0xF90D8 splits into bus 0, device 31, function 1 and register 0xD8. The result
// points into the static table, or is null for another device or an unlisted offset.
const ConfigRegister *HubRegisterAt(uint32_t ConfigBase, uint32_t Address) {
  uint32_t Offset = Address - ConfigBase;
  uint32_t Bus = Offset >> 20, Device = (Offset >> 15) & 0x1F, Function = (Offset >> 12) & 7;
  if (Bus != 0 || Device != HubDevice) return nullptr;
  for (const ConfigRegister &Register : HubConfigRegisters) {
    if (Register.Function == Function && Register.Offset == (Offset & 0xFFF)) return &Register;
  }
  return nullptr;
}

// Skip holds the bits the caller has already worded, so that none is reported twice. Going from
// 0x5 to 0x6 with Skip 0 gives "bit 0 cleared" and "bit 1 set".
void AddBitChanges(std::vector<std::string> &Changes, uint32_t Before, uint32_t After, uint32_t Skip) {
  uint32_t Changed = (Before ^ After) & ~Skip;
  for (uint32_t Bit = 0; Bit < 32; ++Bit) {
    if (Changed & (1u << Bit)) {
      Changes.push_back("bit " + std::to_string(Bit) + ((After >> Bit) & 1 ? " set" : " cleared"));
    }
  }
}

void AddFieldChanges(std::vector<std::string> &Changes, const std::vector<Field> &Fields, uint32_t Before,
                     uint32_t After) {
  uint32_t Named = 0;
  for (const Field &F : Fields) {
    uint32_t Width = F.High - F.Low + 1;
    // A field at bits 10 to 12 has width 3 and mask 0x7 << 10 = 0x1C00.
    uint32_t Mask = ((1u << Width) - 1) << F.Low;
    Named |= Mask;
    uint32_t Old = (Before & Mask) >> F.Low, New = (After & Mask) >> F.Low;
    if (Old == New) continue;
    if (Width == 1) {
      Changes.push_back(std::string(F.Name) + (New ? " set" : " cleared"));
    } else {
      Changes.push_back(std::string(F.Name) + " " + Hex(Old) + " -> " + Hex(New));
    }
  }
  // Bits that belong to no named field still show up, by number.
  AddBitChanges(Changes, Before, After, Named);
}

void AddPadChanges(std::vector<std::string> &Changes, const Board::RegisterUse &Use, uint32_t Before, uint32_t After) {
  uint32_t Covered = 0;
  for (uint32_t Pad = Use.FirstPad; Pad <= Use.LastPad; ++Pad) {
    HubField Slot = PadSlotOf(Use.Register, Pad);
    // Ownership slots hold a number, so both owners are shown; the other registers only tell set
    // from cleared.
    if (Use.Register == GroupRegister::PadOwnership) {
      Covered |= FieldMask(Slot);
      uint32_t Old = GetField(Before, Slot), New = GetField(After, Slot);
      if (Old != New) {
        Changes.push_back("pad " + std::to_string(Pad) + " owner " + std::to_string(Old) + " -> " +
                          std::to_string(New));
      }
    } else {
      Covered |= FieldMask(Slot);
      if (GetField(Before ^ After, Slot) != 0) {
        Changes.push_back("pad " + std::to_string(Pad) + (GetField(After, Slot) != 0 ? " set" : " cleared"));
      }
    }
  }
  // Catches changes outside the slots of this group's pads, such as bits above its last pad.
  AddBitChanges(Changes, Before, After, Covered);
}

// Runs of pads that share a text: "pads 8-14 host, pad 15 agent 1".
std::string PadRuns(const Board::RegisterUse &Use, uint32_t Value, bool SetOnly) {
  std::vector<std::string> Runs;
  uint32_t First = Use.FirstPad;
  auto TextOf = [&](uint32_t Pad) {
    uint32_t Field = GetField(Value, PadFieldOf(Use.Register, Pad));
    // The empty text stands for a clear pad; SetOnly relies on it below. Ownership texts are never
    // empty, so SetOnly drops no owner.
    if (Use.Register != GroupRegister::PadOwnership) return std::string(Field != 0 ? "set" : "");
    uint32_t Owner = Field;
    return Owner == 0 ? std::string("host") : "agent " + std::to_string(Owner);
  };
  for (uint32_t Pad = Use.FirstPad; Pad <= Use.LastPad; ++Pad) {
    // A run closes at the last pad or where the next pad's text differs. The range test comes
    // first so that no pad past LastPad is looked up. With only pads 1 and 2 set out of 0-3, pad 0
    // closes an empty run, pad 2 closes "pads 1-2 set" and pad 3 closes another empty one.
    if (Pad < Use.LastPad && TextOf(Pad + 1) == TextOf(Pad)) continue;
    std::string Text = TextOf(Pad);
    if (!(SetOnly && Text.empty())) {
      Runs.push_back(
          (First == Pad ? "pad " + std::to_string(Pad) : "pads " + std::to_string(First) + "-" + std::to_string(Pad)) +
          (Text.empty() ? "" : " " + Text));
    }
    // Moves on even when the run was dropped, or the next run would start too early.
    First = Pad + 1;
  }
  if (Runs.empty()) return "no pad set";
  return Join(Runs, ", ");
}

std::string FieldValues(const std::vector<Field> &Fields, uint32_t Value) {
  std::vector<std::string> Parts;
  for (const Field &F : Fields) {
    uint32_t Width = F.High - F.Low + 1;
    uint32_t Bits = (Value >> F.Low) & ((1u << Width) - 1);
    // Fields that are zero are listed too; single bits print as 0 or 1, wider fields in
    // hexadecimal.
    Parts.push_back(std::string(F.Name) + " " + (Width == 1 ? std::to_string(Bits) : Hex(Bits)));
  }
  return Join(Parts, ", ");
}

}  // namespace

std::string TraceDecoder::Value(uint32_t Address, uint8_t Width, uint32_t Value) const {
  if (Address < PortWindowFirst || Address > PortWindowLast || Width != 4 || Address % 4 != 0) return {};
  std::vector<Board::RegisterUse> Uses = Board::RegisterUsesAt(Address);
  // In a dword shared by groups, the value cannot be put down to one group's pads.
  if (Uses.size() != 1) return {};
  const Board::RegisterUse &Use = Uses.front();
  // DW0 and DW1 hold many fields of a single pad, so they must be taken out before PadRuns, which
  // expects one slot per pad.
  if (Use.Register == GroupRegister::Dw0) return FieldValues(Dw0Fields, Value);
  if (Use.Register == GroupRegister::Dw1) return FieldValues(Dw1Fields, Value);
  return PadRuns(Use, Value, true);
}

AccessLocation TraceDecoder::Locate(uint32_t Address) const {
  AccessLocation Where;
  if (Address >= PortWindowFirst && Address <= PortWindowLast) {
    Where.Space = "port window";
    Where.Port = (Address >> 16) & 0xFF;
    Where.Offset = Address & 0xFFFF;
    std::vector<Board::RegisterUse> Uses = Board::RegisterUsesAt(Address);
    if (!Uses.empty()) {
      // The register name and kind come from the first use even when groups share the dword;
      // group, pads and dword are filled in below only for a sole use.
      Where.Register = BoardFiles::Name(Uses.front().Register);
      Where.Kind = Uses.front().Register;
    }
    if (Uses.size() == 1) {
      const Board::RegisterUse &Use = Uses.front();
      Where.Group = Use.Group;
      Where.FirstPad = Use.FirstPad;
      Where.LastPad = Use.LastPad;
      if (Board::IsPerPad(Use.Register))
        Where.Pad = Use.FirstPad;
      else
        Where.Dword = Use.Dword;
    }
    return Where;
  }
  if (InConfigSpace(ConfigBase_, Address)) {
    uint32_t Offset = Address - ConfigBase_;
    Where.Space = "configuration space";
    // For any other bus or device only Space is set.
    if ((Offset >> 20) == 0 && ((Offset >> 15) & 0x1F) == HubDevice) {
      Where.Function = (Offset >> 12) & 7;
      Where.Offset = Offset & 0xFFF;
      if (const ConfigRegister *Register = HubRegisterAt(ConfigBase_, Address)) Where.Register = Register->Name;
    }
    return Where;
  }
  Where.Space = "elsewhere";
  return Where;
}

std::string TraceDecoder::Describe(uint32_t Address, uint8_t Width) const {
  if (Address >= PortWindowFirst && Address <= PortWindowLast) {
    std::string Port = "port " + Hex((Address >> 16) & 0xFF, 2);
    std::vector<Board::RegisterUse> Uses = Board::RegisterUsesAt(Address);
    if (Uses.empty()) {
      return Port + " offset " + Hex(Address & 0xFFFF, 4) + " (no GPIO register)";
    }
    std::vector<std::string> Parts;
    // Groups sharing the dword are all named, separated by " / ".
    for (const Board::RegisterUse &Use : Uses) Parts.push_back(DescribeUse(Use));
    return Port + " " + Join(Parts, " / ") + ByteRange(Address, Width);
  }
  if (InConfigSpace(ConfigBase_, Address)) {
    uint32_t Offset = Address - ConfigBase_;
    std::string Text = "bus " + std::to_string(Offset >> 20) + " device " + std::to_string((Offset >> 15) & 0x1F) +
                       " function " + std::to_string((Offset >> 12) & 7) + " offset " + Hex(Offset & 0xFFF, 3);
    if (const ConfigRegister *Register = HubRegisterAt(ConfigBase_, Address)) {
      Text += " " + std::string(Register->Name);
    }
    return Text;
  }
  return "outside the hub's configuration space and port window";
}

std::string TraceDecoder::Change(uint32_t Address, uint8_t Width, uint32_t Before, uint32_t After) const {
  if (Before == After) return "unchanged";
  std::vector<std::string> Changes;
  std::vector<Board::RegisterUse> Uses;
  // Field and pad positions count from bit 0 of an aligned dword. For other accesses Uses stays
  // empty and the changes fall through to plain bits, numbered within the value accessed.
  if (Address >= PortWindowFirst && Address <= PortWindowLast && Width == 4 && Address % 4 == 0) {
    Uses = Board::RegisterUsesAt(Address);
  }
  const ConfigRegister *Register = InConfigSpace(ConfigBase_, Address) ? HubRegisterAt(ConfigBase_, Address) : nullptr;
  if (!Uses.empty() && Uses.front().Register == GroupRegister::Dw0) {
    AddFieldChanges(Changes, Dw0Fields, Before, After);
  } else if (!Uses.empty() && Uses.front().Register == GroupRegister::Dw1) {
    AddFieldChanges(Changes, Dw1Fields, Before, After);
  } else if (Uses.size() == 1) {
    AddPadChanges(Changes, Uses.front(), Before, After);
  } else if (Register != nullptr && Register->Fields != nullptr) {
    AddFieldChanges(Changes, *Register->Fields, Before, After);
  } else {
    AddBitChanges(Changes, Before, After, 0);
  }
  return Join(Changes, ", ");
}

}  // namespace Simulation
