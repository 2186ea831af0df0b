// What a board file says its run must end as (its [expect] table), and the check of a
// finished run against it: the board identifier, the exit status, each image's outcome
// and entry status, registers' values at the end and registers that must not be written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "HubModel.h"
#include "Simulation.h"

namespace Tools {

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
  std::string Name;                    // the image's file name or module name, ".efi" optional
  std::optional<Emulator::Outcome> Outcome;
  std::optional<uint32_t> Status;      // the entry's status (only for a completed entry)
  TrafficTotals Flash;                 // with the image's data in flash (stores dropped)
  TrafficTotals Writable;              // with writable data (--writable-data)
};

struct RegisterExpectation {
  uint32_t Address = 0;  // a GPIO register dword of the hub
  uint32_t Value = 0;
  uint32_t Mask = 0xFFFFFFFF;  // only these bits are compared
};

struct Expectations {
  bool Present = false;           // the board file has an [expect] table
  std::optional<uint8_t> BoardId;  // token 0x7D at the end
  int ExitStatus = 0;             // the run's exit status (0 unless the table says)
  std::vector<ImageExpectation> Images;
  std::vector<RegisterExpectation> Registers;
  std::vector<uint32_t> Unwritten;  // dwords no image may write, in part or whole
};

struct ExpectationResult {
  bool Met = false;
  std::string What;   // "board id", "exit status", "StrapReader.efi outcome", a register
  std::string Expected;
  std::string Found;
  // The same as numbers, where the expectation is a number (board id, exit status, entry
  // status, register values, totals); Found is empty when the run has no such figure.
  std::optional<uint64_t> ExpectedNumber;
  std::optional<uint64_t> FoundNumber;
};

// Every expectation in the order the table gives them (board id, exit status, images,
// registers, unwritten registers). ExitStatus is what the run's own status is; Hub is the
// board as the run left it; FlashData: the run dropped stores into the images, so each
// image's Flash totals apply (else its Writable ones).
std::vector<ExpectationResult> CheckExpectations(const Expectations &Expect, const SimulationRecord &Record,
                                                 int ExitStatus, const Board::HubModel &Hub, bool FlashData);

// The board's expectation for the image or module Name (".efi" optional) that states the
// totals of the given data mode, or nullptr.
const ImageExpectation *ImageTotals(const Expectations &Expect, const std::string &Name, bool FlashData);

// The lines a board adds to state an image's totals, under [expect.image."Name"]:
// accesses, device-id-reads and store-calls for data in flash, and writable-data = {...}.
std::string TotalsLines(const std::string &Name, const TrafficTotals &Flash, const TrafficTotals &Writable);

bool AllMet(const std::vector<ExpectationResult> &Results);

// "board id: expected 0x25, found 0x24"; for a met one "board id 0x25".
std::string ExpectationLine(const ExpectationResult &Result);

// The lines after the report: each expectation met or not, then the count.
std::string ExpectationsText(const std::vector<ExpectationResult> &Results);

}  // namespace Tools
