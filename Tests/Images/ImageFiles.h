// The built firmware images, read once per test binary.
#pragma once

#include <string>

#include "ExecutableImage.h"

// The image at Path, parsed; Error is empty when it could be read.
struct LoadedImage {
  FirmwareFiles::PeImage Image;
  std::string Error;
};

const LoadedImage &PadArmImage();
const LoadedImage &StrapReaderImage();
