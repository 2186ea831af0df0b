// Boots QEMU's q35 machine (with SMM, its secure flash) on a firmware code image, with
// no display and no network, and records what the firmware writes to the debug console
// (I/O port 0x402) and to the serial port.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace Ovmf {

// Guest physical memory to save before QEMU is stopped.
struct MemoryRange {
  uint64_t Address = 0;
  uint64_t Size = 0;
};

struct BootResult {
  bool MarkerSeen = false;  // the serial output reached the marker within the limit
  std::string Console;      // debug console, I/O port 0x402
  std::string Serial;
  std::string Memory;  // the saved range, once the marker was seen
  std::string Error;   // QEMU could not be started or stopped early
  double Seconds = 0;
};

// Where the marker a boot waits for is written.
enum class MarkerOn { Serial, DebugConsole };

// Runs QEMU in Directory, which holds the code image as code.fd and gets a fresh copy of
// the variable store and the logs; QEMU sees only these fixed names. Once Marker appears
// on the serial port (or the debug console), Save is read out through QEMU's monitor;
// then, or after Limit, QEMU is stopped by its process id.
BootResult BootInQemu(const std::filesystem::path &Directory, const std::filesystem::path &VariableStore,
                      const std::string &Marker, std::chrono::seconds Limit, MemoryRange Save,
                      MarkerOn Where = MarkerOn::Serial);

}  // namespace Ovmf
