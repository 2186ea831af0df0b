#include "Lzma.h"

#include <lzma.h>

namespace Ovmf {

using FirmwareFiles::ByteSpan;
using FirmwareFiles::ByteVector;
using FirmwareFiles::Error;
using FirmwareFiles::ErrorKind;
using FirmwareFiles::GetLittle;
using FirmwareFiles::Result;

namespace {

constexpr uint64_t SizeUnknown = ~0ull;
constexpr uint64_t SizeLimit = 256ull << 20;

// Frees the coder on every return path. A copy would free the same coder twice, so hand State on
// by reference.
struct Stream {
  lzma_stream State = LZMA_STREAM_INIT;
  ~Stream() { lzma_end(&State); }
};

// Runs a prepared coder over Input into Output, which it grows as needed.
lzma_ret Run(lzma_stream &State, ByteSpan Input, ByteVector &Output, size_t Start) {
  State.next_in = Input.data();
  State.avail_in = Input.size();
  lzma_ret Status = LZMA_OK;
  size_t Used = Start;
  while (Status == LZMA_OK) {
    if (Used == Output.size()) Output.resize(Output.size() + (1 << 20));
    // Taken anew each round because resize can move the buffer. Bytes before Start, such as a
    // header already written, stay as they are.
    State.next_out = Output.data() + Used;
    State.avail_out = Output.size() - Used;
    Status = lzma_code(&State, LZMA_FINISH);
    Used = Output.size() - State.avail_out;
  }
  Output.resize(Used);
  return Status;
}

}  // namespace

Result<ByteVector> DecompressLzma(ByteSpan Input) {
  if (Input.size() < LzmaHeaderSize) return Error{ErrorKind::BadVolume, "LZMA stream: header truncated"};
  uint64_t Size = GetLittle(Input, 5, 8);
  if (Size == SizeUnknown) return Error{ErrorKind::BadVolume, "LZMA stream: the header gives no uncompressed size"};
  if (Size > SizeLimit)
    return Error{ErrorKind::BadVolume, "LZMA stream: uncompressed size " + FirmwareFiles::Hex(Size) + " is too large"};
  Stream Decoder;
  if (lzma_alone_decoder(&Decoder.State, UINT64_MAX) != LZMA_OK)
    return Error{ErrorKind::BadVolume, "LZMA stream: no decoder"};
  ByteVector Output(Size);
  lzma_ret Status = Run(Decoder.State, Input, Output, 0);
  if (Status != LZMA_STREAM_END)
    return Error{ErrorKind::BadVolume, "LZMA stream: corrupt data (liblzma status " + std::to_string(Status) + ")"};
  if (Output.size() != Size)
    return Error{ErrorKind::BadVolume, "LZMA stream: data ends short of the size in the header"};
  return Output;
}

Result<ByteVector> CompressLzmaLike(ByteSpan Data, ByteSpan Like) {
  if (Like.size() < LzmaHeaderSize) return Error{ErrorKind::CannotPackage, "LZMA stream: header truncated"};
  uint8_t Properties = Like[0];
  if (Properties >= 9 * 5 * 5) return Error{ErrorKind::CannotPackage, "LZMA stream: properties byte out of range"};
  lzma_options_lzma Options;
  if (lzma_lzma_preset(&Options, LZMA_PRESET_DEFAULT)) return Error{ErrorKind::CannotPackage, "LZMA: no preset"};
  Options.lc = Properties % 9;
  Options.lp = Properties / 9 % 5;
  Options.pb = Properties / 45;
  Options.dict_size = static_cast<uint32_t>(GetLittle(Like, 1, 4));
  // The size is known, so the stream ends without an end marker.
  Options.ext_flags = 0;
  Options.ext_size_low = static_cast<uint32_t>(Data.size());
  Options.ext_size_high = static_cast<uint32_t>(static_cast<uint64_t>(Data.size()) >> 32);
  lzma_filter Filters[] = {{LZMA_FILTER_LZMA1EXT, &Options}, {LZMA_VLI_UNKNOWN, nullptr}};
  Stream Encoder;
  if (lzma_raw_encoder(&Encoder.State, Filters) != LZMA_OK)
    return Error{ErrorKind::CannotPackage, "LZMA: encoder refused the properties"};

  ByteVector Output(Like.begin(), Like.begin() + 5);
  FirmwareFiles::AppendLittle(Output, 8, Data.size());
  if (Run(Encoder.State, Data, Output, Output.size()) != LZMA_STREAM_END)
    return Error{ErrorKind::CannotPackage, "LZMA: compression failed"};
  return Output;
}

}  // namespace Ovmf
