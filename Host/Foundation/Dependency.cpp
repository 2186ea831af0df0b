#include "Dependency.h"

namespace Foundation {

using FirmwareFiles::DepexOpcode;
using FirmwareFiles::DepexStep;
using FirmwareFiles::Guid;

bool EvaluateDepex(const std::vector<DepexStep> &Steps, const std::function<bool(const Guid &)> &IsInstalled) {
  std::vector<bool> Stack;
  for (const DepexStep &Step : Steps) {
    switch (Step.Opcode) {
      case DepexOpcode::Push: Stack.push_back(IsInstalled(Step.Ppi)); break;
      case DepexOpcode::True: Stack.push_back(true); break;
      case DepexOpcode::False: Stack.push_back(false); break;
      case DepexOpcode::Not: Stack.back() = !Stack.back(); break;
      case DepexOpcode::And:
      case DepexOpcode::Or: {
        bool Right = Stack.back();
        Stack.pop_back();
        Stack.back() = Step.Opcode == DepexOpcode::And ? (Stack.back() && Right) : (Stack.back() || Right);
        break;
      }
      case DepexOpcode::End: return Stack.back();
    }
  }
  return false;  // unreachable for a parsed expression, which ends in END
}

}  // namespace Foundation
