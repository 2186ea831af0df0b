#include "ForbiddenInstructions.h"

namespace Emulator {

namespace {

bool IsPrefix(uint8_t Byte) {
  switch (Byte) {
    case 0x26:
    case 0x2E:
    case 0x36:
    case 0x3E:
    case 0x64:
    case 0x65:  // segment overrides
    case 0x66:
    case 0x67:  // operand, address size
    case 0xF0:
    case 0xF2:
    case 0xF3:  // lock, repeat
      return true;
    default: return false;
  }
}

// Two-byte opcodes 0F xx with no ModRM distinction.
struct Named {
  uint8_t Opcode;
  const char *Name;
};

constexpr Named TwoByte[] = {
    {0x05, "syscall"},
    {0x07, "sysret"},
    {0x08, "invd"},
    {0x09, "wbinvd"},
    {0x30, "wrmsr"},
    {0x32, "rdmsr"},
    {0x34, "sysenter"},
    {0x35, "sysexit"},
    {0xAA, "rsm"},
    {0x22, "mov to a control register"},
    {0x23, "mov to a debug register"},
};

// The same, by second opcode byte: the emulator asks before every instruction it runs.
struct TwoByteNames {
  const char *Name[256] = {};
  constexpr TwoByteNames() {
    for (const Named &Entry : TwoByte) Name[Entry.Opcode] = Entry.Name;
  }
};
constexpr TwoByteNames ByOpcode;

}  // namespace

const char *ForbiddenInstruction(const uint8_t *Bytes, size_t Size) {
  size_t At = 0;
  while (At < Size && IsPrefix(Bytes[At])) ++At;
  if (At >= Size) return nullptr;
  if (Bytes[At] == 0xF4) return "hlt";
  if (Bytes[At] != 0x0F || At + 1 >= Size) return nullptr;
  uint8_t Opcode = Bytes[At + 1];
  if (const char *Name = ByOpcode.Name[Opcode]) return Name;
  if ((Opcode != 0x00 && Opcode != 0x01) || At + 2 >= Size) return nullptr;
  // Group 6 (0F 00) and group 7 (0F 01): the ModRM reg field picks the instruction; with a
  // register operand (mod 3) group 7 encodes other, unprivileged instructions.
  uint8_t ModRm = Bytes[At + 2];
  uint8_t Reg = (ModRm >> 3) & 7;
  bool Memory = (ModRm >> 6) != 3;
  if (Opcode == 0x00) {
    if (Reg == 2) return "lldt";
    if (Reg == 3) return "ltr";
    return nullptr;
  }
  if (Reg == 2 && Memory) return "lgdt";
  if (Reg == 3 && Memory) return "lidt";
  if (Reg == 6) return "lmsw";
  if (Reg == 7 && Memory) return "invlpg";
  return nullptr;
}

std::vector<size_t> UntranslatableInstructionStarts(const uint8_t *Bytes, size_t Size) {
  constexpr size_t LongestInstruction = 15;
  std::vector<size_t> Starts;
  for (size_t At = 0; At + 1 < Size; ++At) {
    uint8_t ModRm = Bytes[At + 1];
    uint8_t Reg = (ModRm >> 3) & 7;
    if (Bytes[At] != 0xFF || (ModRm >> 6) != 3 || (Reg != 3 && Reg != 5)) continue;
    size_t First = At;  // the prefixes before it, as far as an instruction reaches
    while (First > 0 && At - (First - 1) < LongestInstruction && IsPrefix(Bytes[First - 1])) --First;
    for (size_t Start = First; Start <= At; ++Start) {
      if (Starts.empty() || Starts.back() < Start) Starts.push_back(Start);
    }
  }
  return Starts;
}

}  // namespace Emulator
