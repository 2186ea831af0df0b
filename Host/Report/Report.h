// The result of a run, for a person (text lines) or for a script (one JSON document). Both
// are built whole in memory and hold the same facts, outside text in them as it is: the
// tools' writers escape it on the way out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BoardSummary.h"
#include "ExpectationCheck.h"
#include "StatusNames.h"
#include "HubFamilies.h"
#include "TextLines.h"
#include "Simulation.h"
#include "TraceFilter.h"

namespace Reports {

// The store token numbers an image calls with: "board id 0x7D, PCIe base 0x05, segment
// table 0x06", and whether they are its record's or the built-in ones.
std::string StoreNumbersText(const Board::TokenNumbers &Numbers, bool FromRecord);
nlohmann::ordered_json StoreNumbersJson(const Board::TokenNumbers &Numbers, bool FromRecord);

// "board id (token 0x7D)" when every image of the record calls the board identifier by
// the same number (the built-in one without images), else "board id".
std::string BoardIdLabel(const Simulation::SimulationRecord &Record);

// One event of a trace as a report line (a piece of one, as it is): an access with the
// register it reaches and what it changed or read, or a store call with its result.
std::string EventLine(const Simulation::Event &Entry);

// Quiet: the summary only (no accesses or store calls). Expectations: the check of the
// board's [expect] table, or nullptr when it was not checked.
// Filter: the events shown (the summary and counts cover all of them).
Common::TextLines TextReport(const Simulation::BoardSummary &Board, const Simulation::SimulationRecord &Record, bool Quiet,
                             const std::vector<Simulation::ExpectationResult> *Expectations = nullptr,
                             const TraceFilter &Filter = {});
// ErrorStatus: the exit status the run's error (Record.Error) gives, which the document
// states beside it.
std::string JsonReport(const Simulation::BoardSummary &Board, const Simulation::SimulationRecord &Record, bool Quiet,
                       int ErrorStatus, const std::vector<Simulation::ExpectationResult> *Expectations = nullptr,
                       const TraceFilter &Filter = {});

// The document --json writes for input refused before any image runs: the keys of a
// report, with no board, store, images or final state, and the error with its status.
std::string JsonErrorReport(const Common::Error &Error, int ExitStatus);

// One checked expectation: what, met, and expected and found as integers where the
// expectation is a number (a string otherwise, and found null when the run has none).
nlohmann::ordered_json ExpectationJson(const Simulation::ExpectationResult &Check);

}  // namespace Reports
