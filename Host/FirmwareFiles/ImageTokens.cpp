// The store token record an image carries: found by its signature, read and patched at
// the file offsets of its numbers, as a platform build patches a binary module.
#include <algorithm>

#include "ExecutableImage.h"
#include "StoreTokenNumbers.h"

namespace FirmwareFiles {

static_assert(TokenRecordBoardIdOffset == offsetof(StoreTokenNumbers, BoardId) &&
              TokenRecordPcieBaseOffset == offsetof(StoreTokenNumbers, PcieBase) &&
              TokenRecordSegmentTableOffset == offsetof(StoreTokenNumbers, SegmentTable) &&
              TokenRecordSize == sizeof(StoreTokenNumbers));

std::vector<TokenRecord> FindTokenRecords(const ExecutableImage &Image) {
  std::vector<TokenRecord> Records;
  ByteSpan B = Image.Bytes;
  for (const ImageSection &Section : Image.Sections) {
    if (Section.SizeOfRawData < TokenRecordSize) continue;
    // ReadImage has held the raw data to the file.
    uint64_t Start = FileOffsetOfRva(Image, Section.PointerToRawData);
    for (uint64_t At = (4 - Section.VirtualAddress % 4) % 4; At + TokenRecordSize <= Section.SizeOfRawData; At += 4) {
      uint64_t Offset = Start + At;
      if (!std::equal(std::begin(StoreTokenSignature), std::end(StoreTokenSignature), B.begin() + Offset)) continue;
      Records.push_back({Offset,
                         {static_cast<uint32_t>(GetLittle(B, Offset + TokenRecordBoardIdOffset, 4)),
                          static_cast<uint32_t>(GetLittle(B, Offset + TokenRecordPcieBaseOffset, 4)),
                          static_cast<uint32_t>(GetLittle(B, Offset + TokenRecordSegmentTableOffset, 4))}});
      // The numbers belong to the record: numbers that happen to spell the signature are
      // not a second one.
      At += TokenRecordSize - 4;
    }
  }
  std::sort(Records.begin(), Records.end(),
            [](const TokenRecord &A, const TokenRecord &Z) { return A.FileOffset < Z.FileOffset; });
  return Records;
}

Result<std::optional<TokenRecord>> ReadTokenRecord(const ExecutableImage &Image) {
  std::vector<TokenRecord> Records = FindTokenRecords(Image);
  if (Records.empty()) return std::optional<TokenRecord>{};
  if (Records.size() > 1) {
    return Error{ErrorKind::CannotRunInPlace,
                 "the image holds " + std::to_string(Records.size()) + " store token records (at file offsets " +
                     Hex(Records[0].FileOffset) + " and " + Hex(Records[1].FileOffset) + "), not one"};
  }
  return std::optional<TokenRecord>{Records.front()};
}

Result<ExecutableImage> PatchTokenNumbers(const ExecutableImage &Image, const TokenPatch &Patch) {
  if (Patch.Empty()) return Image;
  Result<std::optional<TokenRecord>> Record = ReadTokenRecord(Image);
  if (!Record) return Record.Error;
  if (!*Record) return Error{ErrorKind::CannotPackage, "the image carries no store token record to patch"};
  ByteVector Bytes = Image.Bytes;
  uint64_t At = (*Record)->FileOffset;
  if (Patch.BoardId) PutLittle(Bytes, At + TokenRecordBoardIdOffset, *Patch.BoardId, 4);
  if (Patch.PcieBase) PutLittle(Bytes, At + TokenRecordPcieBaseOffset, *Patch.PcieBase, 4);
  if (Patch.SegmentTable) PutLittle(Bytes, At + TokenRecordSegmentTableOffset, *Patch.SegmentTable, 4);
  return ReadImage(Bytes);
}

}  // namespace FirmwareFiles
