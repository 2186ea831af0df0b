// What each image may cost: flash space, instructions per dispatch and stack. A PEI module
// sits in a flash volume counted in bytes, runs before memory is trained on a stack of
// temporary RAM, and adds to every boot. Instructions are counted in the emulator, so the
// figures are exact and the same on every machine.
#pragma once

#include <cstdint>
#include <string>

namespace Budget {

struct ImageBudget {
  const char *Image;              // file name
  uint32_t FileBytes;             // the whole PE32 file
  uint64_t InstructionsWritable;  // per dispatch on the default board, writable data
  uint64_t InstructionsFlash;     // the same with data in flash that ignores stores
  uint32_t StackBytes;            // below the entry's stack pointer, any board, either run
  uint32_t TeBytes;               // the TE image converted from it: what runs in the volume
};

inline constexpr ImageBudget ImageBudgets[] = {
    {"StrapReader.efi", 2816, 3000, 5000, 224, 2368},
    {"PadArm.efi", 1792, 200, 200, 64, 672},
};

// What a firmware file may add to its TE image: file header, dependency, padding to the
// image's alignment, name and version sections.
inline constexpr uint32_t FirmwareFileOverheadBytes = 128;

// The budget of the image with this file name, or nullptr.
inline const ImageBudget *FindBudget(const std::string &FileName) {
  for (const ImageBudget &Entry : ImageBudgets) {
    if (FileName == Entry.Image) return &Entry;
  }
  return nullptr;
}

}  // namespace Budget
