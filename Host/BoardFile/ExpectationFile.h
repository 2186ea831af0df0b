// Reads a board file's [expect] table into Expectations, checking every key, type and
// range like the rest of the board file (a problem is thrown as BoardFileProblem).
#pragma once

#include <toml++/toml.h>

#include "Expectations.h"

namespace BoardFiles {

// Root is the whole board file; Expect is left empty when it has no [expect] table.
void ReadExpectations(const toml::table &Root, Expectations &Expect);

}  // namespace BoardFiles
