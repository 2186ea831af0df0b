// Writes a set of files so that a failure leaves none of them changed: each goes to a
// new temporary file beside its target first, and only when all are written are they
// renamed into place.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Bytes.h"

namespace Package {

struct OutputFile {
  std::filesystem::path Path;
  FirmwareFiles::ByteVector Bytes;
};

// Empty on success, else one line; the temporaries are removed either way.
std::string WriteFiles(const std::vector<OutputFile> &Files);

}  // namespace Package
