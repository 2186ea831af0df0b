// How the file-reader fuzz targets fail a run: the broken check on stderr, then abort,
// which libFuzzer reports as a crash and keeps the input for.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace Fuzz {

[[noreturn]] inline void Fail(const std::string &What) {
  std::fprintf(stderr, "\n==== check broken: %s\n", What.c_str());
  std::abort();
}

inline void Require(bool Condition, const std::string &What) {
  if (!Condition) Fail(What);
}

}  // namespace Fuzz
