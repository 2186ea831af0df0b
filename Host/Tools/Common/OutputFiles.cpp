#include "OutputFiles.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tools {

const char *const JournalWriting = ".outputs-writing";
const char *const JournalRenaming = ".outputs-renaming";
const char *const JournalDone = ".outputs-done";

int RenameInFolder(int Dir, const char *From, const char *To) { return ::renameat(Dir, From, Dir, To); }

namespace {

using Common::ErrorKind;
namespace fs = std::filesystem;

constexpr const char *JournalHeader = "outputs journal";
constexpr size_t JournalLimit = 1 << 20;
constexpr int LockAttempts = 1000;  // 10 ms apart: another run has ten seconds to finish
constexpr int LockPause = 10'000;   // microseconds

// One target, by its name in the folder: the temporary that replaces it, and the name the
// file there now moves to meanwhile (empty: no file was there).
struct Entry {
  std::string Target, Temporary, Backup;
};

std::string Errno() { return std::strerror(errno); }

struct Descriptor {
  int Fd = -1;
  Descriptor() = default;
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  ~Descriptor() {
    if (Fd >= 0) ::close(Fd);
  }
};

// Every signal the process could catch waits until the files are in place; faults of the
// tool itself are left to act at once.
struct SignalsHeld {
  sigset_t Before;
  SignalsHeld() {
    sigset_t All;
    sigfillset(&All);
    for (int Fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&All, Fault);
    pthread_sigmask(SIG_BLOCK, &All, &Before);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &Before, nullptr); }
};

bool Exists(int Dir, const std::string &Name) {
  struct stat Status;
  return ::fstatat(Dir, Name.c_str(), &Status, AT_SYMLINK_NOFOLLOW) == 0;
}

void Remove(int Dir, const std::string &Name) {
  if (!Name.empty()) ::unlinkat(Dir, Name.c_str(), 0);
}

// A name no file in the folder has: random, not the process id alone, which every run in
// a fresh process namespace shares.
std::string UnusedName(int Dir, const char *Prefix) {
  static std::random_device Source;
  static const char Digits[] = "0123456789abcdef";
  for (;;) {
    std::string Name = Prefix;
    for (int I = 0; I < 4; ++I) {
      uint32_t Bits = Source();
      for (int J = 0; J < 8; ++J, Bits >>= 4) Name += Digits[Bits & 0xF];
    }
    if (!Exists(Dir, Name)) return Name;
  }
}

