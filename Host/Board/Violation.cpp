/*
 * Builds the text of a violation in layers: the rule alone gives a fixed phrase, the summary adds
 * the detail in brackets, and the full description adds the access and the repeat count. Each
 * layer calls the one below, so a changed phrase shows in all of them.
 */
#include "Violation.h"

namespace Board {

const char *Describe(Rule Broken) {
  switch (Broken) {
    case Rule::UnmodelledAddress: return "access to an address the hub does not model";
    case Rule::UnmodelledBridgeRegister: return "access to a sideband bridge register the hub does not model";
    case Rule::HiddenBridgeAccessed: return "sideband bridge accessed while it is hidden";
    case Rule::HideByteValue: return "the hide byte takes 0 or 1";
    case Rule::HideByteOfVisibleBridge:
      return "hide byte written while the bridge is visible and was not shown by software";
    case Rule::BridgeLeftVisible: return "the sideband bridge was found hidden, shown, and left visible";
    case Rule::MessageRegisterWhileBusy: return "sideband message register written while the bridge is busy";
    case Rule::MalformedMessage:
      return "sideband message started without command 0x13, routing 0xF000 and all message registers written";
    case Rule::MessageToOtherRegister: return "sideband message to a register that is not a lock register";
    case Rule::LockBitCleared: return "sideband message would clear a set lock bit";
    case Rule::LockRegisterThroughWindow: return "lock register written through the port window";
    case Rule::ReadOnlyRegisterWritten: return "register the system only ever reads written";
    case Rule::ProtectedPadWritten: return "pad owned by another agent or locked changed";
  }
  // Reached only by a value outside the enumerators, as every one has its case above; a new rule
  // needs its own phrase there.
  return "?";
}

std::string Summary(const Violation &Broken) {
  std::string Text = Describe(Broken.Broken);
  if (!Broken.Detail.empty()) Text += " (" + Broken.Detail + ")";
  return Text;
}

std::string Describe(const Violation &Broken) {
  std::string Text = Summary(Broken);
  if (Broken.Entry) Text += ": " + Describe(*Broken.Entry);
  // A single report carries no count; three identical ones end in " (x3)".
  if (Broken.Repeat != 1) Text += " (x" + std::to_string(Broken.Repeat) + ")";
  return Text;
}

bool SameReport(const Violation &A, const Violation &B) {
  // The defaulted operator== would compare Repeat too, and a report already folded would no longer
  // match its next repetition.
  return A.Broken == B.Broken && A.Detail == B.Detail && A.Entry == B.Entry;
}

}  // namespace Board
