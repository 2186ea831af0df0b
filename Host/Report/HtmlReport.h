// boardsim --html: the run as one self-contained page (inline CSS and script, nothing
// fetched), a writer of the report model: the board and its notes and warnings, the
// summary, a map of every pad of the thirteen groups as the run left it, the strap pads,
// each image's outcome, the trace as a filterable table, the store calls and the final
// state.
#pragma once

#include <string>

#include "ReportModel.h"
#include "Result.h"

namespace Reports {

// The model needs the pad map (BuildReportModel with the final hub). The trace filter takes
// its initial values from the page's URL fragment: #image=1&group=6&pad=12&dir=write (each
// optional); the page holds every event, whatever filter the model was built with.
std::string HtmlReport(const ReportModel &Model);

}  // namespace Reports
