// Reading a file a command line names, whoever wrote it: only a regular file is read (a
// FIFO would block, a device never end), never more than a stated limit, and every I/O
// error is reported instead of counting as the end of the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Result.h"

namespace Common {

// Limits of the files the tools read. The image limit also bounds what the CPU model keeps
// of an image's translated code (about 100 bytes per instruction run): a megabyte of
// straight-line code is some 100 MB of translations, 16 MiB would be the model's whole
// 1 GiB buffer.
constexpr uint64_t BoardFileLimit = 4 << 20;  // 4 MiB: board files are a few KiB
constexpr uint64_t ImageFileLimit = 1 << 20;  // 1 MiB: a PEI module is a few KiB
constexpr uint64_t LinkerMapLimit = 4 << 20;  // 4 MiB: a module's map is a few KiB

// The regular file at Path, at most Limit bytes. Refused as unreadable, saying why in a
// few words for the caller to put after the path ("it is a directory", "it is not a
// regular file", "it is larger than 1048576 bytes", "No such file or directory", "read
// error: Input/output error").
Result<std::vector<unsigned char>> ReadFile(const std::string &Path, uint64_t Limit);
Result<std::string> ReadTextFile(const std::string &Path, uint64_t Limit);

}  // namespace Common
