// Board files as the tools take them from the command line: read, parsed, and named, with
// a failure turned into the tool's exit status (unreadable, not valid).
#pragma once

#include <string>

#include "BoardFile.h"

namespace Tools {

struct LoadedBoard {
  std::string Name;        // the file's name key, else its file name without extension
  std::string Source;      // the board file, or "built in"
  bool IsDefault = false;  // the built-in board (boardsim's without --board)
  BoardDescription Description;
};

// The board file at Path, or the built-in board when Path is empty. Throws ToolError.
LoadedBoard LoadBoard(const std::string &Path);

}  // namespace Tools
