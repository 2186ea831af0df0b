// The linker map the firmware build writes beside each image (PadArm.map beside
// PadArm.efi): the functions' image-relative addresses, so that a fault can be named as a
// function and an offset within it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Simulation {

struct MapSymbol {
  uint32_t Rva = 0;  // image-relative address (the image's preferred base is 0)
  std::string Name;  // undecorated: "ReadHubDeviceId", "_ModuleEntryPoint"
};

// The code symbols of the map beside the image at ImagePath (same name, ".map"), in
// address order; empty when there is none or it cannot be read (Common::ReadFile: only a
// regular file of at most Common::LinkerMapLimit bytes is read).
std::vector<MapSymbol> ReadLinkerMap(const std::string &ImagePath);

// "ReadHubDeviceId+0x12" for an image-relative address at or after a symbol; empty when
// none precedes it.
std::string SymbolAt(const std::vector<MapSymbol> &Map, uint32_t Rva);

}  // namespace Simulation
