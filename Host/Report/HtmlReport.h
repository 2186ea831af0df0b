// boardsim --html: the run as one self-contained page (inline CSS and script, nothing
// fetched): the summary, a map of every pad of the thirteen groups as the run left them,
// the strap pads, the trace as a filterable table and the store calls.
#pragma once

#include <string>
#include <vector>

#include "ExpectationCheck.h"
#include "HubModel.h"
#include "Report.h"
#include "Result.h"
#include "Simulation.h"

namespace Reports {

// Final is the hub as the last image left it. The trace filter takes its initial values
// from the page's URL fragment: #image=1&group=6&pad=12&dir=write (each optional).
std::string HtmlReport(const Simulation::BoardSummary &Board, const Simulation::SimulationRecord &Record, const Board::HubModel &Final,
                       const std::vector<Simulation::ExpectationResult> *Expectations);

}  // namespace Reports
