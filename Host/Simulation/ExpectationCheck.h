// The check of a finished run against its board's [expect] table, and its lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Expectations.h"
#include "HubModel.h"
#include "Simulation.h"
#include "TextLines.h"

namespace Simulation {

struct ExpectationResult {
  bool Met = false;
  std::string What;  // "board id", "exit status", "StrapReader.efi outcome", a register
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
std::vector<ExpectationResult> CheckExpectations(const BoardFiles::Expectations &Expect, const SimulationRecord &Record,
                                                 int ExitStatus, const Board::HubModel &Hub, bool FlashData);

// "board id: expected 0x25, found 0x24"; for a met one "board id 0x25".
std::string ExpectationLine(const ExpectationResult &Result);

// The lines after the report: each expectation met or not, then the count.
Common::TextLines ExpectationsText(const std::vector<ExpectationResult> &Results);

}  // namespace Simulation
