// The result of a run, for a person (text) or for a script (one JSON document). Both are
// built whole in memory and hold the same facts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Expectations.h"
#include "Simulation.h"
#include "TraceFilter.h"

namespace Tools {

struct BoardSummary {
  std::string Name;
  std::string Source;  // the board file, or "built in"
  std::string Description;  // the board file's description key
  uint16_t DeviceId = 0;
  uint32_t ConfigBase = 0;
  uint32_t ConfigBaseStep = 0;  // the step of the firmware's base rule that gave it (1-4)
  std::string ConfigBaseRule;   // why that step applied
  bool FlashIgnoresStores = true;
  std::vector<std::string> Warnings;  // the board file's (BoardDescription::Warnings)
};

// "EFI_SUCCESS", "EFI_UNSUPPORTED", ...; "unknown status" for a value UEFI does not name.
std::string StatusName(uint32_t Status);
// The status a name of StatusName stands for.
std::optional<uint32_t> StatusNamed(const std::string &Name);

// "server", "low-power" or "not recognised", from the hub's device identifier. The
// simulator's own list of the identifiers of each family, kept apart from the
// firmware's classifier on purpose: the report states what the board is, not what the
// firmware takes it for.
std::string HubFamilyName(uint16_t DeviceId);

// One event of a trace as a report line: an access with the register it reaches and what
// it changed or read, or a store call with its result.
std::string EventLine(const Event &Entry);

// The identifiers of each family as HubFamilyName knows them, for messages:
// "server 0xA1C0-0xA1CF, 0xA240-0xA24F; low-power 0x9D40-0x9D43, 0x9D46, 0x9D48".
std::string KnownFamiliesText();

// Quiet: the summary only (no accesses or store calls). Expectations: the check of the
// board's [expect] table, or nullptr when it was not checked.
// Filter: the events shown (the summary and counts cover all of them).
std::string TextReport(const BoardSummary &Board, const SimulationRecord &Record, bool Quiet,
                       const std::vector<ExpectationResult> *Expectations = nullptr, const TraceFilter &Filter = {});
std::string JsonReport(const BoardSummary &Board, const SimulationRecord &Record, bool Quiet,
                       const std::vector<ExpectationResult> *Expectations = nullptr, const TraceFilter &Filter = {});

// The document --json writes for input refused before any image runs: the keys of a
// report, with no board, store, images or final state, and the error.
std::string JsonErrorReport(const ToolError &Error);

// One checked expectation: what, met, and expected and found as integers where the
// expectation is a number (a string otherwise, and found null when the run has none).
nlohmann::ordered_json ExpectationJson(const ExpectationResult &Check);

}  // namespace Tools
