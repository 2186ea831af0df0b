/*
 * Backs guest RAM and flash with host buffers mapped by pointer, so that guest stores change the
 * very bytes the restore functions compare with a snapshot. MapPages records each RAM page it
 * maps, and Restore visits only those. Flash is compared as a whole, and only the span that
 * changed is copied back.
 */
#include "GuestMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Emulator {

bool RamPages::Writable(uint64_t Page) {
  uint64_t Address = RamBase + Page * PageSize;
  return Address >= StubPage + PageSize && (Address < StackGuardFirst || Address >= StackBottom);
}

bool RamPages::MapPages(uint32_t First, uint32_t End) {
  if (uc_mem_map_ptr(Uc, RamBase + First * PageSize, (End - First) * PageSize, UC_PROT_READ | UC_PROT_WRITE,
                     Host + First * PageSize) != UC_ERR_OK) {
    return false;
  }
  // Recorded only once the engine has accepted the mapping, so a failed one is not taken for
  // mapped.
  for (uint32_t Page = First; Page < End; ++Page) {
    Mapped[Page] = 1;
    Compared.push_back(Page);
  }
  return true;
}

bool RamPages::MapTouched(uint64_t Address, uint64_t Size) {
  if (Size == 0 || Address + Size <= RamBase || Address >= uint64_t{RamBase} + RamSize) return false;
  // First and End are page indexes, End exclusive: with 4 KiB pages, 4 bytes at RamBase + 0x4FFE
  // give 4 and 6.
  uint32_t First = static_cast<uint32_t>((std::max<uint64_t>(Address, RamBase) - RamBase) / PageSize);
  uint32_t End = static_cast<uint32_t>(
      (std::min<uint64_t>(Address + Size - 1, uint64_t{RamBase} + RamSize - 1) - RamBase) / PageSize + 1);
  bool Any = false;
  for (uint32_t Page = First; Page < End;) {
    uint32_t RunEnd = Page;
    while (RunEnd < End && Mapped[RunEnd] == 0 && Writable(RunEnd)) ++RunEnd;
    if (RunEnd == Page) {
      ++Page;
      continue;
    }
    // MapPages stands first so that it still runs when Any is already true.
    Any = MapPages(Page, RunEnd) || Any;
    Page = RunEnd;
  }
  return Any;
}

void RamPages::Restore(const uint8_t *Snapshot) {
  for (uint32_t Page : Compared) {
    size_t Offset = size_t{Page} * PageSize;
    if (std::memcmp(Host + Offset, Snapshot + Offset, PageSize) != 0) {
      std::memcpy(Host + Offset, Snapshot + Offset, PageSize);
    }
  }
}

void HostPages::Allocate(size_t Size) {
  // Size must be a multiple of PageSize; if the allocation fails, Data stays null.
  Data = static_cast<uint8_t *>(std::aligned_alloc(PageSize, Size));
  if (Data != nullptr) std::memset(Data, 0, Size);
}

HostPages::~HostPages() { std::free(Data); }

bool MapFlash(uc_engine *Uc, const Range &Flash, uint8_t *Host, const std::vector<Range> &Code, bool IgnoresStores) {
  constexpr uint32_t Running = UC_PROT_READ | UC_PROT_EXEC;
  auto Protection = [&](uint64_t Page) -> uint32_t {
    if (IgnoresStores) return Running;
    for (const Range &Section : Code) {
      if (Section.First < Page + PageSize && Section.End > Page) return Running;
    }
    return UC_PROT_READ | UC_PROT_WRITE;
  };
  // Neighbouring pages with equal protection are joined into one mapping.
  for (uint64_t First = Flash.First; First < Flash.End;) {
    uint32_t Prot = Protection(First);
    uint64_t End = First + PageSize;
    while (End < Flash.End && Protection(End) == Prot) End += PageSize;
    if (uc_mem_map_ptr(Uc, First, End - First, Prot, Host + (First - Flash.First)) != UC_ERR_OK) return false;
    First = End;
  }
  return true;
}

void RestoreFlash(uc_engine *Uc, const Range &Flash, uint8_t *Now, const std::vector<uint8_t> &Snapshot) {
  size_t Size = Snapshot.size();
  if (std::memcmp(Now, Snapshot.data(), Size) == 0) return;
  size_t First = 0, End = Size;
  while (First < End && Now[First] == Snapshot[First]) ++First;
  while (End > First && Now[End - 1] == Snapshot[End - 1]) --End;
  // Differences at offsets 10 and 20 give First 10 and End 21, so 11 bytes are copied.
  std::memcpy(Now + First, Snapshot.data() + First, End - First);
  // The engine does not see a host-side copy, and would otherwise go on running code translated
  // from the old bytes.
  uc_ctl_remove_cache(Uc, Flash.First + First, Flash.First + End);
}

}  // namespace Emulator
