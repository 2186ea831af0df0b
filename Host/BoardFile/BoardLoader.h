// Board files as the tools take them from the command line: read, parsed, and named, with
// a failure given its kind (unreadable, not valid).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BoardFile.h"
#include "Result.h"

namespace BoardFiles {

struct LoadedBoard {
  std::string Name;        // the file's name key, else its file name without extension
  std::string Source;      // the board file, or "built in"
  bool IsDefault = false;  // the built-in board (boardsim's without --board)
  BoardDescription Description;
  std::string Refused;  // LoadBoardDirectory: why this entry could not be read or is no board file, else empty
  Common::ErrorKind RefusedKind = Common::ErrorKind::Unreadable;  // with Refused: unreadable, or a bad board file
};

// The board file at Path, or the built-in board when Path is empty; or the error.
Common::Result<LoadedBoard> LoadBoard(const std::string &Path);

// Every entry of Directory whose name ends in ".toml", in name order, whatever it is: a
// FIFO, a folder, a dangling or looping link or one into a folder that cannot be read is a
// board file too, refused with its reason when it is read, never skipped. An error
// (unreadable) when the folder itself cannot be listed. Both tools list folders so.
Common::Result<std::vector<std::string>> BoardFilesIn(const std::string &Directory);

// The built-in board, then every board file of Directory (BoardFilesIn; none when it is
// empty). A file whose text is the built-in board's is the default board itself and is
// listed once, under its file. An entry that cannot be read is listed with Refused set
// (and nothing else); a file that is not a valid board file is the error.
Common::Result<std::vector<LoadedBoard>> LoadBoardDirectory(const std::string &Directory);

// Where the board file puts the image with this file name ([flash.addresses], the name
// with or without ".efi"), if it does.
std::optional<uint32_t> BoardFlashAddress(const BoardDescription &Board, const std::string &ImageName);

}  // namespace BoardFiles
