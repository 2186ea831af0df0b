// Boots QEMU's q35 machine (with SMM, its secure flash) on a firmware code image, with
// no display and no network, and records what the firmware writes to the debug console
// (I/O port 0x402) and to the serial port.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace Ovmf {

struct BootResult {
  bool MarkerSeen = false;  // the serial output reached the marker within the limit
  std::string Console;      // debug console, I/O port 0x402
  std::string Serial;
  std::string Error;        // QEMU could not be started or stopped early
  double Seconds = 0;
};

// Runs QEMU in Directory, which holds the code image as code.fd and gets a fresh copy of
// the variable store and the logs; QEMU sees only these fixed names. Stopped, by its
// process id, once Marker appears on the serial port or after Limit.
BootResult BootInQemu(const std::filesystem::path &Directory, const std::filesystem::path &VariableStore,
                      const std::string &Marker, std::chrono::seconds Limit);

}  // namespace Ovmf
