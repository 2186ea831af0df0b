// One physical access as the bus sees it, and the ordered trace of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Board {

enum class Direction : uint8_t { Read, Write };

struct Access {
  Direction Dir;
  uint8_t Width;  // bytes: 1, 2 or 4
  uint32_t Address;
  uint32_t Value;
  uint64_t Repeat = 1;   // identical consecutive accesses fold into one entry
  bool Expected = true;  // false: the board does not model this address or width

  bool operator==(const Access &Other) const = default;
};

Access Read8(uint32_t Address, uint32_t Value);
Access Read16(uint32_t Address, uint32_t Value);
Access Read32(uint32_t Address, uint32_t Value);
Access Write8(uint32_t Address, uint32_t Value);
Access Write16(uint32_t Address, uint32_t Value);
Access Write32(uint32_t Address, uint32_t Value);
Access Repeated(Access Entry, uint64_t Count);

std::string Describe(const Access &Entry);  // "R32 0xFDAE0174 = 0x00000000 (x3)"

class Trace {
 public:
  void Record(const Access &Entry);
  const std::vector<Access> &Entries() const { return Entries_; }
  uint64_t AccessCount() const;  // with repeats unfolded
  void Clear() { Entries_.clear(); }

 private:
  std::vector<Access> Entries_;
};

// What a device model answers to: one call per physical access.
class Bus {
 public:
  virtual ~Bus() = default;
  virtual uint32_t Read(uint8_t Width, uint32_t Address) = 0;
  virtual void Write(uint8_t Width, uint32_t Address, uint32_t Value) = 0;

  // Set by a device that does not model the access it has just answered: the processor
  // stops after that access, so that nothing runs on a value no hardware gave.
  bool StopAfterAccess = false;

  // Set by the processor before each access: EIP of the instruction making it, so that a
  // device can be told where in an image an access came from.
  uint32_t AccessEip = 0;
};

}  // namespace Board
