// What every host tool's main does around its own work: parse the command line (--help
// prints the help, the shared exit-status table at its end, and exits 0; a bad command
// line gives one line and the usage status), run the tool, and turn the error it ends
// with, or any other failure, into one line on standard error and its exit status.
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "ExitCodes.h"
#include "JsonDocument.h"
#include "Result.h"
#include "TextLines.h"

namespace Tools {

// Name prefixes every error line ("boardsim: ..."). Body runs once the command line is
// parsed. An error it ends with gives its status and its line (none when the message is
// empty: the report says it all); when JsonErrors points to true and no report was
// written yet, the JSON error document too, so that a script reading --json always gets
// a document: ErrorDocument's (the tool's document with no facts and the error and its
// status), by default boardsim's (Reports::JsonErrorReport).
using ErrorDocumentWriter = std::string (*)(const Common::Error &Error, int ExitStatus);
int RunTool(const char *Name, CLI::App &App, int Argc, char **Argv, const std::function<Common::Status()> &Body,
            const bool *JsonErrors = nullptr, ErrorDocumentWriter ErrorDocument = nullptr);

// The one way out of the tools. Everything they write passes through here and is escaped
// here, once: the code that builds a report puts outside text into it as it is.

// Writes a text report to standard output, each line escaped whole (Common::RenderLines);
// an internal error when that fails.
Common::Status WriteReport(const Common::TextLines &Lines);

// Writes a document to standard output: a JSON document (Reports::JsonDocument, which
// escaped its strings) or the board file --print-board prints (whose strings are quoted
// in TOML). Its own line feeds and backslashes stay (Common::EscapeForOutput).
Common::Status WriteDocument(const std::string &Text);

// One error line on standard error: "NAME: MESSAGE", the message escaped whole.
void WriteErrorLine(const std::string &Name, const std::string &Message);

}  // namespace Tools
