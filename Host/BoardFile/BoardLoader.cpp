/*
 * Turns a path or a directory into LoadedBoard records, or throws Common::ToolError with an exit
 * status when it cannot. LoadBoard picks the text, from DefaultBoardText or from disk, and hands
 * it with the path to ParseBoard, where an empty path marks the built-in board from then on.
 * LoadBoardDirectory starts with that board, lists the folder through BoardFilesIn and reads each
 * file itself, so that a read failure becomes a list entry while a parse failure ends the load.
 */
#include "BoardLoader.h"

#include <algorithm>
#include <filesystem>

#include "ToolError.h"
#include "ModuleName.h"
#include "ReadFile.h"

namespace BoardFiles {

namespace {

constexpr const char *BuiltInSource = "built in";

std::string ReadBoardText(const std::string &Path) {
  std::string Text, Error;
  if (!Common::ReadTextFile(Path, Common::BoardFileLimit, Text, Error)) {
    throw Common::ToolError{Common::ExitUnreadable, "cannot read board file " + Path + ": " + Error};
  }
  return Text;
}

// A fault in the built-in board is the tool's own.
LoadedBoard ParseBoard(const std::string &Text, const std::string &Path) {
  bool BuiltIn = Path.empty();
  LoadedBoard Board;
  Board.Source = BuiltIn ? BuiltInSource : Path;
  Board.IsDefault = BuiltIn;
  BoardFileError Error;
  if (!ParseBoardFile(Text, Board.Source, Board.Description, Error)) {
    std::string Where = BuiltIn ? "the built-in board" : "board file " + Path;
    if (Error.Line != 0) Where += ", line " + std::to_string(Error.Line);
    throw Common::ToolError{BuiltIn ? Common::ExitInternal : Common::ExitBadBoardFile, Where + ": " + Error.Message};
  }
  // The stem of "boards/alpha.toml" is "alpha"; the built-in board's empty path has an empty stem
  // and falls through to "default".
  Board.Name = Board.Description.Name.empty() ? std::filesystem::path(Path).stem().string() : Board.Description.Name;
  if (Board.Name.empty()) Board.Name = "default";
  return Board;
}

}  // namespace

LoadedBoard LoadBoard(const std::string &Path) {
  return ParseBoard(Path.empty() ? DefaultBoardText() : ReadBoardText(Path), Path);
}

std::vector<LoadedBoard> LoadBoardDirectory(const std::string &Directory) {
  std::vector<LoadedBoard> Boards = {LoadBoard("")};
  if (Directory.empty()) return Boards;

  std::error_code Code;
  if (!std::filesystem::is_directory(Directory, Code)) {
    throw Common::ToolError{Common::ExitUnreadable,
                    "cannot read board directory " + Directory + ": " + (Code ? Code.message() : "not a directory")};
  }
  std::vector<std::string> Files = BoardFilesIn(Directory);
  for (const std::string &File : Files) {
    std::string Text;
    // The try covers the read alone. ParseBoard runs outside it, so its ToolError leaves this
    // function and the boards gathered so far are dropped.
    try {
      Text = ReadBoardText(File);
    } catch (const Common::ToolError &Error) {
      LoadedBoard Unread;
      Unread.Name = std::filesystem::path(File).stem().string();
      Unread.Source = File;
      Unread.Refused = Error.Message;
      Boards.push_back(std::move(Unread));
      continue;
    }
    // The whole text is compared, so a copy that differs by one space is listed as a board of its
    // own. front() is the built-in board put in first; when two files match, the later in name
    // order gives Source.
    if (Text == DefaultBoardText()) {
      Boards.front().Source = File;  // the default board, read from its file
      continue;
    }
    Boards.push_back(ParseBoard(Text, File));
  }
  return Boards;
}

std::vector<std::string> BoardFilesIn(const std::string &Directory) {
  // The iteration reports its errors through Code rather than throwing them; only the
  // entry's name is looked at here, so that no odd entry can end the listing.
  std::error_code Code;
  std::vector<std::string> Files;
  std::filesystem::directory_iterator Items(Directory, Code);
  for (; !Code && Items != std::filesystem::directory_iterator(); Items.increment(Code)) {
    if (Items->path().extension() == ".toml") Files.push_back(Items->path().string());
  }
  // The loop stops on an error as well as at the end, so a listing cut short is thrown away here
  // and not returned as if it were whole.
  if (Code) throw Common::ToolError{Common::ExitUnreadable, "cannot read board directory " + Directory + ": " + Code.message()};
  // directory_iterator promises no order; sorting makes the result repeatable.
  std::sort(Files.begin(), Files.end());
  return Files;
}

std::optional<uint32_t> BoardFlashAddress(const BoardDescription &Board, const std::string &ImageName) {
  std::optional<uint32_t> Found;
  for (const auto &[Name, Address] : Board.Flash.Addresses) {
    // The search goes on after a match, so if both spellings of a module are present, the last one
    // visited wins.
    if (SameModule(Name, ImageName)) Found = Address;
  }
  return Found;
}

}  // namespace BoardFiles
