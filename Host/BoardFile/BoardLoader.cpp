/*
 * Turns a path, a folder or the built-in text into LoadedBoard records. LoadBoard and
 * LoadBoardDirectory both get file text from ReadBoardText and records from ParseBoard, so
 * messages and naming agree; an empty path stands for the built-in board. A single load returns
 * its error, while a folder load stores a file's error in that file's own entry and goes on.
 * BoardFlashAddress works apart from these, on a board already parsed.
 */
#include "BoardLoader.h"

#include <algorithm>
#include <filesystem>

#include "ModuleName.h"
#include "ReadFile.h"

namespace BoardFiles {

namespace {

constexpr const char *BuiltInSource = "built in";

Common::Result<std::string> ReadBoardText(const std::string &Path) {
  Common::Result<std::string> Text = Common::ReadTextFile(Path, Common::BoardFileLimit);
  if (!Text)
    return Common::Error{Common::ErrorKind::Unreadable, "cannot read board file " + Path + ": " + Text.Error.Message};
  return Text;
}

// A fault in the built-in board is the tool's own.
Common::Result<LoadedBoard> ParseBoard(const std::string &Text, const std::string &Path) {
  bool BuiltIn = Path.empty();
  LoadedBoard Board;
  Board.Source = BuiltIn ? BuiltInSource : Path;
  Board.IsDefault = BuiltIn;
  Common::Result<BoardDescription> Parsed = ParseBoardFile(Text, BuiltIn ? "the built-in board" : "board file " + Path);
  if (!Parsed) return Common::Error{BuiltIn ? Common::ErrorKind::Internal : Parsed.Error.Kind, Parsed.Error.Message};
  Board.Description = std::move(*Parsed);
  // Without a name key, "boards/x.toml" is called "x". The built-in board's empty path has an
  // empty stem, so it ends as "default" below.
  Board.Name = Board.Description.Name.empty() ? std::filesystem::path(Path).stem().string() : Board.Description.Name;
  if (Board.Name.empty()) Board.Name = "default";
  return Board;
}

}  // namespace

Common::Result<LoadedBoard> LoadBoard(const std::string &Path) {
  if (Path.empty()) return ParseBoard(DefaultBoardText(), Path);
  Common::Result<std::string> Text = ReadBoardText(Path);
  if (!Text) return Text.Error;
  return ParseBoard(*Text, Path);
}

Common::Result<std::vector<LoadedBoard>> LoadBoardDirectory(const std::string &Directory) {
  Common::Result<LoadedBoard> BuiltIn = LoadBoard("");
  if (!BuiltIn) return BuiltIn.Error;
  // The built-in board goes in first and must stay first: Boards.front() below relies on it.
  std::vector<LoadedBoard> Boards = {std::move(*BuiltIn)};
  if (Directory.empty()) return Boards;

  std::error_code Code;
  if (!std::filesystem::is_directory(Directory, Code)) {
    return Common::Error{Common::ErrorKind::Unreadable, "cannot read board directory " + Directory + ": " +
                                                            (Code ? Code.message() : "not a directory")};
  }
  Common::Result<std::vector<std::string>> Files = BoardFilesIn(Directory);
  if (!Files) return Files.Error;
  for (const std::string &File : *Files) {
    Common::Result<std::string> Text = ReadBoardText(File);
    // RefusedKind keeps its default, Unreadable, the same kind ReadBoardText gives its errors.
    if (!Text) {
      LoadedBoard Unread;
      Unread.Name = std::filesystem::path(File).stem().string();
      Unread.Source = File;
      Unread.Refused = Text.Error.Message;
      Boards.push_back(std::move(Unread));
      continue;
    }
    // The texts must match exactly; one changed byte makes the file a board of its own. On a match
    // only Source changes, so the entry stays the default board, and with two identical copies the
    // later in name order is shown.
    if (*Text == DefaultBoardText()) {
      Boards.front().Source = File;  // the default board, read from its file
      continue;
    }
    Common::Result<LoadedBoard> Board = ParseBoard(*Text, File);
    if (!Board) {
      LoadedBoard Invalid;
      Invalid.Name = std::filesystem::path(File).stem().string();
      Invalid.Source = File;
      Invalid.Refused = Board.Error.Message;
      Invalid.RefusedKind = Board.Error.Kind;
      Boards.push_back(std::move(Invalid));
      continue;
    }
    Boards.push_back(std::move(*Board));
  }
  return Boards;
}

Common::Result<std::vector<std::string>> BoardFilesIn(const std::string &Directory) {
  // The iteration reports its errors through Code rather than throwing them; only the
  // entry's name is looked at here, so that no odd entry can end the listing.
  std::error_code Code;
  std::vector<std::string> Files;
  std::filesystem::directory_iterator Items(Directory, Code);
  // A failed open or increment leaves the iterator at the end, so the loop alone cannot tell
  // failure from a finished listing; Code is tested again after it.
  for (; !Code && Items != std::filesystem::directory_iterator(); Items.increment(Code)) {
    if (Items->path().extension() == ".toml") Files.push_back(Items->path().string());
  }
  if (Code)
    return Common::Error{Common::ErrorKind::Unreadable,
                         "cannot read board directory " + Directory + ": " + Code.message()};
  // Directory iteration has no defined order; sorting makes listings repeatable.
  std::sort(Files.begin(), Files.end());
  return Files;
}

std::optional<uint32_t> BoardFlashAddress(const BoardDescription &Board, const std::string &ImageName) {
  std::optional<uint32_t> Found;
  for (const auto &[Name, Address] : Board.Flash.Addresses) {
    // There is no early exit: if two entries name the same module, the later one wins.
    if (SameModule(Name, ImageName)) Found = Address;
  }
  return Found;
}

}  // namespace BoardFiles
