// Reads the images named on the command line and checks, before anything runs, that each
// one is a PE32 IA32 boot-service driver that can run in place at its flash address.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AddressRange.h"
#include "Depex.h"
#include "ExecutableImage.h"
#include "Result.h"

namespace Simulation {

struct ImageRequest {
  std::string Path;
  std::optional<uint32_t> FlashAddress;  // from the command line or the board file
};

// A module from a volume: the file it is, and the volume that fills flash around it.
struct VolumeModule {
  std::string FileGuid;
  std::shared_ptr<const std::vector<uint8_t>> Volume;
  uint32_t VolumeBase = 0;
  // Its dependency expression as readers print it, and its value on this board, which
  // installs only the configuration-store PPI; no expression: always dispatched.
  std::string Depex;
  std::vector<FirmwareFiles::DepexStep> DepexSteps;
  bool HasDepex = false;
  // Why the Foundation model does not dispatch this file (a DXE driver, a PEIM whose image
  // needs extracting); empty for a PEIM. Such a file has no image.
  std::string NotDispatched;
};

struct FlashImage {
  std::string Path;
  std::string Name;  // the file name without its directory; a volume's module: its UI name
  FirmwareFiles::ExecutableImage Image;
  uint32_t FlashAddress = 0;  // where the image lies (a volume's module: its TE or PE32 header)
  std::optional<VolumeModule> InVolume;
};

// The file name of Path without its directories.
std::string FileName(const std::string &Path);

// Loads every image in order. An image without an address goes at the next 4 KiB
// boundary after the one before it, the first at 0xFFF00000, as images follow each other
// in a flash volume. The error (unreadable, not PE32, wrong subsystem, cannot run in place
// on a board that decodes DeviceRegisters) of the first image that fails, so that no image
// runs when a later one would be refused.
Common::Result<std::vector<FlashImage>> LoadImages(const std::vector<ImageRequest> &Requests,
                                                   const Common::AddressRange &DeviceRegisters = {});

// True when the file at Path is a firmware volume (its "_FVH" signature), not an image.
bool IsVolumeFile(const std::string &Path);

// The file whose state ends the Foundation's file search in a volume (see Foundation::WalkVolume).
struct VolumeSearchEnd {
  std::string Path;  // the volume's
  std::string FileGuid;
  std::string Name;  // its UI name, or empty
  uint64_t Offset = 0;
  uint8_t StoredState = 0;
  uint8_t State = 0;  // erase polarity undone
  std::string Cause;  // empty: its State ends the search; else what else ended it, as SearchEnd's
};

struct LoadedVolume {
  std::vector<FlashImage> Modules;
  std::optional<VolumeSearchEnd> SearchEnded;
};

// The PEIMs of the volume at Path, in volume order, each where it lies when the volume's
// first byte lies at Base; those before a file whose state ends the Foundation's search,
// which SearchEnded then names. The error: unreadable; a volume or file header, checksum,
// alignment, dependency expression or image base that is wrong (a bad volume, naming the
// file and the check); an image that cannot run in place; or a volume that cannot lie at
// Base on a board that decodes DeviceRegisters.
Common::Result<LoadedVolume> LoadVolume(const std::string &Path, std::optional<uint32_t> Base,
                                        const Common::AddressRange &DeviceRegisters);

// An error (cannot run in place) when the emulator's placement policy refuses Image at
// its flash address on a board that decodes DeviceRegisters.
Common::Status CheckPlacement(const FlashImage &Image, const Common::AddressRange &DeviceRegisters);

// An error (cannot run in place) when two images of one flash share a page: the later
// one would overwrite the earlier one.
Common::Status CheckFlashLayout(const std::vector<FlashImage> &Images);

}  // namespace Simulation
