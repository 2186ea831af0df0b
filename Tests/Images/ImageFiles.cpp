#include "ImageFiles.h"

#include <algorithm>

namespace {
LoadedImage Load(const char *Path) {
  LoadedImage Loaded;
  FirmwareFiles::Result<FirmwareFiles::ExecutableImage> Read = FirmwareFiles::ReadImageFile(Path);
  if (Read) {
    Loaded.Image = std::move(*Read);
  } else {
    Loaded.Error = Read.Error.Message.empty() ? "cannot read " + std::string(Path) : Read.Error.Message;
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

FirmwareFiles::ExecutableImage WithEntryCode(const std::vector<uint8_t> &Code) {
  FirmwareFiles::ExecutableImage Image = PadArmImage().Image;
  uint32_t Entry = Image.EntryPointRva;
  std::copy(Code.begin(), Code.end(), Image.Bytes.begin() + Entry);
  auto Overlaps = [&](const FirmwareFiles::ImageRelocation &R) {
    return R.Type == 3 && R.Rva + 4 > Entry && R.Rva < Entry + Code.size();
  };
  Image.Relocations.erase(std::remove_if(Image.Relocations.begin(), Image.Relocations.end(), Overlaps),
                          Image.Relocations.end());
  return Image;
}
