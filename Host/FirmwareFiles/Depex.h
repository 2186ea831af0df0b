// PEI dependency expressions: postfix opcodes over "is this PPI installed", built, read
// and printed here; the Foundation evaluates them (Foundation/Dependency.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Guid.h"
#include "Result.h"

namespace FirmwareFiles {

enum class DepexOpcode : uint8_t {
  Push = 0x02,  // followed by a 16-byte PPI GUID
  And = 0x03,
  Or = 0x04,
  Not = 0x05,
  True = 0x06,
  False = 0x07,
  End = 0x08,
};

struct DepexStep {
  DepexOpcode Opcode;
  Guid Ppi;  // for Push
};

// The Foundation's evaluation stack.
constexpr size_t DepexStackLimit = 64;

// PUSH Ppi, END: the expression of a module that needs that PPI (18 bytes).
ByteVector BuildPushDepex(const Guid &Ppi);

// The steps up to and including END. Refused: an unknown opcode (BEFORE, AFTER and SOR
// among them: PEI does not use them), a truncated PUSH, bytes after END, no END, an
// operator without its operands, a stack deeper than the Foundation's, or anything but one
// value left at END.
Result<std::vector<DepexStep>> ParseDepex(ByteSpan Expression);

// "PUSH 06E81C58-4AD7-44BC-8390-F10265F72480 END", as readers print it.
std::string FormatDepex(const std::vector<DepexStep> &Steps);

}  // namespace FirmwareFiles
