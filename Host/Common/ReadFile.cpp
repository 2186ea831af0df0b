#include "ReadFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace Common {

namespace {

template <typename Container>
bool ReadInto(const std::string &Path, Container &Content, std::string &Error) {
  Content.clear();
  std::error_code Code;
  if (std::filesystem::is_directory(Path, Code)) {
    Error = "it is a directory";
    return false;
  }
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    Error = std::strerror(errno);
    return false;
  }
  Content.assign(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
  if (File.bad()) {
    Content.clear();
    Error = "read error";
    return false;
  }
  return true;
}

}  // namespace

bool ReadFile(const std::string &Path, std::vector<unsigned char> &Content, std::string &Error) {
  return ReadInto(Path, Content, Error);
}

bool ReadTextFile(const std::string &Path, std::string &Content, std::string &Error) {
  return ReadInto(Path, Content, Error);
}

}  // namespace Common
