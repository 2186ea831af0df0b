// The machine's guest memory and its snapshots: RAM in host memory, mapped as the run
// touches it and put back from a snapshot after each run; flash in host memory, mapped
// page by page with the protection its use needs, and put back where a run changed it.
// The library's own header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <unicorn/unicorn.h>

#include "AddressRange.h"
#include "MachineLayout.h"

namespace Emulator {

using Range = Common::AddressRange;

// The writable RAM. A store hook would send every store of a run down the engine's slow
// path, so stores are not watched: every writable page that is mapped is compared with
// its snapshot after a run instead. To keep that set small, only the platform's pages and
// the top of the stack are mapped from the start; any other page is mapped, from the same
// host memory, when the image or the platform first touches it, and stays mapped. To the
// image all of RAM is mapped from the start.
struct RamPages {
  uc_engine *Uc = nullptr;
  uint8_t *Host = nullptr;  // all of RAM, in host memory
  std::vector<uint8_t> Mapped = std::vector<uint8_t>(RamSize / PageSize, 0);
  std::vector<uint32_t> Compared;  // the writable pages mapped, as indexes from RamBase

  static bool Writable(uint64_t Page);
  // Maps the pages [First, End) as one region.
  bool MapPages(uint32_t First, uint32_t End);
  // Maps the writable pages of [Address, Address + Size) not mapped yet; whether it
  // mapped any. Pages outside RAM, the stub page and the guard are left as they are.
  bool MapTouched(uint64_t Address, uint64_t Size);
  // Puts back every mapped writable page that differs from Snapshot (all of RAM).
  void Restore(const uint8_t *Snapshot);
};

// Page-aligned host memory that the engine maps as guest memory.
struct HostPages {
  uint8_t *Data = nullptr;
  void Allocate(size_t Size);
  HostPages() = default;
  HostPages(const HostPages &) = delete;
  HostPages &operator=(const HostPages &) = delete;
  ~HostPages();
};

// Flash that drops stores is read-only and runs as a whole. Flash that takes them keeps
// writing and running apart: a page that holds code runs and is read-only (a store beside
// the code on it is made by the write-protection hook), any other page is writable and
// does not run, so that no store ever reaches a page the CPU model has translated.
bool MapFlash(uc_engine *Uc, const Range &Flash, uint8_t *Host, const std::vector<Range> &Code, bool IgnoresStores);

// Puts the flash bytes a run changed (Now, mapped at Flash) back as Snapshot holds them.
// The bytes from the first to the last that differ; only code translated from them is
// dropped, so that restoring a module's data leaves the translation of its code alone.
void RestoreFlash(uc_engine *Uc, const Range &Flash, uint8_t *Now, const std::vector<uint8_t> &Snapshot);

}  // namespace Emulator
