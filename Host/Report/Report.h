// The result of a run, for a person (text lines) or for a script (one JSON document): two
// writers of the report model (ReportModel.h), which hold the same facts. Outside text in
// them is as it is: the text sink and the JSON writer escape it on the way out.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "ExpectationCheck.h"
#include "ReportModel.h"
#include "ReportText.h"
#include "Result.h"
#include "TextLines.h"

namespace Reports {

// Quiet: the summary only (no accesses, store calls or final state).
Common::TextLines TextReport(const ReportModel &Model, bool Quiet);
std::string JsonReport(const ReportModel &Model, bool Quiet);

// The document --json writes for input refused before any image runs: the keys of a
// report, with no board, store, images or final state, and the error with its status.
std::string JsonErrorReport(const Common::Error &Error, int ExitStatus);

// One checked expectation: what, met, and expected and found as integers where the
// expectation is a number (a string otherwise, and found null when the run has none).
nlohmann::ordered_json ExpectationJson(const Simulation::ExpectationResult &Check);

}  // namespace Reports
