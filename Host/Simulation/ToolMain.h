// What every host tool's main does around its own work: parse the command line (--help
// prints the help, the shared exit-status table at its end, and exits 0; a bad command
// line gives one line and ExitUsage), run the tool, and turn a ToolError or any other
// failure into one line on standard error and its exit status.
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

#include "ExitCodes.h"

namespace Tools {

// Name prefixes every error line ("boardsim: ..."). Body runs once the command line is
// parsed; its result is the exit status.
int RunTool(const char *Name, CLI::App &App, int Argc, char **Argv, const std::function<int()> &Body);

// Writes a finished report to standard output; ToolError (internal) when that fails.
void WriteReport(const std::string &Text);

}  // namespace Tools