// Creates Name in Dir exclusively, without following a link planted there, and writes
// Bytes to it; a file that cannot be written whole (a full disk) is removed again.
std::string WriteNew(int Dir, const std::string &Name, const std::vector<uint8_t> &Bytes, const std::string &Shown) {
  int Fd = ::openat(Dir, Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (Fd < 0) return "cannot create a temporary for " + Shown + ": " + Errno();
  size_t Done = 0;
  std::string Error;
  while (Done < Bytes.size() && Error.empty()) {
    ssize_t Written = ::write(Fd, Bytes.data() + Done, Bytes.size() - Done);
    if (Written < 0 && errno == EINTR) continue;
    if (Written <= 0) {
      Error = "cannot write " + Shown + ": " + (Written < 0 ? Errno() : std::string("nothing written"));
    } else {
      Done += static_cast<size_t>(Written);
    }
  }
  if (::close(Fd) != 0 && Error.empty()) Error = "cannot write " + Shown + ": " + Errno();
  if (!Error.empty()) ::unlinkat(Dir, Name.c_str(), 0);
  return Error;
}

std::string HexName(const std::string &Name) {
  static const char Digits[] = "0123456789abcdef";
  std::string Out;
  for (unsigned char C : Name) {
    Out += Digits[C >> 4];
    Out += Digits[C & 0xF];
  }
  return Out;
}

// A plain name within the folder, or empty.
std::string NameFromHex(const std::string &Text) {
  if (Text.empty() || Text.size() % 2 != 0) return {};
  auto Digit = [](char C) { return C >= '0' && C <= '9' ? C - '0' : C >= 'a' && C <= 'f' ? C - 'a' + 10 : -1; };
  std::string Name;
  for (size_t I = 0; I < Text.size(); I += 2) {
    int High = Digit(Text[I]), Low = Digit(Text[I + 1]);
    if (High < 0 || Low < 0) return {};
    Name += static_cast<char>(High << 4 | Low);
  }
  bool Plain =
      Name != "." && Name != ".." && Name.find('/') == std::string::npos && Name.find('\0') == std::string::npos;
  return Plain ? Name : std::string();
}

std::string JournalText(const std::vector<Entry> &Entries) {
  std::string Text = std::string(JournalHeader) + "\n";
  for (const Entry &E : Entries) {
    Text += HexName(E.Target) + " " + HexName(E.Temporary) + " " + (E.Backup.empty() ? "-" : HexName(E.Backup)) + "\n";
  }
  return Text;
}

// The entries of a journal a run of this user left; a line cut short by the end of the
// run is left out (nothing after it was done yet), and so is a header cut short.
Common::Result<std::vector<Entry>> ReadJournal(int Dir, const char *Name) {
  Common::Error NotOurs{ErrorKind::CannotWrite,
                        std::string(Name) + " is not a journal of this user's runs (remove it)"};
  Descriptor File;
  File.Fd = ::openat(Dir, Name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat Status;
  if (File.Fd < 0 || ::fstat(File.Fd, &Status) != 0 || !S_ISREG(Status.st_mode) || Status.st_uid != ::geteuid() ||
      Status.st_nlink != 1 || static_cast<size_t>(Status.st_size) > JournalLimit) {
    return NotOurs;
  }
  std::string Text(static_cast<size_t>(Status.st_size), '\0');
  if (::read(File.Fd, Text.data(), Text.size()) != static_cast<ssize_t>(Text.size())) return NotOurs;
  std::vector<Entry> Entries;
  size_t Line = 0;
  bool First = true;
  for (size_t End; (End = Text.find('\n', Line)) != std::string::npos; Line = End + 1) {
    std::string Row = Text.substr(Line, End - Line);
    if (First) {
      if (Row != JournalHeader) return NotOurs;
      First = false;
      continue;
    }
    size_t A = Row.find(' '), B = A == std::string::npos ? A : Row.find(' ', A + 1);
    if (B == std::string::npos) return NotOurs;
    Entry E{NameFromHex(Row.substr(0, A)), NameFromHex(Row.substr(A + 1, B - A - 1)), {}};
    std::string Backup = Row.substr(B + 1);
    if (Backup != "-") E.Backup = NameFromHex(Backup);
    if (E.Target.empty() || E.Temporary.empty() || (Backup != "-" && E.Backup.empty())) return NotOurs;
    Entries.push_back(E);
  }
  // Killed while the journal's first line was written: nothing after it was done.
  if (First && std::string(JournalHeader).rfind(Text, 0) != 0) return NotOurs;
  return Entries;
}

// Puts every target back as it was before the renames began; the targets that could not
// be, as a list.
std::string UndoRenames(int Dir, const std::vector<Entry> &Entries) {
  std::string NotRestored;
  auto Failed = [&NotRestored](const std::string &Target) {
    NotRestored += (NotRestored.empty() ? "" : ", ") + Target;
  };
  for (const Entry &E : Entries) {
    if (!E.Backup.empty()) {
      // Moved aside: back over whatever took its place. Not moved: still there.
      if (Exists(Dir, E.Backup) && ::renameat(Dir, E.Backup.c_str(), Dir, E.Target.c_str()) != 0) Failed(E.Target);
      Remove(Dir, E.Temporary);
    } else if (Exists(Dir, E.Temporary)) {
      Remove(Dir, E.Temporary);  // not renamed yet
    } else if (Exists(Dir, E.Target) && ::unlinkat(Dir, E.Target.c_str(), 0) != 0) {
      Failed(E.Target);  // every temporary existed before the renames: this one became the target
    }
  }
  return NotRestored;
}

// What a run killed outright left: finished when its files were all in place, else undone.
std::string Recover(int Dir, const std::string &Folder) {
  for (const char *Journal : {JournalDone, JournalRenaming, JournalWriting}) {
    if (!Exists(Dir, Journal)) continue;
    Common::Result<std::vector<Entry>> Entries = ReadJournal(Dir, Journal);
    if (!Entries) return "cannot write into " + Folder + ": " + Entries.Error.Message;
    for (const Entry &E : *Entries) {
      if (Journal == JournalDone) Remove(Dir, E.Backup);
      if (Journal != JournalRenaming) Remove(Dir, E.Temporary);
    }
    if (Journal == JournalRenaming) {
      if (std::string Failed = UndoRenames(Dir, *Entries); !Failed.empty()) {
        return "cannot write into " + Folder + ": an interrupted run's files cannot be put back: " + Failed;
      }
    }
    ::unlinkat(Dir, Journal, 0);
  }
  return {};
}

bool SameFile(const struct stat &A, const struct stat &B) { return A.st_dev == B.st_dev && A.st_ino == B.st_ino; }

// Empty on success, else the line that says what failed.
std::string ReplaceAll(int Dir, const fs::path &Folder, const std::vector<OutputFile> &Files,
                       const std::vector<fs::path> &Inputs, RenameFunction Rename) {
  if (std::string Problem = Recover(Dir, Folder.string()); !Problem.empty()) return Problem;
  std::vector<struct stat> Read;
  for (const fs::path &Input : Inputs) {
    struct stat Status;
    if (::stat(Input.c_str(), &Status) == 0) Read.push_back(Status);
  }
  // Only a missing or regular file that the run did not read can be replaced; checked
  // first, so that a rename that would fail does not leave the others replaced.
  std::vector<Entry> Entries;
  for (const OutputFile &File : Files) {
    Entry E{File.Path.filename().string(), UnusedName(Dir, ".output-new-"), {}};
    struct stat Status;
    if (::fstatat(Dir, E.Target.c_str(), &Status, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISREG(Status.st_mode)) return "cannot replace " + File.Path.string() + ": it is not a regular file";
      for (const struct stat &Input : Read) {
        if (SameFile(Status, Input)) return "cannot replace " + File.Path.string() + ": the run reads it";
      }
      E.Backup = UnusedName(Dir, ".output-old-");
    }
    Entries.push_back(E);
  }
  std::string Journal = JournalText(Entries);
  if (std::string Error =
          WriteNew(Dir, JournalWriting, {Journal.begin(), Journal.end()}, (Folder / JournalWriting).string());
      !Error.empty()) {
    return Error;
  }
  auto Abandon = [Dir, &Entries](const char *At, std::string Error) {
    for (const Entry &E : Entries) Remove(Dir, E.Temporary);
    ::unlinkat(Dir, At, 0);
    return Error;
  };
  for (size_t I = 0; I < Files.size(); ++I) {
    if (std::string Error = WriteNew(Dir, Entries[I].Temporary, Files[I].Bytes, Files[I].Path.string());
        !Error.empty()) {
      return Abandon(JournalWriting, Error);
    }
  }
  if (::renameat(Dir, JournalWriting, Dir, JournalRenaming) != 0) {
    return Abandon(JournalWriting, "cannot write " + (Folder / JournalRenaming).string() + ": " + Errno());
  }
  std::string Error;
  for (size_t I = 0; I < Files.size() && Error.empty(); ++I) {
    const Entry &E = Entries[I];
    if (!E.Backup.empty() && Rename(Dir, E.Target.c_str(), E.Backup.c_str()) != 0) {
      Error = "cannot keep " + Files[I].Path.string() + " while replacing it: " + Errno();
    } else if (Rename(Dir, E.Temporary.c_str(), E.Target.c_str()) != 0) {
      Error = "cannot replace " + Files[I].Path.string() + ": " + Errno();
    }
  }
  if (Error.empty() && ::renameat(Dir, JournalRenaming, Dir, JournalDone) != 0) {
    Error = "cannot write " + (Folder / JournalDone).string() + ": " + Errno();
  }
  if (!Error.empty()) {
    std::string NotRestored = UndoRenames(Dir, Entries);
    if (!NotRestored.empty()) {
      return Error + "; changed and not restored: " + NotRestored + " (the next run into " + Folder.string() +
             " puts them back)";
    }
    ::unlinkat(Dir, JournalRenaming, 0);
    return Error + " (no file is changed)";
  }
  for (const Entry &E : Entries) Remove(Dir, E.Backup);
  ::unlinkat(Dir, JournalDone, 0);
  return {};
}

}  // namespace

Common::Status WriteFiles(const std::vector<OutputFile> &Files, const std::vector<fs::path> &Inputs,
                          RenameFunction Rename) {
  if (Files.empty()) return {};
  fs::path Folder = Files.front().Path.parent_path();
  for (const OutputFile &File : Files) {
    std::string Name = File.Path.filename().string();
    if (File.Path.parent_path() != Folder || Name.empty() || Name == "." || Name == "..") {
      return Common::Error{ErrorKind::Internal,
                           "output files must be named files of one folder: " + File.Path.string()};
    }
  }
  if (Folder.empty()) Folder = ".";
  Descriptor Dir;
  Dir.Fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Dir.Fd < 0) {
    return Common::Error{ErrorKind::Unreadable,
                         "cannot write " + Files.front().Path.string() + ": its folder cannot be opened: " + Errno()};
  }
  // Runs into one folder take turns; one that does not finish in time is not waited for.
  int Attempt = 0;
  while (::flock(Dir.Fd, LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || ++Attempt == LockAttempts) {
      return Common::Error{ErrorKind::CannotWrite,
                           "cannot write into " + Folder.string() + ": " +
                               (errno == EWOULDBLOCK ? "another run keeps writing into it" : Errno())};
    }
    ::usleep(LockPause);
  }
  SignalsHeld Held;
  if (std::string Problem = ReplaceAll(Dir.Fd, Folder, Files, Inputs, Rename); !Problem.empty()) {
    return Common::Error{ErrorKind::CannotWrite, Problem};
  }
  return {};
}

}  // namespace Tools
