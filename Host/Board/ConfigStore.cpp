/*
 * Answers the configuration calls of a module from plain fields that a test or the emulator sets,
 * and logs what was asked. A getter or setter compares the token with the number in Numbers, picks
 * the answer, then appends the call to Calls_, whether or not it was served. Calls outside the
 * model also leave a message in Unexpected_ and get zero, null or EFI_NOT_FOUND. SegmentTableImage
 * builds bytes that can serve as the segment table.
 */
#include "ConfigStore.h"

#include "Hex.h"
#include "LittleEndian.h"

#include <cstdio>

namespace Board {

using Common::Hex;

std::string Describe(const StoreCall &Call) {
  switch (Call.Op) {
    case StoreOp::LocatePpi: return "LocatePpi(PCD) -> " + Hex(Call.Value);
    case StoreOp::Get8: return "Get8(" + Hex(Call.Token) + ") -> " + Hex(Call.Value);
    case StoreOp::Get64: return "Get64(" + Hex(Call.Token) + ") -> " + Hex(Call.Value);
    case StoreOp::GetPtr: return "GetPtr(" + Hex(Call.Token) + ") -> " + Hex(Call.Value);
    case StoreOp::Set8: return "Set8(" + Hex(Call.Token) + ", " + Hex(Call.Value) + ")";
  }
  return "?";
}

uint32_t ConfigStore::LocatePpi(bool GuidMatches) {
  uint32_t Status = GuidMatches && PpiInstalled ? EFI_SUCCESS : EFI_NOT_FOUND;
  // With PpiInstalled false a matching GUID also gets EFI_NOT_FOUND, but that is a modelled answer
  // and is not reported.
  if (!GuidMatches) {
    Unexpected_.push_back("LocatePpi for a PPI other than the configuration store");
  }
  Calls_.push_back({StoreOp::LocatePpi, 0, Status});
  return Status;
}

uint8_t ConfigStore::Get8(uint32_t Token) {
  uint8_t Value = 0;
  if (Token == Numbers.BoardId) {
    Value = BoardId;
  } else {
    Unexpected_.push_back("Get8 of token " + Hex(Token));
  }
  Calls_.push_back({StoreOp::Get8, Token, Value});
  return Value;
}

uint64_t ConfigStore::Get64(uint32_t Token) {
  uint64_t Value = 0;
  if (Token == Numbers.PcieBase) {
    Value = PcieBase;
  } else {
    Unexpected_.push_back("Get64 of token " + Hex(Token));
  }
  Calls_.push_back({StoreOp::Get64, Token, Value});
  return Value;
}

const std::vector<uint8_t> *ConfigStore::GetPtr(uint32_t Token, uint64_t LoggedAddress) {
  const std::vector<uint8_t> *Buffer = nullptr;
  if (Token == Numbers.SegmentTable) {
    Buffer = SegmentTableNull ? nullptr : &SegmentTableBytes;
  } else {
    Unexpected_.push_back("GetPtr of token " + Hex(Token));
  }
  // A null buffer is logged as 0, not as LoggedAddress, so the log shows what the module received.
  Calls_.push_back({StoreOp::GetPtr, Token, Buffer == nullptr ? 0 : LoggedAddress});
  return Buffer;
}

uint32_t ConfigStore::Set8(uint32_t Token, uint8_t Value) {
  if (Token != Numbers.BoardId) {
    Unexpected_.push_back("Set8 of token " + Hex(Token));
  } else if (BoardIdPublishedOnce && BoardId != 0) {
    Unexpected_.push_back("Set8(" + Hex(Token) + ", " + Hex(Value) + ") over the published identifier " + Hex(BoardId));
  }
  if (Token == Numbers.BoardId && Set8Status == EFI_SUCCESS) {
    BoardId = Value;
  }
  Calls_.push_back({StoreOp::Set8, Token, Value});
  return Token == Numbers.BoardId ? Set8Status : EFI_NOT_FOUND;
}

std::vector<uint8_t> SegmentTableImage(const std::vector<uint64_t> &Bases, int64_t Length) {
  std::vector<uint8_t> Image(SegmentTableLength(static_cast<uint32_t>(Bases.size())), 0);
  // A given Length changes only the declared field, not the size of the image, so a table can
  // declare a length that differs from its bytes.
  uint32_t Declared = Length < 0 ? static_cast<uint32_t>(Image.size()) : static_cast<uint32_t>(Length);
  auto Put = [&Image](size_t Offset, uint64_t Value, int Bytes) { Common::PutLittle(Image, Offset, Value, Bytes); };
  Image[0] = 'M';
  Image[1] = 'C';
  Image[2] = 'F';
  Image[3] = 'G';
  Put(4, Declared, 4);
  for (size_t Segment = 0; Segment < Bases.size(); ++Segment) {
    // The length of a table with Segment entries is also the offset of the next one: entry 1
    // starts at 16 + 16 * 1 = 32.
    size_t Entry = SegmentTableLength(static_cast<uint32_t>(Segment));
    Put(Entry, Bases[Segment], 8);
    Put(Entry + 8, Segment, 2);
    Image[Entry + 10] = 0x00;
    Image[Entry + 11] = 0xFF;
  }
  return Image;
}

}  // namespace Board
