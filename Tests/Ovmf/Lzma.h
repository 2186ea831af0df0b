// The LZMA streams of EDK II's GUID-defined compressed sections: the "alone" header (a
// properties byte, a UINT32 dictionary size, a UINT64 uncompressed size), then raw LZMA
// data. That firmware's decoder sizes its buffer from the header, so the size field must
// hold the real size; a stream that says "unknown" there cannot be unpacked by it.
#pragma once

#include "Bytes.h"
#include "Result.h"

namespace Ovmf {

constexpr size_t LzmaHeaderSize = 13;

// The uncompressed bytes. Refused: a truncated header, an unknown size, a size above
// 256 MiB, corrupt data, or data that ends short of the size.
FirmwareFiles::Result<FirmwareFiles::ByteVector> DecompressLzma(FirmwareFiles::ByteSpan Stream);

// Data compressed with the properties and dictionary size of the stream Like, the real
// size in the header and no end marker after the data.
FirmwareFiles::Result<FirmwareFiles::ByteVector> CompressLzmaLike(FirmwareFiles::ByteSpan Data,
                                                                  FirmwareFiles::ByteSpan Like);

}  // namespace Ovmf
