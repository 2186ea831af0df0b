// The platform configuration store as the modules see it through the PCD PPI: the
// tokens this system uses, and a log of every call made to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PlatformAccess.h"
#include "TokenNumbers.h"

namespace Board {

// The numbers an image calls the store with, by meaning.
using TokenNumbers = FirmwareFiles::TokenNumbers;

enum class StoreOp : uint8_t { LocatePpi, Get8, Get64, GetPtr, Set8 };

struct StoreCall {
  StoreOp Op;
  uint32_t Token;  // 0 for LocatePpi
  uint64_t Value;  // the value returned (gets), written (Set8), or the status (LocatePpi)

  bool operator==(const StoreCall &Other) const = default;
};

std::string Describe(const StoreCall &Call);  // "Get8(0x7D) -> 0x00"

class ConfigStore {
 public:
  // The numbers the store answers at, by meaning: those of the image being dispatched
  // (the emulator sets them from the image's record). A call at any other number is
  // unexpected, as an unknown token is.
  TokenNumbers Numbers;
  // What the board holds. The segment-table number serves SegmentTableBytes (the store always
  // hands out the token's buffer; all zeros means no platform table) unless
  // SegmentTableNull asks for a null pointer.
  bool PpiInstalled = true;
  uint8_t BoardId = 0;
  uint64_t PcieBase = 0;
  std::vector<uint8_t> SegmentTableBytes = std::vector<uint8_t>(16, 0);
  bool SegmentTableNull = false;
  uint32_t Set8Status = 0;  // status Set8 returns; nonzero refuses the write
  // The board identifier is published once: a Set8 of it while it holds a nonzero value
  // is reported by Unexpected() (and still served). Off for tests of the bare accessor.
  bool BoardIdPublishedOnce = true;

  // Front-end calls, one per call the module makes; each is logged.
  uint32_t LocatePpi(bool GuidMatches);  // EFI_SUCCESS or EFI_NOT_FOUND
  uint8_t Get8(uint32_t Token);
  uint64_t Get64(uint32_t Token);
  // The buffer behind a pointer token, or nullptr; the front-end turns it into an
  // address the module can read. LoggedAddress is what the module is handed.
  const std::vector<uint8_t> *GetPtr(uint32_t Token, uint64_t LoggedAddress);
  uint32_t Set8(uint32_t Token, uint8_t Value);

  const std::vector<StoreCall> &Calls() const { return Calls_; }
  void ClearCalls() { Calls_.clear(); }
  // Calls the store does not serve (an unknown token, a wrong type, a foreign GUID) and
  // writes it should never see (the identifier overwritten).
  const std::vector<std::string> &Unexpected() const { return Unexpected_; }

 private:
  std::vector<StoreCall> Calls_;
  std::vector<std::string> Unexpected_;
};

// A segment table image: "MCFG", Length, eight header bytes, then one entry per base
// (segment number = position, buses 0-255). Length defaults to 16 + 16 * entries.
std::vector<uint8_t> SegmentTableImage(const std::vector<uint64_t> &Bases, int64_t Length = -1);

}  // namespace Board
