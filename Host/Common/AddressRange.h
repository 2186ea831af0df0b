// A range of the 32-bit physical address space, held in 64 bits so that a range may end
// at 4 GiB.
#pragma once

#include <cstdint>

namespace Common {

struct AddressRange {
  uint64_t First = 0;
  uint64_t End = 0;  // one past the last byte; End == First: empty

  constexpr bool Empty() const { return End <= First; }
  constexpr bool Contains(uint64_t Address) const { return Address >= First && Address < End; }
  constexpr bool Overlaps(const AddressRange &Other) const {
    return !Empty() && !Other.Empty() && First < Other.End && Other.First < End;
  }
  constexpr uint64_t Last() const { return End - 1; }
};

}  // namespace Common
