// A simulated platform controller hub: the configuration space of bus 0, device 31 and
// the GPIO registers in the port window, as a sparse register file. Every access is
// traced; one the hub does not model is traced as unexpected, answered with all ones,
// and reported by Violations(), never a crash. Accesses the hub models but that break a
// hardware rule (a lock register written through the port window, a lock bit cleared by
// message, a message register written while a message is in flight, a register the
// system only reads written, a pad owned by another agent or locked written, the hide
// byte of a bridge found visible touched; see Invariants.h) are traced as usual and
// reported by Violations() too. StateViolations() tells what is wrong with the state
// software has left the hub in (a bridge it showed and did not hide again).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Access.h"
#include "AddressRange.h"
#include "HubFamily.h"
#include "PlatformAccess.h"
#include "Invariants.h"
#include "RegisterMap.h"
#include "Violation.h"

namespace SimPlatform {
struct HubFastPath;
}

namespace Board {

class HubModel : public Bus {
 public:
  HubModel();

  // Device identification (function 0, offset 2). DeviceIdScript answers successive reads
  // first; DeviceId answers once it is empty.
  uint16_t DeviceId = 0xA1C1;
  std::deque<uint16_t> DeviceIdScript;

  // Where bus 0 of segment 0 lies; 0 means the hub answers at no configuration address.
  // By default the board decodes it where the firmware's built-in segment table puts it
  // (the image tests state that address as a literal, the independent copy).
  static constexpr uint32_t DefaultEcamBase = DefaultSegmentTable.Entry0.BaseLow;
  static_assert(DefaultSegmentTable.Entry0.BaseHigh == 0);
  uint32_t EcamBase = DefaultEcamBase;

  uint32_t DeviceConfigAddress(uint32_t Function) const { return EcamBase + HubConfigOffset(Function); }
  // Where the device identifier is read: a 16-bit read of function 0, offset 2.
  uint32_t DeviceIdAddress() const { return DeviceConfigAddress(0) + HubDeviceIdOffset; }
  // The configuration registers the hub decodes: functions 0 and 1; empty when EcamBase is 0.
  Common::AddressRange ConfigRegisters() const {
    if (EcamBase == 0) return {};
    return {uint64_t{EcamBase} + HubConfigOffset(0), uint64_t{EcamBase} + HubConfigOffset(2)};
  }

  // Port-window registers by physical address. Unset registers read 0. SetRegister sets
  // the raw value, a pad's input level (DW0 bit 1) included.
  void SetRegister(uint32_t Address, uint32_t Value) { Registers_[Address] = Value; }
  uint32_t Register(uint32_t Address) const;
  bool IsGpioRegister(uint32_t Address) const { return FindWindowRegister(Address) != nullptr; }
  bool IsLockRegister(uint32_t Address) const;

  // Pads of the shipped group table by row and pad number; a pad outside the table (or a
  // register its group lacks) throws std::out_of_range. Each changes only the pad's own
  // field of the register.
  void SetPadOwnerSlot(uint32_t Group, uint32_t Pad, uint32_t Slot);  // 4-bit slot; owner = low 2 bits
  void SetPadConfigLock(uint32_t Group, uint32_t Pad, bool Locked = true);
  void SetPadOutputLock(uint32_t Group, uint32_t Pad, bool Locked = true);
  void SetPadHostOwnership(uint32_t Group, uint32_t Pad, bool HostOwned = true);
  void SetPadGpeEnable(uint32_t Group, uint32_t Pad, bool Enabled = true);
  // DW0 bit 1 follows the pad's input: reads show the level, writes leave it alone.
  void SetPadInput(uint32_t Group, uint32_t Pad, bool High);

  // The sideband message bridge, bus 0, device 31, function 1: vendor identifier (0x00,
  // 16-bit), message address, data and extended address (0xD0, 0xD4, 0xDC, 32-bit),
  // status and routing words (0xD8, 0xDA, 16-bit), hide byte (0xE1, 8-bit write).
  // Before the first message the busy bit reads set for BusyReadsBeforeMessage reads. A
  // message starts when the status word is written with bit 0 set; the busy bit then
  // reads set for BusyReadsAfterMessage reads, and the read that finds it clear completes
  // the message with Response in bits 2:1. A completed message with response 0 delivers
  // its data to the lock register it names. After a completed message the bridge is
  // idle. The settings in force at the first busy read of a poll hold until another
  // access, or a look at the trace, ends the poll.
  static constexpr uint64_t BusyForever = UINT64_MAX;
  struct SidebandBridge {
    bool Hidden = false;         // current state: set it for the start; the hide byte changes it
    uint16_t VendorId = 0x1234;  // what offset 0 reads while visible
    uint16_t Status = 0x0000;    // current status word, busy bit aside
    uint64_t BusyReadsBeforeMessage = 0;
    uint64_t BusyReadsAfterMessage = 0;  // for every message
    uint8_t Response = 0;                // 0-3, for every message
  };
  SidebandBridge Sideband;
  uint32_t SidebandMessageCount() const { return MessageCount_; }  // start bits written

  uint32_t Read(uint8_t Width, uint32_t Address) override;
  void Write(uint8_t Width, uint32_t Address, uint32_t Value) override;

