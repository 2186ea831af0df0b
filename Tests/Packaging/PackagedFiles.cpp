#include "PackagedFiles.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace PackagingTests {

std::filesystem::path FirmwareFile(const std::string &FileName) {
  return std::filesystem::path(FIRMWARE_DIR_PATH) / FileName;
}

std::string FwpackPath() { return FWPACK_PATH; }

// A file that cannot be opened reads as an empty vector.
ByteVector ReadFileBytes(const std::filesystem::path &Path) {
  std::ifstream File(Path, std::ios::binary);
  return ByteVector((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path &Path, const ByteVector &Bytes) {
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

ScratchDirectory::ScratchDirectory() {
  char Name[] = "/tmp/packaging-test-XXXXXX";
  // mkdtemp fills in the Xs in place, so Name must be writable.
  Path = mkdtemp(Name);
}

ScratchDirectory::~ScratchDirectory() {
  // With an error_code, a failed removal does not throw from the destructor.
  std::error_code Code;
  std::filesystem::remove_all(Path, Code);
}

}  // namespace PackagingTests
