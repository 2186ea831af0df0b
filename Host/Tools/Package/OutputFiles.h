// Writes a set of files so that a failure leaves none of them changed: each goes to a
// new temporary file beside its target first, and only when all are written are they
// renamed into place.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Result.h"
#include "Bytes.h"

namespace Package {

struct OutputFile {
  std::filesystem::path Path;
  FirmwareFiles::ByteVector Bytes;
};

using RenameFunction = int (*)(const char *From, const char *To);

// Every file replaced, or none: cannot write, with one line; the temporaries are removed
// either way. When a rename fails midway the files already renamed are put back as they
// were; the line names any that could not be. Rename is ::rename but for tests of that case.
Common::Status WriteFiles(const std::vector<OutputFile> &Files, RenameFunction Rename = ::rename);

}  // namespace Package
