#include "Depex.h"

#include <algorithm>

namespace FirmwareFiles {

ByteVector BuildPushDepex(const Guid &Ppi) {
  ByteVector Expression{static_cast<uint8_t>(DepexOpcode::Push)};
  Expression.insert(Expression.end(), Ppi.Bytes.begin(), Ppi.Bytes.end());
  Expression.push_back(static_cast<uint8_t>(DepexOpcode::End));
  return Expression;
}

Result<std::vector<DepexStep>> ParseDepex(ByteSpan Expression) {
  std::vector<DepexStep> Steps;
  size_t Depth = 0;
  for (size_t Offset = 0; Offset < Expression.size();) {
    uint8_t Byte = Expression[Offset];
    std::string Where = " at byte " + std::to_string(Offset);
    DepexStep Step{static_cast<DepexOpcode>(Byte), {}};
    switch (Step.Opcode) {
      case DepexOpcode::Push:
        if (Expression.size() - Offset < 17)
          return Error{ErrorKind::BadVolume, "PUSH" + Where + " lacks its 16-byte GUID"};
        std::copy_n(Expression.begin() + Offset + 1, 16, Step.Ppi.Bytes.begin());
        Offset += 17;
        ++Depth;
        break;
      case DepexOpcode::True:
      case DepexOpcode::False:
        ++Offset;
        ++Depth;
        break;
      case DepexOpcode::Not:
        if (Depth < 1) return Error{ErrorKind::BadVolume, "NOT" + Where + " has no operand"};
        ++Offset;
        break;
      case DepexOpcode::And:
      case DepexOpcode::Or:
        if (Depth < 2)
          return Error{ErrorKind::BadVolume, std::string(Byte == 0x03 ? "AND" : "OR") + Where + " lacks an operand"};
        --Depth;
        ++Offset;
        break;
      case DepexOpcode::End:
        if (Depth != 1) {
          return Error{ErrorKind::BadVolume, "END" + Where + " leaves " + std::to_string(Depth) + " values, not one"};
        }
        if (Offset + 1 != Expression.size()) {
          return Error{ErrorKind::BadVolume,
                       std::to_string(Expression.size() - Offset - 1) + " bytes follow END" + Where};
        }
        Steps.push_back(Step);
        return Steps;
      default: return Error{ErrorKind::BadVolume, "opcode " + Hex(Byte, 2) + Where + " is not a PEI dependency opcode"};
    }
    if (Depth > DepexStackLimit) {
      return Error{ErrorKind::BadVolume,
                   "more than " + std::to_string(DepexStackLimit) + " values on the stack" + Where};
    }
    Steps.push_back(Step);
  }
  return Error{ErrorKind::BadVolume, "the expression has no END"};
}

std::string FormatDepex(const std::vector<DepexStep> &Steps) {
  std::string Text;
  for (const DepexStep &Step : Steps) {
    if (!Text.empty()) Text += ' ';
    switch (Step.Opcode) {
      case DepexOpcode::Push: Text += "PUSH " + FormatGuid(Step.Ppi); break;
      case DepexOpcode::And: Text += "AND"; break;
      case DepexOpcode::Or: Text += "OR"; break;
      case DepexOpcode::Not: Text += "NOT"; break;
      case DepexOpcode::True: Text += "TRUE"; break;
      case DepexOpcode::False: Text += "FALSE"; break;
      case DepexOpcode::End: Text += "END"; break;
    }
  }
  return Text;
}

}  // namespace FirmwareFiles