  const Trace &GetTrace() const {
    FlushBusyRun();
    return Trace_;
  }
  void ClearTrace() {
    AbsorbRepeats();
    BusyRunActive_ = false;
    Trace_.Clear();
  }
  // Grows by one entry per broken rule, as the accesses come. An access that breaks the
  // rules exactly as the last access that broke any did (the same access, the same rules,
  // the same details) adds nothing but a count: Repeat of those entries grows. A loop that
  // repeats one wrong access keeps one entry, not one per iteration.
  const std::vector<Violation> &Violations() const { return Violations_; }
  // Accesses that broke a rule so far, repeats counted, and the reports of the last one
  // (Repeat 1), for a recorder that shows each access with what it broke.
  uint64_t BrokenAccessCount() const { return BrokenAccesses_; }
  std::vector<Violation> LastBrokenAccess() const;
  // Hands the violations to a test that provoked them on purpose, and forgets them.
  std::vector<Violation> TakeViolations();
  // What is wrong with the hub as software has left it; meant for the end of a call or a
  // test, when every operation has returned.
  std::vector<Violation> StateViolations() const;

 private:
  enum class MessagePhase : uint8_t { BeforeFirst, InFlight, Idle };
  enum MessageRegister : uint8_t { AddressWritten = 1, DataWritten = 2, RoutingWritten = 4, ExtAddressWritten = 8 };

  uint32_t ReadSlow(uint8_t Width, uint32_t Address);
  bool ReadConfig(uint8_t Width, uint32_t Address, uint32_t &Value);
  bool IsBridgeAddress(uint32_t Address) const { return EcamBase != 0 && Address - DeviceConfigAddress(1) < 0x1000; }
  uint32_t ReadBridge(uint8_t Width, uint32_t Address);
  void WriteBridge(uint8_t Width, uint32_t Address, uint32_t Value);
  uint16_t ReadSidebandStatus();
  bool SidebandBusy() const;
  void StartMessage(const Access &Entry);
  void CompleteMessage(const Access &Entry);
  void SetField(uint32_t Address, uint32_t Mask, uint32_t Value);
  void SetPadBit(uint32_t Group, uint32_t Pad, GroupRegister Register, bool On);
  void Flag(Rule Broken, std::string Detail, const Access &Entry);     // traced as unexpected
  void Violate(Rule Broken, std::string Detail, const Access &Entry);  // traced as it happened

  std::map<uint32_t, uint32_t> Registers_;
  bool ShownBySoftware_ = false;  // the hide byte made a hidden bridge visible

  // Sideband message registers.
  uint32_t MessageAddress_ = 0;
  uint32_t MessageData_ = 0;
  uint32_t MessageExtAddress_ = 0;
  uint16_t MessageRouting_ = 0;
  uint8_t MessageWritten_ = 0;  // MessageRegister bits since the last start
  bool MessageWellFormed_ = false;
  MessagePhase Phase_ = MessagePhase::BeforeFirst;
  mutable uint64_t BusyReads_ = 0;  // busy reads seen in the current phase
  uint32_t MessageCount_ = 0;

  // The trace, and the poll (run of busy status reads) not yet added to it: Read serves
  // a poll's reads with a compare and a count, so that a wait of 0x0FFFFFFF reads stays
  // fast, and the poll goes into the trace as one entry when it ends.
  mutable Trace Trace_;
  mutable bool BusyRunActive_ = false;
  Access BusyRun_{Direction::Read, 2, 0xFFFFFFFF, 0};
  uint64_t BusyRunStart_ = 0;  // BusyReads_ before the poll
  uint64_t BusyRunLimit_ = 0;  // BusyReads_ at which the busy bit clears
  void StartBusyRun(uint64_t Limit);
  void AbsorbRepeats() const;  // counts the reads served through Answered_, closes it
  void FlushBusyRun() const;
  std::vector<Violation> Violations_;
  uint64_t BrokenAccesses_ = 0;
  size_t LastGroupStart_ = 0;  // the reports of the last access that broke a rule
  size_t LastGroupEnd_ = 0;
  void EndAccess(size_t ReportsBefore);  // folds this access's reports into the last group
  void WriteOnce(uint8_t Width, uint32_t Address, uint32_t Value);

  // Reads the hub has answered in advance, for the host binding alone (the emulator and
  // every other caller go through Read): while Left is nonzero, a 16-bit read of Address
  // gives Value and uses one up. The hub opens it for a busy-bit poll (up to 0x0FFFFFFF
  // reads) and accounts for the used ones when it is next called, so that the binding
  // serves them without a call. Read() stays right without it.
  struct AnsweredReads {
    uint32_t Address = 0xFFFFFFFF;
    uint16_t Value = 0;
    uint64_t Left = 0;
  };
  friend struct SimPlatform::HubFastPath;
  mutable AnsweredReads Answered_;
  mutable uint64_t AnsweredOpened_ = 0;  // Answered_.Left when it was opened
};

// The pad's field of Register as the hub holds it now; 0 when the group lacks the register.
uint32_t PadFieldValue(const HubModel &Hub, uint32_t Group, GroupRegister Register, uint32_t Pad);

}  // namespace Board
