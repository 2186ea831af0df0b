// What every host tool's main does around its own work: parse the command line (--help
// prints the help, the shared exit-status table at its end, and exits 0; a bad command
// line gives one line and ExitUsage), run the tool, and turn a ToolError or any other
// failure into one line on standard error and its exit status.
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "ExitCodes.h"

namespace Tools {

// Name prefixes every error line ("boardsim: ..."). Body runs once the command line is
// parsed; its result is the exit status.
int RunTool(const char *Name, CLI::App &App, int Argc, char **Argv, const std::function<int()> &Body);

// The one way out of the tools. Everything they write passes through here and is made
// safe on its way (Common::EscapeForOutput), whatever the code that built it did.

// Writes a finished report to standard output; ToolError (internal) when that fails.
void WriteReport(const std::string &Text);

// One error line on standard error: "NAME: MESSAGE", the message escaped whole.
void WriteErrorLine(const std::string &Name, const std::string &Message);

// A JSON document as its text, every string in it (keys too) escaped first, in place: outside text
// that is not UTF-8 cannot make the writer fail, nor a control byte reach a terminal.
std::string JsonDocument(nlohmann::ordered_json &&Document);

}  // namespace Tools
