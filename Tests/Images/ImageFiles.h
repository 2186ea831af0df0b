// The built firmware images, read once per test binary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ExecutableImage.h"

// The image at Path, parsed; Error is empty when it could be read.
struct LoadedImage {
  FirmwareFiles::ExecutableImage Image;
  std::string Error;
};

const LoadedImage &PadArmImage();
const LoadedImage &StrapReaderImage();

// PadArm with Code at its entry point. Relocations that would patch Code are dropped, so
// the program runs as written at any flash address.
FirmwareFiles::ExecutableImage WithEntryCode(const std::vector<uint8_t> &Code);
