#include "OutputFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Package {

namespace {

// Creates Path (which must not exist: a link planted there is not followed) and writes
// Bytes to it.
std::string WriteNew(const std::filesystem::path &Path, const FirmwareFiles::ByteVector &Bytes) {
  int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (Fd < 0) return "cannot create " + Path.string() + ": " + std::strerror(errno);
  size_t Done = 0;
  while (Done < Bytes.size()) {
    ssize_t Written = ::write(Fd, Bytes.data() + Done, Bytes.size() - Done);
    if (Written < 0 && errno == EINTR) continue;
    if (Written <= 0) {
      std::string Error = "cannot write " + Path.string() + ": " + std::strerror(errno);
      ::close(Fd);
      return Error;
    }
    Done += static_cast<size_t>(Written);
  }
  if (::close(Fd) != 0) return "cannot write " + Path.string() + ": " + std::strerror(errno);
  return "";
}

// Empty on success, else the line that says what failed.
std::string ReplaceAll(const std::vector<OutputFile> &Files, RenameFunction Rename) {
  std::vector<std::filesystem::path> Temporaries;
  std::vector<std::filesystem::path> Backups(Files.size());  // empty: no file was there
  auto RemoveLeftovers = [&Temporaries, &Backups] {
    for (const std::filesystem::path &Temporary : Temporaries) ::unlink(Temporary.c_str());
    for (const std::filesystem::path &Backup : Backups) {
      if (!Backup.empty()) ::unlink(Backup.c_str());
    }
  };
  // Only a missing or regular file can be replaced; checked first, so that a rename
  // that would fail does not leave the others replaced.
  for (const OutputFile &File : Files) {
    std::error_code Code;
    std::filesystem::file_status Status = std::filesystem::symlink_status(File.Path, Code);
    if (std::filesystem::exists(Status) && !std::filesystem::is_regular_file(Status)) {
      return "cannot replace " + File.Path.string() + ": it is not a regular file";
    }
  }
  std::string Suffix = ".tmp" + std::to_string(::getpid());
  for (const OutputFile &File : Files) {
    std::filesystem::path Temporary = File.Path;
    Temporary += Suffix;
    if (std::string Error = WriteNew(Temporary, File.Bytes); !Error.empty()) {
      RemoveLeftovers();
      return Error;
    }
    Temporaries.push_back(Temporary);
  }
  // What is there now stays reachable under a second name until every rename is done,
  // so that a rename failing midway can put the earlier targets back.
  std::string BackupSuffix = ".old" + std::to_string(::getpid());
  for (size_t I = 0; I < Files.size(); ++I) {
    std::filesystem::path Backup = Files[I].Path;
    Backup += BackupSuffix;
    if (::link(Files[I].Path.c_str(), Backup.c_str()) == 0) {
      Backups[I] = Backup;
    } else if (errno != ENOENT) {
      std::string Error = "cannot keep " + Files[I].Path.string() + " while replacing it: " + std::strerror(errno);
      RemoveLeftovers();
      return Error;
    }
  }
  for (size_t I = 0; I < Files.size(); ++I) {
    if (Rename(Temporaries[I].c_str(), Files[I].Path.c_str()) == 0) continue;
    std::string Error = "cannot replace " + Files[I].Path.string() + ": " + std::strerror(errno);
    std::string NotRestored;
    for (size_t J = 0; J < I; ++J) {
      bool Restored = Backups[J].empty() ? ::unlink(Files[J].Path.c_str()) == 0
                                         : ::rename(Backups[J].c_str(), Files[J].Path.c_str()) == 0;
      if (Restored) {
        Backups[J].clear();
      } else {
        NotRestored += (NotRestored.empty() ? "" : ", ") + Files[J].Path.string();
      }
    }
    for (size_t J = 0; J < I; ++J) Backups[J].clear();  // restored, or now the only copy
    RemoveLeftovers();
    return Error + (NotRestored.empty() ? " (no file is changed)" : "; changed and not restored: " + NotRestored);
  }
  Temporaries.clear();
  RemoveLeftovers();
  return "";
}

}  // namespace

Common::Status WriteFiles(const std::vector<OutputFile> &Files, RenameFunction Rename) {
  if (std::string Problem = ReplaceAll(Files, Rename); !Problem.empty()) {
    return Common::Error{Common::ErrorKind::CannotWrite, Problem};
  }
  return {};
}

}  // namespace Package
