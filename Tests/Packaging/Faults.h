// Deliberate faults in a built volume, each of one kind a reader must notice: a bad
// checksum, a file off its alignment, an image not rebased to where it lies, a wrong
// dependency expression. Checksums other than the one a fault breaks are set again,
// so that only the named fault remains.
#pragma once

#include <cstdint>
#include <vector>

#include "PackagedFiles.h"

namespace PackagingTests {

struct VolumeFault {
  const char *Name;
  void (*Apply)(ByteVector &Volume, uint64_t Base);  // acts on the file of the first PEIM
  const char *IndependentCheckSees;                  // a substring of the UEFIExtract check's problems
  const char *LibrarySees;                           // a substring of the library's error; nullptr: still well formed
};

extern const std::vector<VolumeFault> VolumeFaults;

}  // namespace PackagingTests
