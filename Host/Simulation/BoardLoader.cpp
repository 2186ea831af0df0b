/*
 * Loads a board from a path, or the built-in one when the path is empty, and gives it a source
 * label and a name. Unreadable or invalid input leaves as a ToolError with an exit code.
 */
#include "BoardLoader.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ExitCodes.h"

namespace Tools {

namespace {

std::string ReadBoardText(const std::string &Path) {
  std::error_code Code;
  // With the error code overload a failed query does not throw; the open below then reports the
  // trouble.
  if (std::filesystem::is_directory(Path, Code)) {
    throw ToolError{ExitUnreadable, "cannot read board file " + Path + ": it is a directory"};
  }
  std::ifstream File(Path, std::ios::binary);
  if (!File) throw ToolError{ExitUnreadable, "cannot read board file " + Path + ": " + std::strerror(errno)};
  std::ostringstream Text;
  Text << File.rdbuf();
  if (File.bad()) throw ToolError{ExitUnreadable, "cannot read board file " + Path + ": read error"};
  return Text.str();
}

}  // namespace

LoadedBoard LoadBoard(const std::string &Path) {
  bool BuiltIn = Path.empty();
  LoadedBoard Board;
  Board.Source = BuiltIn ? "built in" : Path;
  Board.IsDefault = BuiltIn;
  std::string Text = BuiltIn ? DefaultBoardText() : ReadBoardText(Path);
  BoardFileError Error;
  if (!ParseBoardFile(Text, Board.Source, Board.Description, Error)) {
    std::string Where = BuiltIn ? "the built-in board" : "board file " + Path;
    if (Error.Line != 0) Where += ", line " + std::to_string(Error.Line);
    // A fault in the built-in text counts as an internal error, not a bad board file.
    throw ToolError{BuiltIn ? ExitInternal : ExitBadBoardFile, Where + ": " + Error.Message};
  }
  // Without a name, "boards/lab.toml" becomes "lab".
  Board.Name = Board.Description.Name.empty() ? std::filesystem::path(Path).stem().string() : Board.Description.Name;
  if (Board.Name.empty()) Board.Name = "default";
  return Board;
}

}  // namespace Tools
