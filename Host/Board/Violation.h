// A hardware rule that software broke, as the hub model saw it: which rule, what exactly
// (the register, pad or message), and the access that broke it. Tools and tests read the
// fields; Describe gives the one line for people.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Access.h"

namespace Board {

enum class Rule : uint8_t {
  UnmodelledAddress,          // an address or width the hub does not model
  UnmodelledBridgeRegister,   // a sideband bridge register the hub does not model
  HiddenBridgeAccessed,       // a bridge register other than the vendor identifier, while hidden
  HideByteValue,              // the hide byte takes 0 or 1
  HideByteOfVisibleBridge,    // a bridge found visible is left alone
  BridgeLeftVisible,          // a bridge found hidden, shown and not hidden again
  MessageRegisterWhileBusy,   // a message register written while a message is in flight
  MalformedMessage,           // a message started without command 0x13, routing 0xF000 and every register
  MessageToOtherRegister,     // a message to a register that is not a lock register
  LockBitCleared,             // a message that would clear a set lock bit
  LockRegisterThroughWindow,  // a lock register written through the port window
  ReadOnlyRegisterWritten,    // a register the system only reads, written
  ProtectedPadWritten,        // a pad owned by another agent, or locked, changed
};

// "lock register written through the port window", ...
const char *Describe(Rule Broken);

struct Violation {
  Rule Broken;
  std::string Detail;           // what exactly; may be empty
  std::optional<Access> Entry;  // the access that broke it; none for a rule about the end state
  uint64_t Repeat = 1;          // identical reports in a row, folded into one (see HubModel)

  bool operator==(const Violation &Other) const = default;
};

// The same rule broken the same way by the same access; Repeat aside.
bool SameReport(const Violation &A, const Violation &B);

// The rule and its detail, without the access: "lock register written through the port
// window (configuration lock of group 6)".
std::string Summary(const Violation &Broken);
// The summary and the access: "...: W32 0xFD110064 = 0x00001000", and "(x3)" for a
// report repeated three times.
std::string Describe(const Violation &Broken);

}  // namespace Board
