// The TE header's field offsets: the 40 bytes a TE puts in place of a PE32's headers up to
// its section table.
#pragma once

#include <cstdint>

namespace FirmwareFiles {

constexpr uint32_t TeMachine = 0x02;
constexpr uint32_t TeSectionCount = 0x04;  // one byte
constexpr uint32_t TeSubsystem = 0x05;     // one byte
constexpr uint32_t TeStrippedSize = 0x06;
constexpr uint32_t TeEntryPoint = 0x08;
constexpr uint32_t TeBaseOfCode = 0x0C;
constexpr uint32_t TeImageBase = 0x10;  // eight bytes
constexpr uint32_t TeRelocDirectory = 0x18;
constexpr uint32_t TeDebugDirectory = 0x20;

}  // namespace FirmwareFiles
