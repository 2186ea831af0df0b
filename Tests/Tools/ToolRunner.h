// Runs a host tool as a user does: a separate process with arguments, its standard
// output, standard error and exit status captured.
#pragma once

#include <string>
#include <vector>

#include "ProcessRunner.h"

ToolResult RunTool(const std::string &Path, const std::vector<std::string> &Arguments);
// The same as nobody when the test runs as root (see RunProgram).
ToolResult RunToolUnprivileged(const std::string &Path, const std::vector<std::string> &Arguments);
std::string BudgetReportPath();
ToolResult RunBoardsim(const std::vector<std::string> &Arguments);
ToolResult RunBudgetReport(const std::vector<std::string> &Arguments);

// Paths of the built tool, images and example boards.
std::string PadArmPath();
std::string StrapReaderPath();
std::string BoardPath(const std::string &FileName);       // boards/<FileName>
std::string SourcePath(const std::string &RelativePath);  // a file of the source tree

// A scratch directory for files a test writes (board files, patched images); removed at
// the end of the test binary.
std::string ScratchFile(const std::string &FileName, const std::string &Content);
std::string ScratchDirectory();
std::string ReadBytes(const std::string &Path);
