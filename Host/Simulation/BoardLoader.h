// Board files as the tools take them from the command line: read, parsed, and named, with
// a failure turned into the tool's exit status (unreadable, not valid).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// The built-in board, then every *.toml file of Directory (none when it is empty) in name
// order. A file whose text is the built-in board's is the default board itself and is
// listed once, under its file. Throws ToolError.
std::vector<LoadedBoard> LoadBoardDirectory(const std::string &Directory);

// Where the board file puts the image with this file name ([flash.addresses], the name
// with or without ".efi"), if it does.
std::optional<uint32_t> BoardFlashAddress(const BoardDescription &Board, const std::string &ImageName);

}  // namespace Tools
