#include "ImageFiles.h"

namespace {
LoadedImage Load(const char *Path) {
  LoadedImage Loaded;
  if (!FirmwareFiles::ReadPeImageFile(Path, Loaded.Image, Loaded.Error) && Loaded.Error.empty()) {
    Loaded.Error = "cannot read " + std::string(Path);
  }
  return Loaded;
}
}  // namespace

const LoadedImage &PadArmImage() {
  static const LoadedImage Loaded = Load(PADARM_IMAGE_PATH);
  return Loaded;
}

const LoadedImage &StrapReaderImage() {
  static const LoadedImage Loaded = Load(STRAPREADER_IMAGE_PATH);
  return Loaded;
}
