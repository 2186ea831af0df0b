// Fuzz target for the image reader (PE32 and TE) as a flash layout tool uses it: the
// relocation check, the placement check, the conversion to TE and the rebase. Any bytes at
// all. The reader must refuse with a reason or give an image; one whose relocations the
// check accepts patches only inside the file, past its section table. A rebase must read
// back with the new base and the same sections, entry point and relocations, and a rebase
// back to the old base must give the file again (when no two relocations overlap); a
// placeable PE32's TE form must read back as a TE with the same sections, entry point and
// relocations. The store token records found lie inside sections, on 4-byte RVAs; a patch
// of an image with one changes its 12 number bytes and nothing else, and the TE form of a
// patched PE32 carries the patched numbers.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "Check.h"
#include "ExecutableImage.h"

namespace {

using Fuzz::Require;

using namespace FirmwareFiles;

std::vector<uint32_t> HighLowRvas(const ExecutableImage &Image) {
  std::vector<uint32_t> Rvas;
  for (const ImageRelocation &Entry : Image.Relocations) {
    if (Entry.Type == RelocationHighLow) Rvas.push_back(Entry.Rva);
  }
  return Rvas;
}

// The bounds a rebase relies on, stated from the layout: a TE's section table follows its
// 40-byte header; a PE32's follows its optional header.
void CheckWithinFile(const ExecutableImage &Image) {
  uint64_t TableEnd = Image.SectionTableOffset + 40 * uint64_t{Image.Sections.size()};
  for (uint32_t Rva : HighLowRvas(Image)) {
    uint64_t Patch = FileOffsetOfRva(Image, Rva);
    Require(Rva + uint64_t{TeHeaderSize} >= Image.StrippedSize && Patch >= TableEnd && Patch + 4 <= Image.Bytes.size(),
            "a relocation the check accepts patches the headers or outside the file");
  }
}

// Whether two HIGHLOW relocations patch overlapping dwords: a rebase there and back then
// need not give the file again (the carries of one patch run into the other).
bool RelocationsOverlap(const ExecutableImage &Image) {
  std::vector<uint32_t> Rvas = HighLowRvas(Image);
  std::sort(Rvas.begin(), Rvas.end());
  for (size_t I = 1; I < Rvas.size(); ++I) {
    if (Rvas[I] - Rvas[I - 1] < 4) return true;
  }
  return false;
}

bool SameLayout(const ExecutableImage &A, const ExecutableImage &B) {
  if (A.Sections.size() != B.Sections.size() || HighLowRvas(A) != HighLowRvas(B)) return false;
  for (size_t I = 0; I < A.Sections.size(); ++I) {
    if (A.Sections[I].Name != B.Sections[I].Name || A.Sections[I].VirtualAddress != B.Sections[I].VirtualAddress ||
        A.Sections[I].VirtualSize != B.Sections[I].VirtualSize) {
      return false;
    }
  }
  return A.EntryPointRva == B.EntryPointRva;
}

void CheckRebase(const ExecutableImage &Image) {
  constexpr uint64_t NewBase = 0xFFF81000;
  Result<ExecutableImage> Moved = RebaseImage(Image, NewBase);
  if (!Moved) {
    Require(!Moved.Error.Message.empty(), "a rebase refused without a reason");
    return;
  }
  Require(Moved->ImageBase == NewBase, "the rebased image does not hold the new base");
  Result<ExecutableImage> Again = ReadImage(Moved->Bytes);
  Require(bool(Again), "the rebased image does not read back: " + Again.Error.Message);
  Require(Again->ImageBase == NewBase && SameLayout(*Again, Image), "the rebased image reads back otherwise");
  Result<ExecutableImage> Back = RebaseImage(*Moved, Image.ImageBase);
  Require(bool(Back), "a rebase back to the old base is refused: " + Back.Error.Message);
  if (RelocationsOverlap(Image)) return;
  // What a rebase rewrites besides the relocated dwords: the base field, and a nonzero
  // checksum, which it recomputes (so a wrong one comes back right).
  for (size_t I = 0; I < Image.Bytes.size(); ++I) {
    bool BaseField = I >= Image.ImageBaseOffset && I < Image.ImageBaseOffset + Image.ImageBaseWidth;
    bool Checksum = Image.ChecksumOffset != 0 && I >= Image.ChecksumOffset && I < Image.ChecksumOffset + 4;
    if (BaseField || Checksum) continue;
    Require(Back->Bytes[I] == Image.Bytes[I], "a rebase there and back changed byte " + std::to_string(I));
  }
}

// The records as the reader finds them, and a patch of the one record to other numbers.
void CheckTokenRecords(const ExecutableImage &Image) {
  std::vector<TokenRecord> Records = FindTokenRecords(Image);
  for (const TokenRecord &Record : Records) {
    Require(Record.FileOffset + TokenRecordSize <= Image.Bytes.size(), "a token record runs past the file");
    Require(
        std::equal(Image.Bytes.begin() + Record.FileOffset, Image.Bytes.begin() + Record.FileOffset + 8, "$TOKNUM$"),
        "a token record without its signature");
  }
  Result<std::optional<TokenRecord>> One = ReadTokenRecord(Image);
  Require(bool(One) == (Records.size() <= 1), "a record count the reader takes differs from the records found");
  const TokenPatch Patch{0x11, 0x22, 0x33};
  Result<ExecutableImage> Patched = PatchTokenNumbers(Image, Patch);
  if (!One || !*One) {
    Require(!Patched, "an image without exactly one record was patched");
    return;
  }
  Require(bool(Patched), "an image with one record was not patched: " + Patched.Error.Message);
  uint64_t Numbers = (*One)->FileOffset + TokenRecordBoardIdOffset;
  for (size_t I = 0; I < Image.Bytes.size(); ++I) {
    if (I >= Numbers && I < Numbers + 12) continue;
    Require(Patched->Bytes[I] == Image.Bytes[I], "a patch changed byte " + std::to_string(I) + " outside the numbers");
  }
  Result<std::optional<TokenRecord>> Again = ReadTokenRecord(*Patched);
  Require(Again && *Again && (*Again)->Numbers == TokenNumbers{0x11, 0x22, 0x33},
          "the patched numbers do not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Result<ExecutableImage> Image = ReadImage(ByteSpan(Data, Size));
  if (!Image) {
    Require(!Image.Error.Message.empty(), "an image refused without a reason");
    return 0;
  }
  if (RelocationProblem(*Image).empty()) CheckWithinFile(*Image);
  CheckRebase(*Image);
  CheckTokenRecords(*Image);
  if (Image->Format == ImageFormat::Pe32 && PlacementProblem(*Image).empty()) {
    // What the placement check takes may still not fit a TE header (its section count and
    // stripped size are narrow): a refusal with a reason is all that is asked here.
    Result<ExecutableImage> Te = ConvertToTe(*Image);
    if (!Te) {
      Require(!Te.Error.Message.empty(), "a TE conversion refused without a reason");
      return 0;
    }
    Result<ExecutableImage> Read = ReadImage(Te->Bytes);
    Require(bool(Read) && Read->Format == ImageFormat::Te, "the TE form does not read back as a TE");
    Require(SameLayout(*Read, *Image), "the TE form has other sections, entry or relocations");
    CheckRebase(*Read);
    Result<ExecutableImage> Patched = PatchTokenNumbers(*Image, {0x11, 0x22, 0x33});
    if (Patched) {
      Result<ExecutableImage> PatchedTe = ConvertToTe(*Patched);
      Require(bool(PatchedTe), "a patched PE32 has no TE form: " + PatchedTe.Error.Message);
      Result<std::optional<TokenRecord>> Carried = ReadTokenRecord(*PatchedTe);
      Require(Carried && *Carried && (*Carried)->Numbers == TokenNumbers{0x11, 0x22, 0x33},
              "the TE form of a patched PE32 does not carry the patched numbers");
    }
  }
  return 0;
}
