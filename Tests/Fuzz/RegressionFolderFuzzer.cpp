// Fuzz target for folders of board files as --regress and budget-report --boards list
// them: the input describes a folder's entries (board files with any text, folders, FIFOs,
// links that loop, dangle or lead to a device, to the folder or to another entry, names
// with any bytes), which are made in a temporary folder. Listing the folder must name every
// entry whose name ends in ".toml" exactly once, in name order, whatever it is; judging each
// must give a verdict with a reason and never throw; the regression text must hold one line
// per board and the count, with nothing a terminal acts on; and budget-report's loader must
// list the entries it cannot read as refused, as many as the regression refuses unread.
//
// Input layout: one byte, the number of entries (1-8); then per entry a kind byte (its low
// 3 bits, below), a byte whose bit 0 appends ".toml" to the name and whose bits 7:4 are the
// name's length, the name's bytes ('/' and NUL become '_'), a length byte and that many
// bytes of content (a board file's text). A missing byte reads as 0.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "BoardLoader.h"
#include "Check.h"
#include "Regression.h"
#include "TextLines.h"

namespace {

using Fuzz::Require;
namespace fs = std::filesystem;

enum EntryKind : uint8_t {
  RegularFile,
  Folder,
  Fifo,
  LinkToItself,
  DanglingLink,
  LinkToEarlierEntry,
  LinkToDevice,
  LinkToTheFolder,
};

struct Reader {
  const uint8_t *Data;
  size_t Size;
  size_t At = 0;
  uint8_t Byte() { return At < Size ? Data[At++] : 0; }
  std::string Bytes(size_t Count) {
    std::string Out;
    for (size_t I = 0; I < Count; ++I) Out += static_cast<char>(Byte());
    return Out;
  }
};

const fs::path &Scratch() {
  static const fs::path Root = [] {
    char Name[] = "/tmp/regress-fuzz-XXXXXX";
    if (mkdtemp(Name) == nullptr) std::abort();
    return fs::path(Name);
  }();
  return Root;
}

// Makes the entry; false when the name is taken or cannot be made.
bool MakeEntry(const fs::path &Path, EntryKind Kind, const std::string &Content, const std::vector<fs::path> &Made) {
  std::error_code Code;
  if (fs::symlink_status(Path, Code).type() != fs::file_type::not_found) return false;
  switch (Kind) {
    case RegularFile: {
      std::ofstream(Path, std::ios::binary) << Content;
      return fs::exists(fs::symlink_status(Path, Code));
    }
    case Folder: return fs::create_directory(Path, Code);
    case Fifo: return mkfifo(Path.c_str(), 0644) == 0;
    case LinkToItself: fs::create_symlink(Path.filename(), Path, Code); break;
    case DanglingLink: fs::create_symlink("no-such-entry", Path, Code); break;
    case LinkToEarlierEntry:
      fs::create_symlink(Made.empty() ? fs::path("no-such-entry") : Made.back().filename(), Path, Code);
      break;
    case LinkToDevice: fs::create_symlink("/dev/zero", Path, Code); break;
    case LinkToTheFolder: fs::create_symlink(".", Path, Code); break;
  }
  return !Code;
}

size_t Lines(const std::string &Text) { return std::count(Text.begin(), Text.end(), '\n'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Reader In{Data, Size};
  fs::path Dir = Scratch() / "boards";
  std::error_code Code;
  fs::remove_all(Dir, Code);
  fs::create_directory(Dir);

  std::vector<fs::path> Made;
  std::vector<std::string> Boards;  // the entries named *.toml, as the listing must give them
  size_t Count = In.Byte() % 8 + 1;
  for (size_t I = 0; I < Count; ++I) {
    EntryKind Kind = static_cast<EntryKind>(In.Byte() & 7);
    uint8_t NameByte = In.Byte();
    std::string Name = In.Bytes(NameByte >> 4);
    for (char &C : Name) {
      if (C == '/' || C == '\0') C = '_';
    }
    if (NameByte & 1) Name += ".toml";
    std::string Content = In.Bytes(In.Byte());
    if (Name.empty() || Name == "." || Name == "..") continue;
    fs::path Path = Dir / Name;
    if (!MakeEntry(Path, Kind, Content, Made)) continue;
    Made.push_back(Path);
    if (Path.extension() == ".toml") Boards.push_back(Path.string());
  }
  std::sort(Boards.begin(), Boards.end());

  std::vector<std::string> Listed;
  if (Common::Result<std::vector<std::string>> Files = Tools::RegressionBoardFiles({Dir.string()})) {
    Listed = std::move(*Files);
  } else {
    // Only a folder with no board file is refused as a whole.
    Require(Boards.empty() && Files.Error.Kind == Common::ErrorKind::Unreadable,
            "the folder refused: " + Files.Error.Message);
  }
  Require(Listed == Boards, "the listing is not every *.toml entry once in name order");

  std::vector<Tools::RegressionResult> Results;
  size_t RefusedUnread = 0, RefusedAsBoard = 0;
  for (const std::string &Board : Listed) {
    Tools::RegressionResult Result = Tools::RegressBoard(Board, Simulation::RunRequest{});
    Require(Result.Board == Board, "a verdict for another board");
    Require(Result.Passed || !Result.Difference.empty(), "a failed board without its reason");
    RefusedUnread += Result.Refused && Result.ExitStatus == 3 ? 1 : 0;   // unreadable, as the exit table numbers it
    RefusedAsBoard += Result.Refused && Result.ExitStatus == 4 ? 1 : 0;  // no valid board file
    Results.push_back(std::move(Result));
  }
  std::string Text = Common::RenderLines(Tools::RegressionText(Results));  // as the tool writes it
  Require(Lines(Text) == Results.size() + 1, "the regression text is not one line per board and the count");
  for (unsigned char Byte : Text) {
    // No control byte but the line feeds, and no byte that UTF-8 never holds.
    Require(Byte == '\n' || (Byte >= 0x20 && Byte != 0x7F && Byte != 0xC0 && Byte != 0xC1 && Byte < 0xF5),
            "the regression text holds a byte a terminal acts on or that is not UTF-8");
  }

  if (Common::Result<std::vector<BoardFiles::LoadedBoard>> Loaded = BoardFiles::LoadBoardDirectory(Dir.string())) {
    size_t Refused = 0;
    for (const BoardFiles::LoadedBoard &Board : *Loaded) Refused += Board.Refused.empty() ? 0 : 1;
    // Every unreadable entry, and of the invalid ones those the reader refuses (the
    // regression refuses a board its run cannot set up as well).
    Require(Refused >= RefusedUnread && Refused <= RefusedUnread + RefusedAsBoard,
            "budget-report refuses " + std::to_string(Refused) + " entries, the regression " +
                std::to_string(RefusedUnread) + " unreadable and " + std::to_string(RefusedAsBoard) + " invalid");
  } else {
    const Common::Error &Error = Loaded.Error;
    Require(Listed.empty() && Error.Kind == Common::ErrorKind::Unreadable,
            "budget-report's loader refused the folder: " + Error.Message);
  }
  fs::remove_all(Dir, Code);
  return 0;
}
