// The exit statuses of the host tools: one table for boardsim, budget-report and fwpack, one
// status per kind of failure, so that scripts can tell them apart. This is the one place an
// error's kind becomes a number. Every tool's --help renders the table.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Result.h"

namespace Tools {

constexpr int ExitSuccess = 0;

struct ExitCodeRow {
  int Status;
  std::optional<Common::ErrorKind> Kind;  // empty for success
  const char *Meaning;
};

// Every status, in order, with the kind that gives it and what it means.
const std::vector<ExitCodeRow> &ExitCodeTable();
std::string ExitCodeTableText();  // one line per status, for --help

// The status an error of this kind ends a tool's run with.
int ExitStatus(Common::ErrorKind Kind);
// The same for a run that may have ended without an error: success then.
int RunExitStatus(const std::optional<Common::ErrorKind> &Ended);

}  // namespace Tools
