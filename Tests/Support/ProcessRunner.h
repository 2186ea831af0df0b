// Runs a program as a user does: a separate process with arguments (no shell), its
// standard output, standard error and exit status captured.
#pragma once

#include <string>
#include <vector>

struct ToolResult {
  int ExitStatus = -1;  // -1: did not exit normally (a signal)
  std::string Out;
  std::string Err;
  long PeakKilobytes = 0;  // the process's largest resident set
};

// WorkingDirectory empty: the test's own. Unprivileged: when the test runs as root, the
// program runs as nobody, for checks of what a user without permission sees.
ToolResult RunProgram(const std::string &Program, const std::vector<std::string> &Arguments,
                      const std::string &WorkingDirectory = "", bool Unprivileged = false);
