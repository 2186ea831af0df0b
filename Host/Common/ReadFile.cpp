#include "ReadFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Common {

namespace {

std::string KindProblem(const struct stat &Info) {
  if (S_ISDIR(Info.st_mode)) return "it is a directory";
  if (!S_ISREG(Info.st_mode)) return "it is not a regular file (a FIFO, a device or a socket)";
  return {};
}

std::string TooLarge(uint64_t Limit) { return "it is larger than " + std::to_string(Limit) + " bytes"; }

template <typename Container>
Result<Container> ReadInto(const std::string &Path, uint64_t Limit) {
  Container Content;
  auto Fail = [](std::string Why) { return Error{ErrorKind::Unreadable, std::move(Why)}; };
  // Looked at before it is opened, so that opening has no effect on a device; opened
  // without blocking, so that a FIFO swapped in meanwhile cannot hang the open; looked at
  // again once open, which is what is read.
  struct stat Info {};
  if (stat(Path.c_str(), &Info) != 0) return Fail(std::strerror(errno));
  if (std::string Problem = KindProblem(Info); !Problem.empty()) return Fail(Problem);
  int Fd = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (Fd < 0) return Fail(std::strerror(errno));
  struct Closer {
    int Fd;
    ~Closer() { close(Fd); }
  } Closing{Fd};
  if (fstat(Fd, &Info) != 0) return Fail(std::strerror(errno));
  if (std::string Problem = KindProblem(Info); !Problem.empty()) return Fail(Problem);
  if (static_cast<uint64_t>(Info.st_size) > Limit) return Fail(TooLarge(Limit));

  // The size stat gives is a hint (files in /proc give 0): read to the end, one byte past
  // the limit at most.
  char Buffer[65536];
  for (;;) {
    uint64_t Room = Limit + 1 - Content.size();
    ssize_t Got = read(Fd, Buffer, Room < sizeof Buffer ? Room : sizeof Buffer);
    if (Got < 0) {
      if (errno == EINTR) continue;
      return Fail(std::string("read error: ") + std::strerror(errno));
    }
    if (Got == 0) break;
    Content.insert(Content.end(), Buffer, Buffer + Got);
    if (Content.size() > Limit) return Fail(TooLarge(Limit));
  }
  return Content;
}

}  // namespace

Result<std::vector<unsigned char>> ReadFile(const std::string &Path, uint64_t Limit) {
  return ReadInto<std::vector<unsigned char>>(Path, Limit);
}

Result<std::string> ReadTextFile(const std::string &Path, uint64_t Limit) { return ReadInto<std::string>(Path, Limit); }

}  // namespace Common
