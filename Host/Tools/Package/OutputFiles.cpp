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

}  // namespace

std::string WriteFiles(const std::vector<OutputFile> &Files) {
  std::vector<std::filesystem::path> Temporaries;
  auto RemoveTemporaries = [&Temporaries] {
    for (const std::filesystem::path &Temporary : Temporaries) ::unlink(Temporary.c_str());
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
      RemoveTemporaries();
      return Error;
    }
    Temporaries.push_back(Temporary);
  }
  for (size_t I = 0; I < Files.size(); ++I) {
    if (::rename(Temporaries[I].c_str(), Files[I].Path.c_str()) != 0) {
      std::string Error = "cannot replace " + Files[I].Path.string() + ": " + std::strerror(errno);
      RemoveTemporaries();
      return Error;
    }
  }
  return "";
}

}  // namespace Package
