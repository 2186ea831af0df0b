// Reads the images named on the command line and checks, before anything runs, that each
// one is a PE32 IA32 boot-service driver that can run in place at its flash address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "AddressRange.h"
#include "ExitCodes.h"
#include "PeImage.h"

namespace Tools {

struct ImageRequest {
  std::string Path;
  std::optional<uint32_t> FlashAddress;  // from the command line or the board file
};

struct FlashImage {
  std::string Path;
  std::string Name;  // the file name without its directory
  Emulator::PeImage Image;
  uint32_t FlashAddress = 0;
};

// The file name of Path without its directories.
std::string FileName(const std::string &Path);

// Loads every image in order. An image without an address goes at the next 4 KiB
// boundary after the one before it, the first at 0xFFF00000, as images follow each other
// in a flash volume. Throws ToolError (unreadable, not PE32, wrong subsystem, cannot run
// in place on a board that decodes DeviceRegisters) for the first image that fails, so
// that no image runs when a later one would be refused.
std::vector<FlashImage> LoadImages(const std::vector<ImageRequest> &Requests,
                                   const Common::AddressRange &DeviceRegisters = {});

// ToolError (cannot run in place) when the emulator's placement policy refuses Image at
// its flash address on a board that decodes DeviceRegisters.
void CheckPlacement(const FlashImage &Image, const Common::AddressRange &DeviceRegisters);

}  // namespace Tools
