// The exit statuses of the host tools: one table for boardsim, budget-report and fwpack, one
// code per kind of failure, so that scripts can tell them apart. Every tool's --help renders it.
#pragma once

#include <string>
#include <vector>

#include "ToolError.h"

namespace Tools {

struct ExitCodeRow {
  Common::ExitCode Code;
  const char *Meaning;
};

// Every code, in order, with what it means.
const std::vector<ExitCodeRow> &ExitCodeTable();
std::string ExitCodeTableText();  // one line per code, for --help

}  // namespace Tools
