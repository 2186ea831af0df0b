// The files the build delivers, and scratch space for tests that write their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace PackagingTests {

using ByteVector = std::vector<uint8_t>;

// The volume base fwpack uses by default and the build packs at.
constexpr uint64_t BuiltVolumeBase = 0xFFF00000;

// build/firmware/<FileName>
std::filesystem::path FirmwareFile(const std::string &FileName);
std::string FwpackPath();

ByteVector ReadFileBytes(const std::filesystem::path &Path);
void WriteFileBytes(const std::filesystem::path &Path, const ByteVector &Bytes);

// A fresh directory, removed with the object.
struct ScratchDirectory {
  std::filesystem::path Path;
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory &) = delete;
  ScratchDirectory &operator=(const ScratchDirectory &) = delete;
};

}  // namespace PackagingTests
