/*
 * Simulates the hub's registers: Read and Write decode an address into the device identifier, the
 * sideband bridge or the GPIO window, update the state and trace the access. Lock registers in the
 * window change through sideband messages, which software assembles in the bridge registers,
 * starts through the status word and completes by polling it. Busy polls are counted on a fast
 * path and enter the trace as one entry, so other work first has to flush the pending run. Broken
 * rules collect in Violations_, where EndAccess folds the reports of a repeated access.
 */
#include "HubModel.h"

#include "Hex.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <utility>

#include "HubFamily.h"

namespace Board {

namespace {

// Width 4 is handled apart because shifting a 32-bit value by 32 is undefined. Width 1 gives (1 <<
// 8) - 1 = 0xFF.
uint32_t AllOnes(uint8_t Width) { return Width >= 4 ? 0xFFFFFFFFu : (1u << (8 * Width)) - 1; }

// Sideband bridge registers, offsets in function 1's configuration space.
constexpr uint32_t BridgeVendorId = 0x00;    // 16-bit; 0xFFFF while hidden
constexpr uint32_t BridgeAddress = 0xD0;     // 32-bit: port << 24 | 16-bit offset
constexpr uint32_t BridgeData = 0xD4;        // 32-bit
constexpr uint32_t BridgeStatus = 0xD8;      // 16-bit: 0 busy/start, 2:1 response, 15:8 command
constexpr uint32_t BridgeRouting = 0xDA;     // 16-bit
constexpr uint32_t BridgeExtAddress = 0xDC;  // 32-bit: offset bits 47:16
constexpr uint32_t BridgeHide = 0xE1;        // 8-bit: 0 shows, 1 hides
constexpr uint16_t LockCommand = 0x13;       // status bits 15:8
constexpr uint16_t Routing = 0xF000;

// Where Pad of Group lies in the register; throws std::out_of_range for a pad outside
// the table or a register its group does not have.
PadRegister PadRegisterOrThrow(uint32_t Group, GroupRegister Register, uint32_t Pad) {
  std::optional<PadRegister> Found = Board::LocatePadRegister(Group, Register, Pad);
  if (Found) return *Found;
  // The lookup fails alike for a missing pad and a missing register; testing the table bounds here
  // tells the two apart in the message.
  if (Group >= PadGroupCount || Pad >= PadGroupTable[Group].PadCount) {
    throw std::out_of_range("no pad " + std::to_string(Pad) + " in group " + std::to_string(Group));
  }
  throw std::out_of_range("group " + std::to_string(Group) + " has no such register");
}

using Common::Hex;

}  // namespace

HubModel::HubModel() = default;

bool HubModel::IsLockRegister(uint32_t Address) const {
  const WindowRegister *Found = FindWindowRegister(Address);
  return Found != nullptr && Describe(Found->Kind).Writer == RegisterWriter::SidebandMessage;
}

uint32_t HubModel::Register(uint32_t Address) const {
  // Looking up with find keeps a mere read from adding an entry to the sparse map.
  auto It = Registers_.find(Address);
  return It == Registers_.end() ? 0 : It->second;
}

void HubModel::SetField(uint32_t Address, uint32_t Mask, uint32_t Value) {
  // Bits outside Mask keep their value: 0xF0 with mask 0x0F and value 0x05 becomes 0xF5.
  Registers_[Address] = (Register(Address) & ~Mask) | (Value & Mask);
}

void HubModel::SetPadOwnerSlot(uint32_t Group, uint32_t Pad, uint32_t Slot) {
  PadRegister Owner = PadRegisterOrThrow(Group, GroupRegister::PadOwnership, Pad);
  // Without this check the mask would silently cut a larger slot down to another owner.
  if (Slot > FieldOnes(Owner.Slot)) throw std::invalid_argument("an ownership slot has 4 bits");
  SetField(Owner.Address, FieldMask(Owner.Slot), FieldBits(Owner.Slot, Slot));
}

void HubModel::SetPadBit(uint32_t Group, uint32_t Pad, GroupRegister Register, bool On) {
  PadRegister Bit = PadRegisterOrThrow(Group, Register, Pad);
  // The all-ones value is cut to the field by the mask, so neighbouring pads in the same register
  // are untouched.
  SetField(Bit.Address, FieldMask(Bit.Field), On ? ~0u : 0);
}

void HubModel::SetPadConfigLock(uint32_t Group, uint32_t Pad, bool Locked) {
  SetPadBit(Group, Pad, GroupRegister::ConfigLock, Locked);
}

void HubModel::SetPadOutputLock(uint32_t Group, uint32_t Pad, bool Locked) {
  SetPadBit(Group, Pad, GroupRegister::OutputLock, Locked);
}

void HubModel::SetPadHostOwnership(uint32_t Group, uint32_t Pad, bool HostOwned) {
  SetPadBit(Group, Pad, GroupRegister::HostOwnership, HostOwned);
}

void HubModel::SetPadGpeEnable(uint32_t Group, uint32_t Pad, bool Enabled) {
  SetPadBit(Group, Pad, GroupRegister::GpeEnable, Enabled);
}

void HubModel::SetPadInput(uint32_t Group, uint32_t Pad, bool High) {
  SetField(PadRegisterOrThrow(Group, GroupRegister::Dw0, Pad).Address, FieldMask(PadInputState), High ? ~0u : 0);
}

std::vector<Violation> HubModel::TakeViolations() {
  // The group bounds are indexes into Violations_ and must not outlive its entries. With both at 0
  // the next broken access starts a new group. BrokenAccesses_ keeps its total.
  LastGroupStart_ = LastGroupEnd_ = 0;
  return std::exchange(Violations_, {});
}

std::vector<Violation> HubModel::StateViolations() const {
  AbsorbRepeats();
  std::vector<Violation> Problems;
  // A bridge that was visible from the start is not reported; the flag is set only when software
  // showed a hidden one.
  if (ShownBySoftware_ && !Sideband.Hidden) Problems.push_back({Rule::BridgeLeftVisible, {}, std::nullopt});
  return Problems;
}

void HubModel::Flag(Rule Broken, std::string Detail, const Access &Entry) {
  // The trace and the report both get the copy marked unexpected, so the two agree on the access.
  Access Unexpected = Entry;
  Unexpected.Expected = false;
  Trace_.Record(Unexpected);
  Violations_.push_back({Broken, std::move(Detail), Unexpected});
}

void HubModel::Violate(Rule Broken, std::string Detail, const Access &Entry) {
  // Unlike Flag, this leaves the tracing to the caller; recording here as well would count the
  // access twice.
  Violations_.push_back({Broken, std::move(Detail), Entry});
}

bool HubModel::ReadConfig(uint8_t Width, uint32_t Address, uint32_t &Value) {
  // Only the 16-bit identifier read is served; other reads of function 0 fall through to the
  // unmodelled answer in ReadSlow.
  if (EcamBase == 0 || Width != 2 || Address != DeviceIdAddress()) {
    return false;
  }
  if (!DeviceIdScript.empty()) {
    Value = DeviceIdScript.front();
    DeviceIdScript.pop_front();
  } else {
    Value = DeviceId;
  }
  return true;
}

bool HubModel::SidebandBusy() const {
  // A message in flight counts as busy even once its busy reads are used up, because only a status
  // read that finds the bit clear completes it. Software that skips the poll is therefore caught
  // even when BusyReadsAfterMessage is 0.
  return Phase_ == MessagePhase::InFlight ||
         (Phase_ == MessagePhase::BeforeFirst && BusyReads_ < Sideband.BusyReadsBeforeMessage);
}

uint16_t HubModel::ReadSidebandStatus() {
  // Bit 0 comes from the phase and not from the stored word. With BusyReadsAfterMessage at 2, the
  // first read opens a run, the second is served by the fast path, and the third arrives here with
  // BusyReads_ at 2 and completes the message.
  uint16_t Word = Sideband.Status & 0xFFFE;
  switch (Phase_) {
    case MessagePhase::BeforeFirst:
      if (BusyReads_ < Sideband.BusyReadsBeforeMessage) {
        StartBusyRun(Sideband.BusyReadsBeforeMessage);
        return Word | 1;
      }
      return Word;
    case MessagePhase::InFlight:
      if (BusyReads_ < Sideband.BusyReadsAfterMessage) {
        StartBusyRun(Sideband.BusyReadsAfterMessage);
        return Word | 1;
      }
      // The record passed on carries the value this read is about to return, since a report made
      // during completion is attached to it. Response 1 lands in bits 2:1 and reads as 0x2.
      CompleteMessage(Read16(DeviceConfigAddress(1) + BridgeStatus,
                             (Sideband.Status & ~0x7u & 0xFFFE) | ((Sideband.Response & 3u) << 1)));
      return Sideband.Status & 0xFFFE;
    case MessagePhase::Idle: break;
  }
  return Word;
}

// The first busy read of a poll: the next ones take the fast path in Read until the busy
// bit clears or another access comes.
void HubModel::StartBusyRun(uint64_t Limit) {
  BusyRun_ = Read16(DeviceConfigAddress(1) + BridgeStatus, (Sideband.Status & 0xFFFEu) | 1u);
  BusyRunStart_ = BusyReads_;
  BusyRunLimit_ = Limit;
  BusyRunActive_ = true;
  // This read is the first of the run, so it is counted before the remainder is offered through
  // Answered_. A limit of 10 from a count of 0 leaves 9 reads to be served in advance.
  ++BusyReads_;
  Answered_ = {BusyRun_.Address, static_cast<uint16_t>(BusyRun_.Value), BusyRunLimit_ - BusyReads_};
  AnsweredOpened_ = Answered_.Left;
}

void HubModel::AbsorbRepeats() const {
  if (AnsweredOpened_ != 0) {
    // The difference is what the binding used up: opened with 9 and left with 4 means 5 more busy
    // reads. Zeroing both values closes the offer, so calling this again adds nothing and later
    // reads come through Read.
    BusyReads_ += AnsweredOpened_ - Answered_.Left;
    AnsweredOpened_ = 0;
    Answered_.Left = 0;
  }
}

void HubModel::StartMessage(const Access &Entry) {
  uint16_t Command = static_cast<uint16_t>(Entry.Value);
  ++MessageCount_;
  constexpr uint8_t AllWritten = AddressWritten | DataWritten | RoutingWritten | ExtAddressWritten;
  // A well-formed message has all four registers written since the last start, the lock command in
  // the high byte, bit 7 clear and the expected routing word.
  MessageWellFormed_ = MessageWritten_ == AllWritten && (Command >> 8) == LockCommand && (Command & 0x80) == 0 &&
                       MessageRouting_ == Routing;
  if (!MessageWellFormed_) {
    Violate(
        Rule::MalformedMessage,
        "status " + Hex(Command) + ", routing " + Hex(MessageRouting_) + ", registers written " + Hex(MessageWritten_),
        Entry);
  }
  // Clearing the bits makes the next message write its registers afresh. A malformed message still
  // goes in flight, so software sees the usual busy bit, but CompleteMessage will not deliver it.
  MessageWritten_ = 0;
  Phase_ = MessagePhase::InFlight;
  BusyReads_ = 0;
}

void HubModel::CompleteMessage(const Access &Entry) {
  Phase_ = MessagePhase::Idle;
  Sideband.Status = static_cast<uint16_t>((Sideband.Status & ~0x7u) | ((Sideband.Response & 3u) << 1));
  // The message is over either way; a nonzero response or a malformed message just leaves the lock
  // register unchanged.
  if (Sideband.Response != 0 || !MessageWellFormed_) {
    return;
  }
  std::string Message = "port " + Hex(MessageAddress_ >> 24) + " offset " + Hex(MessageExtAddress_) + ":" +
                        Hex(MessageAddress_ & 0x00FFFFFF) + " data " + Hex(MessageData_);
  // The top byte selects the port and the low 16 bits the offset: 0x12003456 means port 0x12,
  // offset 0x3456. Bits 23:16 and the extended address must be zero, or the target would not be
  // the register computed here.
  uint32_t Target = PortWindowAddress(MessageAddress_ >> 24, MessageAddress_ & 0xFFFF);
  if (MessageExtAddress_ != 0 || (MessageAddress_ & 0x00FF0000) != 0 || !IsLockRegister(Target)) {
    Violate(Rule::MessageToOtherRegister, Message, Entry);
    return;
  }
  uint32_t Old = Register(Target);
  // Data must repeat the lock bits already set. With 0x6 held and 0x3 sent, bit 2 is reported as
  // cleared, yet the register ends up as 0x7.
  if ((Old & ~MessageData_) != 0) {
    Violate(Rule::LockBitCleared, Message + ", lock bits " + Hex(Old), Entry);
  }
  // Lock bits stay set until reset.
  Registers_[Target] = Old | MessageData_;
}

uint32_t HubModel::ReadBridge(uint8_t Width, uint32_t Address) {
  uint32_t Offset = Address - DeviceConfigAddress(1);
  // Handled ahead of the hidden check because software may read the vendor identifier to find out
  // whether the bridge is hidden; 0xFFFF says so.
  if (Offset == BridgeVendorId && Width == 2) {
    uint32_t Value = Sideband.Hidden ? 0xFFFF : Sideband.VendorId;
    Trace_.Record({Direction::Read, Width, Address, Value});
    return Value;
  }
  uint32_t Value = AllOnes(Width);
  if (Sideband.Hidden) {
    Flag(Rule::HiddenBridgeAccessed, {}, {Direction::Read, Width, Address, Value});
    return Value;
  }
  if (Width == 4 && Offset == BridgeAddress) {
    Value = MessageAddress_;
  } else if (Width == 4 && Offset == BridgeData) {
    Value = MessageData_;
  } else if (Width == 4 && Offset == BridgeExtAddress) {
    Value = MessageExtAddress_;
  } else if (Width == 2 && Offset == BridgeRouting) {
    Value = MessageRouting_;
  } else if (Width == 2 && Offset == BridgeStatus) {
    Value = ReadSidebandStatus();
    if (BusyRunActive_) {
      return Value;  // traced when the run ends
    }
  } else {
    Flag(Rule::UnmodelledBridgeRegister, {}, {Direction::Read, Width, Address, Value});
    return Value;
  }
  Trace_.Record({Direction::Read, Width, Address, Value});
  return Value;
}

void HubModel::WriteBridge(uint8_t Width, uint32_t Address, uint32_t Value) {
  Access Entry{Direction::Write, Width, Address, Value};
  uint32_t Offset = Address - DeviceConfigAddress(1);
  // The hide byte has to be reachable while the bridge is hidden, or software could never show it,
  // so it comes before the hidden check.
  if (Offset == BridgeHide && Width == 1) {
    Trace_.Record(Entry);
    if (Value > 1) {
      Violate(Rule::HideByteValue, {}, Entry);
      return;
    }
    // Software shows a bridge it finds hidden and hides it again; one it finds visible it
    // leaves alone.
    if (!Sideband.Hidden && (Value == 0 || !ShownBySoftware_)) {
      Violate(Rule::HideByteOfVisibleBridge, {}, Entry);
    }
    // Showing a hidden bridge sets the flag, a second 0 keeps it, and writing 1 clears it. This
    // must be worked out before Hidden is overwritten on the next line.
    ShownBySoftware_ = Value == 0 && (Sideband.Hidden || ShownBySoftware_);
    Sideband.Hidden = Value == 1;
    return;
  }
  if (Sideband.Hidden) {
    Flag(Rule::HiddenBridgeAccessed, {}, Entry);
    return;
  }
  uint8_t Written;
  if (Width == 4 && Offset == BridgeAddress) {
    MessageAddress_ = Value;
    Written = AddressWritten;
  } else if (Width == 4 && Offset == BridgeData) {
    MessageData_ = Value;
    Written = DataWritten;
  } else if (Width == 4 && Offset == BridgeExtAddress) {
    MessageExtAddress_ = Value;
    Written = ExtAddressWritten;
  } else if (Width == 2 && Offset == BridgeRouting) {
    MessageRouting_ = static_cast<uint16_t>(Value);
    Written = RoutingWritten;
  } else if (Width == 2 && Offset == BridgeStatus) {
    // The status word is the trigger and not one of the four registers a message must supply, so
    // it adds no bit.
    Written = 0;
  } else {
    Flag(Rule::UnmodelledBridgeRegister, {}, Entry);
    return;
  }
  Trace_.Record(Entry);
  // The test has to precede StartMessage, which puts the phase in flight and would make each start
  // look like a write while busy. The register has already taken the value: the violation is
  // reported, not blocked.
  if (SidebandBusy()) {
    Violate(Rule::MessageRegisterWhileBusy, {}, Entry);
  }
  MessageWritten_ |= Written;
  if (Offset == BridgeStatus) {
    // The start bit is not stored, as busy is derived from the phase. A write without it only
    // changes the word and starts nothing.
    Sideband.Status = static_cast<uint16_t>(Value & 0xFFFE);
    if ((Value & 1) != 0) {
      StartMessage(Entry);
    }
  }
}

uint32_t HubModel::Read(uint8_t Width, uint32_t Address) {
  // A wait reads the status word up to 0x0FFFFFFF times: a busy read that continues a
  // poll is served first, with a few compares and one count.
  AbsorbRepeats();
  // BusyReads_ must be current here, which is why the advance reads are absorbed first. At the
  // limit the condition fails and the slow path returns the word with the busy bit clear.
  if (Address == BusyRun_.Address && Width == 2 && BusyRunActive_ && BusyReads_ < BusyRunLimit_) {
    ++BusyReads_;
    return BusyRun_.Value;
  }
  size_t Before = Violations_.size();
  uint32_t Value = ReadSlow(Width, Address);
  EndAccess(Before);
  return Value;
}

// Takes the number of reports before the access, so that those after it belong to this access. If
// reports 3 and 4 form the last group and the next access adds equal ones at 5 and 6, the Repeat
// of 3 and 4 grows and the new pair is erased. A different count or a differing report starts a
// new group.
void HubModel::EndAccess(size_t ReportsBefore) {
  size_t Count = Violations_.size() - ReportsBefore;
  if (Count == 0) return;
  ++BrokenAccesses_;
  auto First = Violations_.begin() + static_cast<std::ptrdiff_t>(ReportsBefore);
  if (LastGroupEnd_ == ReportsBefore && LastGroupEnd_ - LastGroupStart_ == Count &&
      std::equal(First, Violations_.end(), Violations_.begin() + static_cast<std::ptrdiff_t>(LastGroupStart_),
                 SameReport)) {
    for (size_t I = LastGroupStart_; I < LastGroupEnd_; ++I) ++Violations_[I].Repeat;
    Violations_.erase(First, Violations_.end());
    return;
  }
  LastGroupStart_ = ReportsBefore;
  LastGroupEnd_ = Violations_.size();
}

std::vector<Violation> HubModel::LastBrokenAccess() const {
  std::vector<Violation> Reports(Violations_.begin() + static_cast<std::ptrdiff_t>(LastGroupStart_),
                                 Violations_.begin() + static_cast<std::ptrdiff_t>(LastGroupEnd_));
  // The stored entries may carry folded repeats, while the caller wants a single access. With no
  // broken access so far, or after TakeViolations, the bounds are equal and the result is empty.
  for (Violation &Report : Reports) Report.Repeat = 1;
  return Reports;
}

void HubModel::FlushBusyRun() const {
  // Absorbing comes first because the length of the run is taken from BusyReads_. A poll given up
  // after 5 of 100 busy reads is traced with Repeat 5.
  AbsorbRepeats();
  if (BusyRunActive_) {
    BusyRunActive_ = false;
    Trace_.Record(Repeated(BusyRun_, BusyReads_ - BusyRunStart_));
  }
}

uint32_t HubModel::ReadSlow(uint8_t Width, uint32_t Address) {
  // The pending poll has to enter the trace before this access does, or the order of the trace
  // would be wrong.
  FlushBusyRun();
  uint32_t Value = 0;
  if (ReadConfig(Width, Address, Value)) {
    Trace_.Record({Direction::Read, Width, Address, Value});
    return Value;
  }
  if (IsBridgeAddress(Address)) {
    return ReadBridge(Width, Address);
  }
  // A GPIO register answers 32-bit reads only; a narrower one is flagged and gets all ones.
  if (Width == 4 && IsGpioRegister(Address)) {
    Value = Register(Address);
    Trace_.Record({Direction::Read, Width, Address, Value});
    return Value;
  }
  Value = AllOnes(Width);
  Flag(Rule::UnmodelledAddress, {}, {Direction::Read, Width, Address, Value});
  return Value;
}

void HubModel::Write(uint8_t Width, uint32_t Address, uint32_t Value) {
  size_t Before = Violations_.size();
  WriteOnce(Width, Address, Value);
  EndAccess(Before);
}

void HubModel::WriteOnce(uint8_t Width, uint32_t Address, uint32_t Value) {
  // Besides keeping the trace in order, this brings BusyReads_ up to date for the busy test in
  // WriteBridge.
  FlushBusyRun();
  Access Entry{Direction::Write, Width, Address, Value};
  if (IsBridgeAddress(Address)) {
    WriteBridge(Width, Address, Value);
    return;
  }
  // A narrower write yields no register and ends in the unmodelled report, leaving the stored
  // value alone.
  const WindowRegister *Window = Width == 4 ? FindWindowRegister(Address) : nullptr;
  if (Window != nullptr) {
    Trace_.Record(Entry);
    if (Describe(Window->Kind).Writer == RegisterWriter::SidebandMessage) {
      // Lock registers take writes only as sideband messages; the window write is lost.
      Violate(Rule::LockRegisterThroughWindow,
              Describe(Window->Kind).Description + std::string(" of group ") + std::to_string(Window->Group), Entry);
      return;
    }
    // The checks see the hub before the write takes effect. Problems found here are reported, and
    // the write still goes through.
    for (Violation &Problem : WindowWriteProblems(*this, *Window, Entry)) Violations_.push_back(std::move(Problem));
    if (Window->Kind == GroupRegister::Dw0) {
      // The pad's input level in DW0 is the hardware's, which software cannot drive.
      Value = ::SetField(Value, PadInputState, GetField(Register(Address), PadInputState));
    }
    Registers_[Address] = Value;
    return;
  }
  Flag(Rule::UnmodelledAddress, {}, Entry);
}

uint32_t PadFieldValue(const HubModel &Hub, uint32_t Group, GroupRegister Register, uint32_t Pad) {
  std::optional<PadRegister> Found = LocatePadRegister(Group, Register, Pad);
  // A missing register and a clear field both give 0, so a caller that must tell them apart has to
  // call LocatePadRegister itself.
  return Found ? GetField(Hub.Register(Found->Address), Found->Field) : 0;
}

}  // namespace Board
