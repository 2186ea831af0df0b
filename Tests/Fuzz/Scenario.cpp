/*
 * Turns fuzz bytes into a board and a list of calls, and turns such a scenario back into bytes.
 * Decode and Encode walk the same fields in the same order through a little-endian reader and
 * writer, so a change to one needs the same change in the other. Picks stay undecoded in the
 * scenario; the functions after Encode map them to device ids, bases, lengths, statuses and poll
 * counts, folding each choice with a modulo so that no value is rejected.
 */
#include "Scenario.h"

#include <cstdio>

#include "HubModel.h"
#include "SidebandLock.h"

namespace Fuzz {

namespace {

// Borrows the input without copying it, so the bytes must outlive the reader.
class Reader {
 public:
  Reader(const uint8_t *Data, size_t Size) : Data_(Data), Size_(Size) {}
  bool AtEnd() const { return Next_ >= Size_; }
  uint32_t Bytes(int Count) {
    uint32_t Value = 0;
    for (int I = 0; I < Count; ++I) {
      // Past the end a byte reads as 0 while Next_ still advances, so short input completes every
      // field instead of failing. The bytes 78 56 34 12 read with Count 4 give 0x12345678.
      uint32_t Byte = Next_ < Size_ ? Data_[Next_] : 0;
      ++Next_;
      Value |= Byte << (8 * I);
    }
    return Value;
  }
  uint8_t U8() { return static_cast<uint8_t>(Bytes(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Bytes(2)); }
  uint32_t U32() { return Bytes(4); }
  // Braces evaluate their elements left to right, so the choice byte is read before the raw value.
  // Ordinary call arguments would not promise that order.
  Pick Pick16() { return {U8(), U16()}; }
  Pick Pick32() { return {U8(), U32()}; }

 private:
  const uint8_t *Data_;
  size_t Size_;
  size_t Next_ = 0;
};

class Writer {
 public:
  void Bytes(uint32_t Value, int Count) {
    for (int I = 0; I < Count; ++I) Out.push_back(static_cast<uint8_t>(Value >> (8 * I)));
  }
  void U8(uint32_t Value) { Bytes(Value, 1); }
  void U16(uint32_t Value) { Bytes(Value, 2); }
  void U32(uint32_t Value) { Bytes(Value, 4); }
  // Only the low 16 bits of Raw are written, so a larger value does not survive the round trip.
  void Pick16(const Pick &Value) { U8(Value.Choice), U16(Value.Raw); }
  void Pick32(const Pick &Value) { U8(Value.Choice), U32(Value.Raw); }
  std::vector<uint8_t> Out;
};

// A 1 MiB-aligned configuration base whose device 31 lies below the port window.
uint32_t SoundBase(uint32_t Raw) { return ((Raw % 0xFC0) + 1) << 20; }

}  // namespace

// The names stand in the order of Op, which indexes them. The assertion catches a missing or extra
// name but not two swapped ones, and Op::Count itself must not be passed.
const char *Describe(Op Value) {
  static const char *const Names[] = {
      "GetPchFamily",       "GetPadGroupTable",   "IsPadIdValid",      "IsServerFamily",    "GetPadOwnership",
      "IsPadConfigLocked",  "GetPadInputState",   "ReadGroupRegister", "SidebandLockWrite", "LockPadRegister",
      "SetPadConfig",       "ArmGroupEvent",      "SampleBoardStraps", "StrapReaderEntry",  "PadArmEntry",
      "ResolveSegmentBase", "ConfigSpaceAddress", "HubConfigPointer",  "StoreAccess",       "PokeRegister"};
  static_assert(sizeof Names / sizeof Names[0] == static_cast<size_t>(Op::Count));
  return Names[static_cast<size_t>(Value)];
}

Scenario Decode(const uint8_t *Data, size_t Size) {
  Reader In(Data, Size);
  Scenario Result;
  BoardRequest &B = Result.Board;
  B.DeviceId = In.Pick16();
  // The count byte is read once, before the answers, and folded to 0-3: a byte of 7 gives three
  // answers.
  for (size_t I = 0, N = In.U8() % (MaxScript + 1); I < N; ++I) B.Script.push_back(In.Pick16());
  B.PlatformFlags = In.U8();
  // The three numbers take up input only when the flag is set; otherwise the defaults of
  // BoardRequest stay. Encode tests the same flag, or every later field would shift.
  if (B.PlatformFlags & OtherTokenNumbers) {
    B.BoardIdToken = In.U32();
    B.PcieBaseToken = In.U32();
    B.SegmentTableToken = In.U32();
  }
  B.Length = In.Pick32();
  for (size_t I = 0, N = In.U8() % (MaxEntries + 1); I < N; ++I) B.Bases.push_back(In.Pick32());
  B.PcieBase = In.Pick32();
  B.BoardId = In.U8();
  B.Set8Pick = In.U8();
  B.BridgeFlags = In.U8();
  B.VendorId = In.U16();
  B.IdleStatus = In.U16();
  B.BusyBefore = In.U8();
  B.BusyAfter = In.U8();
  B.Response = In.U8();
  B.Fill = In.U8();
  B.FillSeed = In.U32();
  for (size_t I = 0, N = In.U8() % (MaxPokes + 1); I < N; ++I) {
    Poke P;
    P.Register = In.U16();
    P.Value = In.U32();
    B.Pokes.push_back(P);
  }
  // One remaining byte is enough to start a call, whose missing fields become 0. A whole call
  // takes 18 bytes, and input after the 48th call is ignored.
  while (!In.AtEnd() && Result.Calls.size() < MaxCalls) {
    CallSpec Call;
    // Folding keeps the value below Op::Count: with 20 operations, byte 20 selects GetPchFamily
    // again.
    Call.Operation = static_cast<Op>(In.U8() % static_cast<uint8_t>(Op::Count));
    Call.Flags = In.U8();
    Call.A = In.U32();
    Call.B = In.U32();
    Call.C = In.U32();
    Call.D = In.U32();
    Result.Calls.push_back(Call);
  }
  return Result;
}

// The counts are written unchecked, so the lists must keep within MaxScript, MaxEntries and
// MaxPokes. Four script answers would decode as none, and their bytes would be taken for the
// fields that follow.
std::vector<uint8_t> Encode(const Scenario &Value) {
  Writer Out;
  const BoardRequest &B = Value.Board;
  Out.Pick16(B.DeviceId);
  Out.U8(static_cast<uint32_t>(B.Script.size()));
  for (const Pick &Answer : B.Script) Out.Pick16(Answer);
  Out.U8(B.PlatformFlags);
  if (B.PlatformFlags & OtherTokenNumbers) {
    Out.U32(B.BoardIdToken);
    Out.U32(B.PcieBaseToken);
    Out.U32(B.SegmentTableToken);
  }
  Out.Pick32(B.Length);
  Out.U8(static_cast<uint32_t>(B.Bases.size()));
  for (const Pick &Base : B.Bases) Out.Pick32(Base);
  Out.Pick32(B.PcieBase);
  Out.U8(B.BoardId);
  Out.U8(B.Set8Pick);
  Out.U8(B.BridgeFlags);
  Out.U16(B.VendorId);
  Out.U16(B.IdleStatus);
  Out.U8(B.BusyBefore);
  Out.U8(B.BusyAfter);
  Out.U8(B.Response);
  Out.U8(B.Fill);
  Out.U32(B.FillSeed);
  Out.U8(static_cast<uint32_t>(B.Pokes.size()));
  for (const Poke &P : B.Pokes) {
    Out.U16(P.Register);
    Out.U32(P.Value);
  }
  // Calls carry no count, since the end of the bytes ends them; nothing may be written after them.
  for (const CallSpec &Call : Value.Calls) {
    Out.U8(static_cast<uint32_t>(Call.Operation));
    Out.U8(Call.Flags);
    Out.U32(Call.A);
    Out.U32(Call.B);
    Out.U32(Call.C);
    Out.U32(Call.D);
  }
  return Out.Out;
}

uint16_t DeviceIdOf(const Pick &Value) {
  // Both ends of both server ranges, the low-power identifiers and their neighbours, an
  // empty slot, and anything at all.
  static const uint16_t Known[] = {0xA1C1, 0xA1C0, 0xA1CF, 0xA240, 0xA24F, 0x9D46, 0x9D40,
                                   0x9D48, 0xA250, 0xA1BF, 0x9D44, 0xFFFF, 0x0000};
  // Choices 0-12 pick from the table and 13-15 use the raw value.
  uint8_t Choice = Value.Choice % 16;
  return Choice < std::size(Known) ? Known[Choice] : static_cast<uint16_t>(Value.Raw);
}

uint64_t BaseOf(const Pick &Value) {
  switch (Value.Choice % 8) {
    case 0: return 0;
    case 1: return 0x80000000;
    case 2: return 0xE0000000;
    case 3: return 0xC0000000;
    // Multiples of 256 MiB from 0x10000000 to 0xE0000000.
    case 4: return uint64_t{(Value.Raw % 14) + 1} << 28;
    // Setting bit 0 keeps the high half nonzero even when Raw is 0, which gives 0x1E0000000.
    case 5: return uint64_t{Value.Raw | 1} << 32 | 0xE0000000;  // above 4 GiB
    case 6: return uint64_t{Value.Raw | 1} << 32;               // low half 0
    default: return SoundBase(Value.Raw);
  }
}

uint64_t PcieBaseOf(const Pick &Value) {
  switch (Value.Choice % 6) {
    case 0: return 0;
    case 1: return 0xC0000000;
    case 2: return 0x1C0000000;  // only the low half counts
    case 3: return SoundBase(Value.Raw);
    case 4: return uint64_t{Value.Raw | 1} << 32;  // low half 0: no base at all
    // The high half may be 0 here. Raw 0x00020005 gives 0x280600000: high half 2, and a low half
    // of (0x20005 % 0xFC0) + 1 = 0x806 MiB.
    default: return uint64_t{Value.Raw >> 16} << 32 | SoundBase(Value.Raw);
  }
}

uint32_t LengthOf(const Pick &Value, size_t Entries) {
  // 16 bytes ahead of the entries and 16 for each, so two entries give 48.
  uint32_t Honest = static_cast<uint32_t>(16 + 16 * Entries);
  switch (Value.Choice % 6) {
    case 0: return 0;  // absent
    case 1: return Honest;
    case 2: return 0x90;                             // eight entries, as the default announces
    case 3: return Value.Raw % 31 + 1;               // shorter than one entry
    case 4: return Honest + Value.Raw % 16;          // not a multiple of an entry
    default: return 0xFFFFFFF0 | (Value.Raw & 0xF);  // more entries than the buffer holds
  }
}

uint32_t Set8StatusOf(uint8_t Pick) {
  switch (Pick % 4) {
    case 2: return 0x80000008;  // write protected
    case 3: return 0x80000007;  // device error
    default: return 0;
  }
}

uint64_t BusyBeforeOf(uint8_t Pick) {
  uint8_t Choice = Pick % 12;
  // Choices 0-7 are the count of busy reads itself; the later ones sit around the poll limit.
  if (Choice < 8) return Choice;
  if (Choice == 8) return SidebandPollLimit - 1;  // clears on the last allowed read
  if (Choice == 9) return SidebandPollLimit;      // times out once, clears on the next wait
  if (Choice == 10) return SidebandPollLimit + 2;
  return Board::HubModel::BusyForever;
}

uint64_t BusyAfterOf(uint8_t Pick) {
  // A message that completes after its wait gave up would deliver its data late, over
  // whatever the next message read; the requirements fix that order, so the bridge either
  // answers in time or never.
  uint8_t Choice = Pick % 10;
  if (Choice < 8) return Choice;
  if (Choice == 8) return SidebandPollLimit - 1;
  return Board::HubModel::BusyForever;
}

uint32_t PadOf(const CallSpec &Call) {
  if (Call.Flags & RawPad) return Call.A;
  static const uint32_t Tags[] = {1, 1, 2, 3};
  uint32_t Tag = Tags[(Call.A >> 24) & 3];
  // Folding reaches slightly beyond valid pads on purpose. A = 0x02100020 gives tag 2, group 16 %
  // 14 = 2 and pad 32 % 26 = 6, so 0x02020006.
  uint32_t Group = ((Call.A >> 16) & 0xFF) % 14;
  uint32_t Pad = (Call.A & 0xFFFF) % 26;
  return Tag << 24 | Group << 16 | Pad;
}

std::string Describe(const CallSpec &Call) {
  char Text[160];
  std::snprintf(Text, sizeof Text, "%s flags 0x%02X A 0x%08X B 0x%08X C 0x%08X D 0x%08X", Describe(Call.Operation),
                Call.Flags, Call.A, Call.B, Call.C, Call.D);
  return Text;
}

}  // namespace Fuzz
