// The modules of the built volume as a platform knows them. The file GUIDs are the
// independent copy of the ones fixed in fwpack: a platform's flash description names
// the files by them, so a change must fail here.
#pragma once

#include <vector>

#include "UefiExtractCheck.h"

namespace PackagingTests {

inline const std::vector<ExpectedPeim> BuiltPeims = {
    {"StrapReader", "94BCFDBD-15B6-4DD8-ABA2-539FD2570D69", true},
    {"PadArm", "7630C78D-F0DC-4A17-A82B-C5AE9E6DA1D2", true},
};

}  // namespace PackagingTests
