// What a board file says its run must end as (its [expect] table): the board identifier,
// the exit status, each image's outcome and entry status, registers' values at the end
// and registers that must not be written. ExpectationCheck.h checks a run against it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Emulator.h"

namespace BoardFiles {

// What one dispatch of an image costs the hardware: its physical accesses (repeats
// counted), the reads of the hub's device identifier among them, and its store calls
// (LocatePpi included). A board states them as literal facts of its hardware.
struct TrafficTotals {
  std::optional<uint64_t> Accesses;
  std::optional<uint64_t> DeviceIdReads;
  std::optional<uint64_t> StoreCalls;
  bool Complete() const { return Accesses && DeviceIdReads && StoreCalls; }
  bool Any() const { return Accesses || DeviceIdReads || StoreCalls; }
};

struct ImageExpectation {
  std::string Name;  // the image's file name or module name, ".efi" optional
  std::optional<Emulator::Outcome> Outcome;
  std::optional<uint32_t> Status;  // the entry's status (only for a completed entry)
  TrafficTotals Flash;             // with the image's data in flash (stores dropped)
  TrafficTotals Writable;          // with writable data (--writable-data)
};

struct RegisterExpectation {
  uint32_t Address = 0;  // a GPIO register dword of the hub
  uint32_t Value = 0;
  uint32_t Mask = 0xFFFFFFFF;  // only these bits are compared
};

struct Expectations {
  bool Present = false;            // the board file has an [expect] table
  std::optional<uint8_t> BoardId;  // token 0x7D at the end
  int ExitStatus = 0;              // the run's exit status (0 unless the table says)
  std::vector<ImageExpectation> Images;
  std::vector<RegisterExpectation> Registers;
  std::vector<uint32_t> Unwritten;  // dwords no image may write, in part or whole
};

// The board's expectation for the image or module Name (".efi" optional) that states the
// totals of the given data mode, or nullptr.
const ImageExpectation *ImageTotals(const Expectations &Expect, const std::string &Name, bool FlashData);

// The name under which lines for the board's [expect.image] state the image or module Name:
// the one the board already uses for it, else its file name ("PadArm.efi"), the form the
// example boards use.
std::string ExpectImageName(const Expectations &Expect, const std::string &Name);

// The TOML lines a board adds to state an image's totals, under [expect.image."Name"] (the
// name in TOML's quoting):
// accesses, device-id-reads and store-calls for data in flash, and writable-data = {...}.
std::string TotalsLines(const std::string &Name, const TrafficTotals &Flash, const TrafficTotals &Writable);

}  // namespace BoardFiles
